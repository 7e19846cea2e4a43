#include "WebServer.h"

#include "LiveView.h"

#include "Resources.h"
#include "webmain.h"

#include <httplib.h>
#include <zlib.h>

#include <QFontDatabase>
#include <QGuiApplication>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace web {

namespace {

const char* const HtmlType = "text/html; charset=UTF-8";
const char* const JsonType = "application/json; charset=UTF-8";
const char* const CookieName = "IWSESSION";

bool sameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

// Every value of the named cookie in a Cookie header.
std::vector<std::string> cookieValues(const std::string& header, std::string_view name)
{
    std::vector<std::string> values;
    std::size_t start = 0;
    while (start <= header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        const std::string pair = trim(std::string_view(header).substr(start, end - start));
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos && std::string_view(pair).substr(0, eq) == name)
            values.push_back(pair.substr(eq + 1));
        start = end + 1;
    }
    return values;
}

enum class Coding { Identity, Gzip, Deflate };

// gzip when the browser takes it, else deflate, else none; "q=0" refuses.
Coding chooseCoding(const std::string& acceptEncoding)
{
    bool gzip = false;
    bool deflate = false;
    bool any = false;
    std::size_t start = 0;
    while (start < acceptEncoding.size()) {
        std::size_t end = acceptEncoding.find(',', start);
        if (end == std::string::npos)
            end = acceptEncoding.size();
        std::string item = trim(std::string_view(acceptEncoding).substr(start, end - start));
        start = end + 1;
        double q = 1;
        const std::size_t semi = item.find(';');
        if (semi != std::string::npos) {
            std::string param = trim(std::string_view(item).substr(semi + 1));
            item = trim(std::string_view(item).substr(0, semi));
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
                q = std::strtod(param.c_str() + 2, nullptr);
        }
        std::transform(item.begin(), item.end(), item.begin(), [](unsigned char c) { return std::tolower(c); });
        if (q <= 0)
            continue;
        if (item == "gzip" || item == "x-gzip")
            gzip = true;
        else if (item == "deflate")
            deflate = true;
        else if (item == "*")
            any = true;
    }
    if (gzip || any)
        return Coding::Gzip;
    if (deflate)
        return Coding::Deflate;
    return Coding::Identity;
}

// zlib at the given level: the gzip wrapper, or the zlib wrapper that HTTP calls deflate.
bool compress(const std::string& in, Coding coding, int level, std::string* out)
{
    z_stream stream{};
    const int windowBits = coding == Coding::Gzip ? 15 + 16 : 15;
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out->resize(deflateBound(&stream, uLong(in.size())) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = uInt(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out->data());
    stream.avail_out = uInt(out->size());
    const int result = deflate(&stream, Z_FINISH);
    out->resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

std::string toUtf8(const QString& text)
{
    return text.toStdString();
}

std::string escapeHtml(const QString& text)
{
    return htmlEscape(text).toStdString();
}

// Strict application/x-www-form-urlencoded: name=value pairs joined by '&'.
bool parseForm(const std::string& body, std::vector<std::pair<std::string, std::string>>* fields)
{
    auto decode = [](std::string_view in, std::string* out) {
        out->clear();
        for (std::size_t i = 0; i < in.size(); ++i) {
            const char c = in[i];
            if (c == '+') {
                *out += ' ';
            } else if (c == '%') {
                if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1]))
                    || !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
                    return false;
                *out += char(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                *out += c;
            }
        }
        return true;
    };
    if (body.empty())
        return true;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string_view pair = std::string_view(body).substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            return false;
        std::string name;
        std::string value;
        if (!decode(pair.substr(0, eq), &name) || !decode(pair.substr(eq + 1), &value))
            return false;
        fields->emplace_back(std::move(name), std::move(value));
        start = end + 1;
    }
    return true;
}

bool validUtf8(const std::string& s)
{
    const QByteArray bytes = QByteArray::fromRawData(s.data(), qsizetype(s.size()));
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

std::string messagePage(const QString& title, const QString& heading, const QString& text, bool startLink)
{
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escapeHtml(title)
        + "</title><link rel=\"stylesheet\" href=\"/res/forms.css\"></head><body><div class=\"iwmessage\"><h1>"
        + escapeHtml(heading) + "</h1><p>" + escapeHtml(text) + "</p>";
    if (startLink)
        page += "<p><a href=\"/\">Start a new session</a></p>";
    page += "</div></body></html>\n";
    return page;
}

std::string statusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    default: return status >= 500 ? "Server Error" : "Error";
    }
}

} // namespace

