#pragma once

// A browser stand-in for the web server tests and benchmarks: opens a session as
// a browser does (start address, redirect, cookie), reads the page's token and
// sends events as the page's script does.

#include <httplib.h>

#include <QString>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace webtest {

inline const char* const ChromeAgent
    = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

struct Session {
    std::string tag;
    std::string cookie; // "IWSESSION=..."
    std::string token;
    std::string page;
    std::string path() const { return "/s/" + tag + "/"; }
};

inline httplib::Client client(int port)
{
    httplib::Client c("127.0.0.1", port);
    c.set_follow_location(false);
    c.set_tcp_nodelay(true); // as browsers do
    c.set_connection_timeout(5);
    c.set_read_timeout(20);
    return c;
}

// The first capture of pattern in text: a literal prefix, a run of the
// characters in 'allowed', then a literal suffix ("^" anchors at the start).
// Kept free of std::regex, whose locale caches race when threads build them.
inline std::string capture(const std::string& text, const std::string& prefix, const std::string& allowed,
    const std::string& suffix, bool anchored = false)
{
    std::size_t at = anchored ? (text.rfind(prefix, 0) == 0 ? 0 : std::string::npos) : text.find(prefix);
    if (at == std::string::npos)
        return {};
    at += prefix.size();
    const std::size_t end = text.find_first_not_of(allowed, at);
    if (end == std::string::npos || end == at || text.compare(end, suffix.size(), suffix) != 0)
        return {};
    return text.substr(at, end - at);
}

inline const std::string Hex = "0123456789abcdef";
inline std::string tagOf(const std::string& location)
{
    const std::string tag = capture(location, "/s/", Hex, "/", true);
    return tag.size() == 16 && location.size() == 20 ? tag : std::string();
}
inline std::string cookieOf(const std::string& setCookie)
{
    const std::string id = capture(setCookie, "IWSESSION=", Hex, ";", true);
    return id.size() == 32 ? "IWSESSION=" + id : std::string();
}
inline std::string tokenOf(const std::string& page)
{
    const std::string token = capture(page, "data-token=\"", Hex, "\"");
    return token.size() == 32 ? token : std::string();
}

// Opens a new session; an empty tag when the server did not start one.
inline Session open(int port, const std::string& agent = ChromeAgent)
{
    Session s;
    auto c = client(port);
    auto start = c.Get("/", {{"User-Agent", agent}});
    if (!start || start->status != 303)
        return s;
    s.tag = tagOf(start->get_header_value("Location"));
    s.cookie = cookieOf(start->get_header_value("Set-Cookie"));
    auto page = c.Get(s.path().c_str(), {{"Cookie", s.cookie}, {"User-Agent", agent}});
    if (!page || page->status != 200)
        return {};
    s.page = page->body;
    s.token = tokenOf(s.page);
    return s;
}

inline std::string encode(const std::string& value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

inline std::string formBody(const std::string& control, const std::string& event,
    const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string body = "ctl=" + control + "&ev=" + event;
    for (const auto& [name, value] : values)
        body += "&v." + name + "=" + encode(value);
    return body;
}

inline httplib::Result post(
    int port, const Session& s, const std::string& body, httplib::Headers extra = {}, bool withToken = true)
{
    auto c = client(port);
    httplib::Headers headers{{"Cookie", s.cookie}, {"User-Agent", ChromeAgent}};
    if (withToken)
        headers.emplace("X-IW-Token", s.token);
    for (auto& h : extra)
        headers.insert(h);
    return c.Post((s.path() + "event").c_str(), headers, body, "application/x-www-form-urlencoded");
}

inline httplib::Result event(int port, const Session& s, const std::string& control, const std::string& ev,
    const std::vector<std::pair<std::string, std::string>>& values = {})
{
    return post(port, s, formBody(control, ev, values));
}

// The "html" member of an event answer, with the JSON escapes undone.
inline std::string answerHtml(const std::string& json)
{
    const std::size_t start = json.find("\"html\":\"");
    if (start == std::string::npos)
        return {};
    std::string out;
    for (std::size_t i = start + 8; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"')
            break;
        if (c != '\\') {
            out += c;
            continue;
        }
        const char e = json[++i];
        if (e == 'u') {
            const int code = std::stoi(json.substr(i + 1, 4), nullptr, 16);
            out += QString(QChar(code)).toStdString();
            i += 4;
        } else {
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
    }
    return out;
}

} // namespace webtest
