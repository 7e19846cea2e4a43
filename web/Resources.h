#pragma once

#include <string>
#include <string_view>

namespace web {

// A file the pages load: the forms script, its style sheet, the live view's
// script and the logos.
struct Resource {
    std::string_view name;
    const char* contentType;
    std::string data;
};

// The served file of that name under /res/, or null.
const Resource* findResource(const std::string& name);

// A page file from web/assets/ (compiled in), by its file name; empty if none.
const std::string& webAsset(std::string_view fileName);

} // namespace web