struct WebServer::Impl {
    WebServerConfig config;
    WebContext context;
    httplib::Server http;
    std::thread listener;
    int boundPort = -1;

    mutable std::mutex sessionsMutex;
    std::map<std::string, std::shared_ptr<TIWApplication>> sessions; // by tag

    std::mutex sweepMutex;
    std::condition_variable sweepWake;
    bool stopping = false;
    std::thread sweeper;

    Impl(WebServerConfig c, WebContext ctx)
        : config(std::move(c))
        , context(std::move(ctx))
    {
    }

    SessionClock::duration timeout() const { return std::chrono::minutes(config.controller.SessionTimeout); }

    // Compressed as the browser accepts, with the headers every answer carries.
    void send(
        const httplib::Request& req, httplib::Response& res, int status, std::string body, const char* contentType)
    {
        res.status = status;
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "same-origin");
        if (status == 200 && std::strcmp(contentType, HtmlType) == 0)
            res.set_header("X-UA-Compatible", toUtf8(config.controller.IECompatibilityMode));
        if (std::strncmp(contentType, "text/html", 9) == 0)
            res.set_header("Content-Security-Policy",
                "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                "img-src 'self' data:; frame-ancestors 'none'; form-action 'self'");
        res.set_header("Vary", "Accept-Encoding");
        if (body.empty()) {
            res.set_content(std::string(), contentType);
            return;
        }
        const Coding coding = chooseCoding(req.get_header_value("Accept-Encoding"));
        if (coding != Coding::Identity) {
            std::string packed;
            if (compress(body, coding, config.controller.Compression.Level, &packed)) {
                body = std::move(packed);
                res.set_header("Content-Encoding", coding == Coding::Gzip ? "gzip" : "deflate");
            }
        }
        // Given as a provider with a length, the body goes out as it is: the
        // library would otherwise compress it again, and with Brotli first.
        auto data = std::make_shared<std::string>(std::move(body));
        res.set_content_provider(
            data->size(), contentType, [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(data->data() + offset, length);
            });
    }

    void sendJsonError(
        const httplib::Request& req, httplib::Response& res, int status, const QString& message, bool ended = false)
    {
        std::string body = "{\"error\":\"" + toUtf8(jsonEscape(message)) + "\"";
        if (ended)
            body += ",\"ended\":true";
        body += "}";
        send(req, res, status, std::move(body), JsonType);
    }

    void sendSessionEnded(const httplib::Request& req, httplib::Response& res, bool asJson)
    {
        const QString text = QStringLiteral("This session has ended: it timed out after %1 minutes without a "
                                            "request, or it is not known here. Open the address again to start "
                                            "a new session.")
                                 .arg(config.controller.SessionTimeout);
        if (asJson)
            sendJsonError(req, res, 410, text, true);
        else
            send(req, res, 410,
                messagePage(config.controller.DisplayName, QStringLiteral("Session timed out"), text, true), HtmlType);
    }

    std::string renderPage(const TIWApplication& app) const
    {
        const TIWAppForm& form = *app.Form;
        const TIWServerController& c = config.controller;
        std::string page;
        page.reserve(8192);
        page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
        page += "<title>" + escapeHtml(form.Title.isEmpty() ? c.DisplayName : form.Title) + "</title>";
        page += "<meta name=\"description\" content=\"" + escapeHtml(c.Description) + "\">";
        page += "<meta name=\"application-name\" content=\"" + escapeHtml(c.AppName) + " " + escapeHtml(c.Version)
            + "\">";
        page += "<link rel=\"stylesheet\" href=\"/res/forms.css\"><script src=\"/res/forms.js\" defer></script>";
        page += "</head><body>";
        page += "<div id=\"iwform\" class=\"iwform\" style=\"width:" + std::to_string(form.Width)
            + "px;height:" + std::to_string(form.Height) + "px;background-color:" + toUtf8(cssColour(form.Color))
            + "\" data-event=\"/s/" + app.tag() + "/event\" data-token=\"" + app.token() + "\">";
        page += toUtf8(form.renderBody());
        page += "</div>";
        if (config.liveFrames) {
            // Beside the logos, clear of every control, and outside the form so that
            // re-rendering the controls leaves it alone.
            page += "<a id=\"livelink\" href=\"/live\" target=\"_blank\" rel=\"noopener\" "
                    "style=\"position:absolute;left:500px;top:96px;font:12px sans-serif\">Live view</a>";
        }
        if (c.ShowLoadingAnimation)
            page += "<div id=\"iwloading\" hidden><span></span>Loading&hellip;</div>";
        page += "</body></html>\n";
        return page;
    }

