#pragma once

#include <string>
#include <string_view>

namespace web {

// A file the pages load: the forms script, its style sheet and the logos.
struct Resource {
    std::string_view name;
    const char* contentType;
    std::string_view data;
};

const Resource* findResource(const std::string& name);

} // namespace web
