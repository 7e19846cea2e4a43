#include "web/Resources.h"

#include <QFile>
#include <QString>

#include <vector>

// The files under web/assets/ are compiled into the library as Qt resources; a
// static library's resources are registered by name, outside any namespace.
static void registerWebAssets()
{
    Q_INIT_RESOURCE(webassets);
}

namespace web {

namespace {

struct Asset {
    std::string_view name;
    const char* contentType;
    bool served; // under /res/; the live page is served as /live
};

const Asset Assets[] = {
    {"forms.js", "application/javascript; charset=UTF-8", true},
    {"forms.css", "text/css; charset=UTF-8", true},
    {"live.js", "application/javascript; charset=UTF-8", true},
    {"logo1.svg", "image/svg+xml", true},
    {"logo2.svg", "image/svg+xml", true},
    {"live.html", "text/html; charset=UTF-8", false},
    // The caption page, served under /captions/ as nginx serves the same files.
    {"captions.html", "text/html; charset=UTF-8", false},
    {"captions.js", "text/javascript; charset=UTF-8", false},
    {"captions.css", "text/css; charset=UTF-8", false},
};

std::string readAsset(std::string_view fileName)
{
    registerWebAssets();
    QFile file(QStringLiteral(":/web/assets/") + QString::fromUtf8(fileName.data(), qsizetype(fileName.size())));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

struct Loaded {
    Resource resource;
    bool served;
};

// Read once, on first use; the bytes never change afterwards.
const std::vector<Loaded>& loadedAssets()
{
    static const std::vector<Loaded> all = [] {
        std::vector<Loaded> loaded;
        for (const Asset& asset : Assets)
            loaded.push_back(Loaded{Resource{asset.name, asset.contentType, readAsset(asset.name)}, asset.served});
        return loaded;
    }();
    return all;
}

} // namespace

const Resource* findResource(const std::string& name)
{
    for (const Loaded& asset : loadedAssets())
        if (asset.served && asset.resource.name == name)
            return &asset.resource;
    return nullptr;
}

const std::string& webAsset(std::string_view fileName)
{
    static const std::string none;
    for (const Loaded& asset : loadedAssets())
        if (asset.resource.name == fileName)
            return asset.resource.data;
    return none;
}

} // namespace web