    // A live session with its lock held. The lock is released before the
    // session is let go (members are destroyed in reverse order).
    struct HeldSession {
        std::shared_ptr<TIWApplication> app;
        std::unique_lock<std::mutex> lock;
        explicit operator bool() const { return app != nullptr; }
        TIWApplication* operator->() const { return app.get(); }
    };

    // The session named by the address, if the request carries its cookie and
    // it is live.
    HeldSession acquire(const httplib::Request& req, const std::string& tag)
    {
        HeldSession held;
        {
            std::lock_guard lock(sessionsMutex);
            const auto it = sessions.find(tag);
            if (it == sessions.end())
                return {};
            held.app = it->second;
        }
        bool owner = false;
        for (const std::string& value : cookieValues(req.get_header_value("Cookie"), CookieName))
            owner = owner || sameSecret(value, held.app->id());
        if (!owner)
            return {};
        held.lock = std::unique_lock(held.app->lock);
        if (held.app->ended)
            return {};
        const auto now = config.clock();
        if (now - held.app->lastRequest >= timeout()) {
            endSession(*held.app);
            return {};
        }
        held.app->lastRequest = now;
        return held;
    }

    // With the session's lock held.
    void endSession(TIWApplication& app)
    {
        app.ended = true;
        std::shared_ptr<TIWApplication> last;
        {
            std::lock_guard lock(sessionsMutex);
            const auto it = sessions.find(app.tag());
            if (it != sessions.end() && it->second.get() == &app) {
                last = std::move(it->second);
                sessions.erase(it);
            }
        }
        app.Form.reset(); // the page and every control it made
        app.Data.reset();
    }

    void sweep()
    {
        std::vector<std::shared_ptr<TIWApplication>> all;
        {
            std::lock_guard lock(sessionsMutex);
            for (const auto& [tag, app] : sessions)
                all.push_back(app);
        }
        const auto now = config.clock();
        for (const auto& app : all) {
            std::unique_lock guard(app->lock, std::try_to_lock);
            if (!guard.owns_lock())
                continue; // a request is being answered: not idle
            if (!app->ended && now - app->lastRequest >= timeout())
                endSession(*app);
        }
    }

    void startSession(const httplib::Request& req, httplib::Response& res)
    {
        {
            std::lock_guard lock(sessionsMutex);
            if (sessions.size() >= config.maxSessions) {
                send(req, res, 503,
                    messagePage(config.controller.DisplayName, QStringLiteral("Server busy"),
                        QStringLiteral("Too many sessions are open. Try again later."), false),
                    HtmlType);
                return;
            }
        }
        auto app = std::make_shared<TIWApplication>(context, randomHex(16), randomHex(8), randomHex(16));
        std::unique_ptr<TBrowser> browser = TBrowser::detect(req.get_header_value("User-Agent"));
        config.controller.IWServerControllerBaseBrowserCheck(*app, browser);
        if (!browser || !browser->isSupported()) {
            send(req, res, 403,
                messagePage(config.controller.DisplayName, QStringLiteral("Unknown browser"),
                    QStringLiteral("This browser is not supported. Open the page in a current version of "
                                   "Chrome, Edge, Firefox or Safari."),
                    false),
                HtmlType);
            return;
        }
        app->Browser = std::move(browser);
        config.controller.IWServerControllerBaseNewSession(*app);
        {
            std::lock_guard guard(app->lock);
            app->Form = config.controller.MainForm(*app);
            app->lastRequest = config.clock();
        }
        {
            std::lock_guard lock(sessionsMutex);
            sessions.emplace(app->tag(), app);
        }
        res.status = 303;
        res.set_header("Location", "/s/" + app->tag() + "/");
        res.set_header("Set-Cookie",
            std::string(CookieName) + "=" + app->id() + "; Path=/s/" + app->tag() + "/; HttpOnly; SameSite=Strict");
        res.set_header("Cache-Control", "no-store");
    }

