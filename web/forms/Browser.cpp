/*
 * Turns a user agent string into a browser family and version, and decides whether that version is
 * supported. detect() sorts out empty agents and robots first, then tries tokens from the most
 * specific to the most general, since many browsers also carry the tokens of others.
 * versionAfter() reads the number behind the chosen token, and create() wraps the result.
 * isSupported() then compares it with the oldest version accepted for the family.
 */
#include "web/forms/Browser.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace web {

namespace {

// The number that follows token in the agent, as major.minor; -1 when absent.
double versionAfter(std::string_view agent, std::string_view token)
{
    // Only the first occurrence of the token is looked at.
    const std::size_t at = agent.find(token);
    if (at == std::string_view::npos)
        return -1;
    std::size_t i = at + token.size();
    double major = 0;
    bool digits = false;
    // The bound on major stops the loop after seven digits at most for a number without leading
    // zeros, so a long run of digits cannot grow without limit.
    while (i < agent.size() && std::isdigit(static_cast<unsigned char>(agent[i])) && major < 1e6) {
        major = major * 10 + (agent[i] - '0');
        digits = true;
        ++i;
    }
    if (!digits)
        return -1;
    double minor = 0;
    // Needs a digit behind the separator: "12." stays 12, while "10_15" gives 10.15.
    if (i + 1 < agent.size() && (agent[i] == '.' || agent[i] == '_')
        && std::isdigit(static_cast<unsigned char>(agent[i + 1]))) {
        ++i;
        double scale = 0.1;
        // Only the first two minor digits count: "4.05" and "4.0" both read as 4.0x.
        for (int n = 0; n < 2 && i < agent.size() && std::isdigit(static_cast<unsigned char>(agent[i])); ++n, ++i) {
            minor += (agent[i] - '0') * scale;
            scale /= 10;
        }
    }
    return major + minor;
}

bool has(std::string_view agent, std::string_view token)
{
    return agent.find(token) != std::string_view::npos;
}

bool looksLikeRobot(std::string_view agent)
{
    std::string lower(agent);
    // Taking unsigned char matters: tolower() is undefined for negative values, which bytes above
    // 127 can be as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"bot", "crawl", "spider", "slurp", "headlessbrowser", "lighthouse"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

} // namespace

std::unique_ptr<TBrowser> TBrowser::create(BrowserFamily family, double version)
{
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<TBrowser>(new TBrowser(family, version));
}

std::unique_ptr<TBrowser> TBrowser::detect(std::string_view agent)
{
    using F = BrowserFamily;
    // Robots are tested before the browser tokens, as many of them also name Chrome or Safari.
    if (agent.empty() || looksLikeRobot(agent))
        return create(F::Other, 0);
    const bool mobile = has(agent, "Mobile") || has(agent, "Android") || has(agent, "Tablet");

    // Edge agents also contain "Chrome/" and "Safari/", so they must be caught before those tests.
    // "Edg/" does not match the older "Edge/", which has its own test below.
    if (has(agent, "Edg/") || has(agent, "EdgA/") || has(agent, "EdgiOS/")) {
        double v = versionAfter(agent, "Edg/");
        // An absent token gives -1, so the larger of the two is the one that was found.
        if (v < 0)
            v = std::max(versionAfter(agent, "EdgA/"), versionAfter(agent, "EdgiOS/"));
        return create(F::Edge, v);
    }
    if (has(agent, "Edge/"))
        return create(F::Edge, versionAfter(agent, "Edge/"));
    if (has(agent, "OPR/"))
        return create(F::Opera, versionAfter(agent, "OPR/"));
    // Opera from version 10 on keeps "Opera/9.80" and puts its real version after "Version/", so
    // that token is read first.
    if (has(agent, "Opera")) {
        double v = versionAfter(agent, "Version/");
        if (v < 0)
            v = std::max(versionAfter(agent, "Opera/"), versionAfter(agent, "Opera "));
        return create(F::Opera, v);
    }
    if (has(agent, "CriOS/"))
        return create(F::ChromeMobile, versionAfter(agent, "CriOS/"));
    // Must come before the Safari test: Chrome agents contain "AppleWebKit/" and "Safari/" as
    // well.
    if (has(agent, "Chrome/") || has(agent, "Chromium/")) {
        double v = versionAfter(agent, "Chrome/");
        if (v < 0)
            v = versionAfter(agent, "Chromium/");
        return create(mobile ? F::ChromeMobile : F::Chrome, v);
    }
    if (has(agent, "FxiOS/"))
        return create(F::FirefoxMobile, versionAfter(agent, "FxiOS/"));
    if (has(agent, "Firefox/"))
        return create(mobile ? F::FirefoxMobile : F::Firefox, versionAfter(agent, "Firefox/"));
    if (has(agent, "MSIE "))
        return create(F::InternetExplorer, versionAfter(agent, "MSIE "));
    // Internet Explorer 11 dropped "MSIE " and gives its version as "rv:11.0".
    if (has(agent, "Trident/"))
        return create(F::InternetExplorer, versionAfter(agent, "rv:"));
    // The number after "Safari/" is a WebKit build, so the version comes from "Version/". Without
    // that token it is -1, which is below the minimum and so unsupported.
    if (has(agent, "AppleWebKit/") && has(agent, "Safari/"))
        return create(F::Safari, versionAfter(agent, "Version/"));
    return create(F::Other, 0);
}

double TBrowser::minSupportedVersion(BrowserFamily family)
{
    switch (family) {
    case BrowserFamily::Safari: return 9;
    case BrowserFamily::Chrome:
    case BrowserFamily::ChromeMobile: return 49;
    case BrowserFamily::Firefox:
    case BrowserFamily::FirefoxMobile: return 52;
    case BrowserFamily::InternetExplorer: return 8;
    case BrowserFamily::Edge: return 12;
    case BrowserFamily::Opera: return 36;
    case BrowserFamily::Other: break;
    }
    return 0;
}

double TBrowser::minSupportedVersion() const
{
    return minSupportedVersion(m_family);
}

bool TBrowser::isSupported() const
{
    // Other needs its own test: its minimum is 0, so a version of 0 would pass the comparison. The
    // limit itself is supported: Chrome 49.0 passes, 48.9 does not.
    return m_family != BrowserFamily::Other && m_version >= minSupportedVersion();
}

QString TBrowser::name() const
{
    switch (m_family) {
    case BrowserFamily::Safari: return QStringLiteral("Safari");
    case BrowserFamily::Chrome: return QStringLiteral("Chrome");
    case BrowserFamily::ChromeMobile: return QStringLiteral("Chrome Mobile");
    case BrowserFamily::Firefox: return QStringLiteral("Firefox");
    case BrowserFamily::FirefoxMobile: return QStringLiteral("Firefox Mobile");
    case BrowserFamily::InternetExplorer: return QStringLiteral("Internet Explorer");
    case BrowserFamily::Edge: return QStringLiteral("Edge");
    case BrowserFamily::Opera: return QStringLiteral("Opera");
    case BrowserFamily::Other: break;
    }
    return QStringLiteral("Unknown");
}

} // namespace web
