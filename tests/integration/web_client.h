#pragma once

// A browser stand-in for the web server tests and benchmarks: opens a session as
// a browser does (start address, redirect, cookie), reads the page's token and
// sends events as the page's script does.

#include <httplib.h>

#include <QString>

#include <cctype>
#include <regex>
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

inline std::string match(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    const std::regex re(pattern);
    return std::regex_search(text, m, re) ? m[1].str() : std::string();
}

// Opens a new session; an empty tag when the server did not start one.
inline Session open(int port, const std::string& agent = ChromeAgent)
{
    Session s;
    auto c = client(port);
    auto start = c.Get("/", {{"User-Agent", agent}});
    if (!start || start->status != 303)
        return s;
    s.tag = match(start->get_header_value("Location"), "^/s/([0-9a-f]{16})/$");
    s.cookie = match(start->get_header_value("Set-Cookie"), "^(IWSESSION=[0-9a-f]{32});");
    auto page = c.Get(s.path().c_str(), {{"Cookie", s.cookie}, {"User-Agent", agent}});
    if (!page || page->status != 200)
        return {};
    s.page = page->body;
    s.token = match(s.page, "data-token=\"([0-9a-f]{32})\"");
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