    void showPage(const httplib::Request& req, httplib::Response& res, const std::string& tag)
    {
        const HeldSession app = acquire(req, tag);
        if (!app)
            return sendSessionEnded(req, res, false);
        res.set_header("Cache-Control", "no-store");
        send(req, res, 200, renderPage(*app.app), HtmlType);
    }

    // A request from another site, or one that a page of ours did not make.
    bool crossSite(const httplib::Request& req) const
    {
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        if (!site.empty() && site != "same-origin")
            return true;
        const std::string origin = req.get_header_value("Origin");
        return !origin.empty() && origin != "http://" + req.get_header_value("Host");
    }

    void handleEvent(const httplib::Request& req, httplib::Response& res, const std::string& tag)
    {
        res.set_header("Cache-Control", "no-store");
        if (crossSite(req))
            return sendJsonError(req, res, 403, QStringLiteral("Cross-site request refused"));
        if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
            return sendJsonError(req, res, 415, QStringLiteral("Events are sent as a form"));
        std::vector<std::pair<std::string, std::string>> fields;
        if (!parseForm(req.body, &fields))
            return sendJsonError(req, res, 400, QStringLiteral("Malformed event"));

        const HeldSession app = acquire(req, tag);
        if (!app)
            return sendSessionEnded(req, res, true);
        if (!sameSecret(req.get_header_value("X-IW-Token"), app->token()))
            return sendJsonError(req, res, 403, QStringLiteral("Event without this page's token refused"));

        EventRequest event;
        bool haveControl = false;
        bool haveEvent = false;
        for (auto& [name, value] : fields) {
            if (!validUtf8(value) || !validUtf8(name))
                return sendJsonError(req, res, 400, QStringLiteral("Malformed event"));
            if (name == "ctl" && !haveControl) {
                event.control = QString::fromStdString(value);
                haveControl = true;
            } else if (name == "ev" && !haveEvent) {
                event.event = QString::fromStdString(value);
                haveEvent = true;
            } else if (name.rfind("v.", 0) == 0) {
                event.values.emplace_back(QString::fromStdString(name.substr(2)), QString::fromStdString(value));
            } else {
                return sendJsonError(req, res, 400, QStringLiteral("Malformed event"));
            }
        }
        if (!haveControl || !haveEvent)
            return sendJsonError(req, res, 400, QStringLiteral("Malformed event"));

        const EventOutcome outcome = app->Form->dispatchEvent(event);
        if (outcome.refused)
            return sendJsonError(req, res, 400, QStringLiteral("Event refused: ") + outcome.reason);
        const QByteArray html = jsonEscape(app->Form->renderBody()).toUtf8();
        std::string body;
        body.reserve(std::size_t(html.size()) + 256);
        body += "{\"html\":\"";
        body.append(html.constData(), std::size_t(html.size()));
        body += "\"";
        if (!outcome.alert.isNull())
            body += ",\"alert\":\"" + toUtf8(jsonEscape(outcome.alert)) + "\"";
        body += "}";
        send(req, res, 200, std::move(body), JsonType);
    }

    void routes()
    {
        http.set_payload_max_length(config.maxRequestBody);
        http.set_socket_options([](socket_t sock) {
            // Address reuse for a quick restart, but never a shared port: a
            // second server on a taken port must fail.
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        const std::size_t workers = std::size_t(std::max(1, config.workerThreads));
        http.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
        http.set_keep_alive_timeout(5);
        // Headers and body go out in separate writes: without this each answer
        // waits for the browser's delayed acknowledgement.
        http.set_tcp_nodelay(true);
        http.set_read_timeout(10);

        if (config.allowPeer) {
            http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
                if (config.allowPeer(req.remote_addr))
                    return httplib::Server::HandlerResponse::Unhandled;
                send(req, res, 403, "403 Forbidden\n", "text/plain; charset=UTF-8");
                return httplib::Server::HandlerResponse::Handled;
            });
        }
        http.Get("/", [this](const httplib::Request& req, httplib::Response& res) { startSession(req, res); });
        if (config.liveFrames)
            registerLiveView(http, *config.liveFrames, config.maxLiveViewers);
        http.Get(R"(/s/([0-9a-f]{16})/)",
            [this](const httplib::Request& req, httplib::Response& res) { showPage(req, res, req.matches[1]); });
        http.Post(R"(/s/([0-9a-f]{16})/event)",
            [this](const httplib::Request& req, httplib::Response& res) { handleEvent(req, res, req.matches[1]); });
        http.Get(R"(/res/([a-z0-9]+\.[a-z]+))", [this](const httplib::Request& req, httplib::Response& res) {
            const Resource* resource = findResource(req.matches[1]);
            if (!resource)
                return send(req, res, 404, "Not found\n", "text/plain; charset=UTF-8");
            res.set_header("Cache-Control", "max-age=3600");
            send(req, res, 200, std::string(resource->data), resource->contentType);
        });
        http.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (res.body.empty() && res.content_length_ == 0) {
                const std::string text = std::to_string(res.status) + " " + statusText(res.status);
                send(req, res, res.status, text + "\n", "text/plain; charset=UTF-8");
            }
        });
        http.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
            send(req, res, 500, "500 Internal Server Error\n", "text/plain; charset=UTF-8");
        });
    }
};

