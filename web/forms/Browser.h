#pragma once

#include <QString>

#include <memory>
#include <string_view>

namespace web {

enum class BrowserFamily { Safari, Chrome, ChromeMobile, Firefox, FirefoxMobile, InternetExplorer, Edge, Opera, Other };

// What the server made of a request's user agent: the family, the version and
// whether the forms layer supports that version.
//
// Oldest supported versions: Internet Explorer 8, Safari 9, Chrome 49 (mobile
// too), Firefox 52 (mobile too), Edge 12, Opera 36. A user agent that names no
// known browser (an empty one, a script such as curl or python-requests, a
// crawler or bot, even one that mentions Chrome) is of family Other, which is
// never supported: such clients get the unknown-browser answer.
class TBrowser {
public:
    static std::unique_ptr<TBrowser> detect(std::string_view userAgent);
    static std::unique_ptr<TBrowser> create(BrowserFamily family, double version);

    BrowserFamily family() const { return m_family; }
    double version() const { return m_version; }
    double minSupportedVersion() const;
    bool isSupported() const;
    QString name() const;

    bool isSafari() const { return m_family == BrowserFamily::Safari; }
    bool isChrome() const { return m_family == BrowserFamily::Chrome || m_family == BrowserFamily::ChromeMobile; }
    bool isFirefox() const { return m_family == BrowserFamily::Firefox || m_family == BrowserFamily::FirefoxMobile; }
    bool isInternetExplorer() const { return m_family == BrowserFamily::InternetExplorer; }

    static double minSupportedVersion(BrowserFamily family);

private:
    TBrowser(BrowserFamily family, double version)
        : m_family(family)
        , m_version(version)
    {
    }

    BrowserFamily m_family;
    double m_version;
};

} // namespace web