WebServer::WebServer(WebServerConfig config, WebContext context)
    : d(std::make_unique<Impl>(std::move(config), std::move(context)))
{
    d->routes();
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(std::string* error)
{
    errno = 0;
    int port = d->config.port;
    bool bound = false;
    if (port == 0) {
        port = d->http.bind_to_any_port(d->config.host);
        bound = port > 0;
    } else {
        bound = d->http.bind_to_port(d->config.host, port);
    }
    if (!bound) {
        const int code = errno;
        if (error)
            *error = "Could not listen on " + d->config.host + ":" + std::to_string(d->config.port) + ": "
                + (code ? std::strerror(code) : "address in use or refused");
        return false;
    }
    d->boundPort = port;
    d->listener = std::thread([this] { d->http.listen_after_bind(); });
    d->sweeper = std::thread([this] {
        std::unique_lock lock(d->sweepMutex);
        while (!d->stopping) {
            if (d->sweepWake.wait_for(lock, d->config.sweepInterval, [this] { return d->stopping; }))
                break;
            lock.unlock();
            d->sweep();
            lock.lock();
        }
    });
    return true;
}

void WebServer::stop()
{
    {
        std::lock_guard lock(d->sweepMutex);
        d->stopping = true;
    }
    d->sweepWake.notify_all();
    if (d->sweeper.joinable())
        d->sweeper.join();
    if (d->listener.joinable()) {
        d->http.stop();
        d->listener.join();
    }
    std::lock_guard lock(d->sessionsMutex);
    d->sessions.clear();
}

int WebServer::port() const
{
    return d->boundPort;
}

std::size_t WebServer::sessionCount() const
{
    std::lock_guard lock(d->sessionsMutex);
    return d->sessions.size();
}

void WebServer::sweepSessions()
{
    d->sweep();
}

// The launcher

namespace {
std::unique_ptr<WebServer> theServer;
std::unique_ptr<WebContext> theContext;
} // namespace

std::string webLogPath()
{
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/state";
    else
        base = "/tmp";
    return base + "/tessival/webserver.log";
}

void logServerError(const std::string& message)
{
    const std::string line = "Error: " + message;
    std::fprintf(stderr, "%s\n", line.c_str());
    const std::filesystem::path path(webLogPath());
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream log(path, std::ios::app);
    if (!log)
        return;
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    log << stamp << ' ' << line << '\n';
}

QStringList installedFontFamilies()
{
    if (!QGuiApplication::instance())
        return {};
    QStringList families = QFontDatabase::families();
    families.removeDuplicates();
    std::sort(families.begin(), families.end(),
        [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return families;
}

bool startWebServer(int port, engine::DisplayControl& display, engine::LiveFrames* liveFrames,
    const std::string& host, PeerFilter allowPeer)
{
    if (theServer)
        return true;
    theContext = std::make_unique<WebContext>();
    theContext->display = &display;
    theContext->installedFonts = installedFontFamilies();
    WebServerConfig config;
    config.controller.Port = port;
    config.port = port;
    config.host = host;
    config.allowPeer = std::move(allowPeer);
    config.liveFrames = liveFrames;
    config.controller.MainForm
        = [](TIWApplication& app) -> std::unique_ptr<TIWAppForm> { return std::make_unique<TWebForm>(app); };
    auto server = std::make_unique<WebServer>(std::move(config), *theContext);
    std::string error;
    if (!server->start(&error)) {
        logServerError(error);
        return false;
    }
    theServer = std::move(server);
    return true;
}

void stopWebServer()
{
    theServer.reset();
}

} // namespace web
