#include "WebServer.h"

#include "CaptionRoutes.h"
#include "HttpHelpers.h"
#include "LiveView.h"
#include "Resources.h"
#include "SessionRegistry.h"
#include "webmain.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

namespace web {

namespace {

const char* const HtmlType = "text/html; charset=UTF-8";
const char* const JsonType = "application/json; charset=UTF-8";
const char* const TextType = "text/plain; charset=UTF-8";
const char* const CookieName = "IWSESSION";

std::string toUtf8(const QString& text)
{
    return text.toStdString();
}

std::string escapeHtml(const QString& text)
{
    return htmlEscape(text).toStdString();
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

// "/s/<16 hex>/" + rest: the tag, when the path has that form.
std::string sessionTag(const std::string& path, std::string_view rest)
{
    if (path.size() != 20 + rest.size() || path.compare(0, 3, "/s/") != 0 || path[19] != '/'
        || path.compare(20, std::string::npos, rest) != 0)
        return {};
    const std::string tag = path.substr(3, 16);
    if (tag.find_first_not_of("0123456789abcdef") != std::string::npos)
        return {};
    return tag;
}

// "/res/<name>.<ext>" with lower-case letters and digits: the name.
std::string resourceName(const std::string& path)
{
    if (path.rfind("/res/", 0) != 0)
        return {};
    const std::string name = path.substr(5);
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()
        || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.") != std::string::npos
        || name.find('.', dot + 1) != std::string::npos
        || name.find_first_of("0123456789", dot) != std::string::npos)
        return {};
    return name;
}

} // namespace

struct WebServer::Impl {
    WebServerConfig config;
    WebContext context;
    SessionRegistry sessions;
    std::vector<std::string> hostNames;
    std::unique_ptr<http::Server> http;
    std::shared_ptr<std::atomic<int>> liveViewers = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<CaptionRoutes> captions;

    // Lets the live frames' encoder wake the streams while the server lives.
    struct StreamWaker {
        std::mutex mutex;
        http::Server* server = nullptr;
    };
    std::shared_ptr<StreamWaker> waker = std::make_shared<StreamWaker>();

    std::mutex sweepMutex;
    std::condition_variable sweepWake;
    bool stopping = false;
    std::thread sweeper;

    Impl(WebServerConfig c, WebContext ctx)
        : config(std::move(c))
        , context(std::move(ctx))
        , sessions(config.clock,
              SessionRegistry::Limits{config.maxSessions, config.maxUnopenedSessions,
                  std::chrono::minutes(config.controller.SessionTimeout), std::chrono::seconds(10)})
    {
        hostNames = config.hostNames;
        for (std::string& name : http::machineHostNames())
            hostNames.push_back(std::move(name));
        if (config.captionLog)
            captions = std::make_unique<CaptionRoutes>(*config.captionLog,
                [this](const http::Request& req, int status, std::string body, const char* type) {
                    return send(req, status, std::move(body), type);
                },
                CaptionRoutes::Limits{config.maxCaptionReaders, config.captionTiming});
    }

    // Compressed as the browser accepts, with the headers every answer carries.
    http::Response send(const http::Request& req, int status, std::string body, const char* contentType)
    {
        http::Response res;
        res.status = status;
        res.headers.add("Content-Type", contentType);
        res.headers.add("X-Content-Type-Options", "nosniff");
        res.headers.add("X-Frame-Options", "DENY");
        res.headers.add("Referrer-Policy", "same-origin");
        if (status == 200 && std::string_view(contentType) == HtmlType)
            res.headers.add("X-UA-Compatible", toUtf8(config.controller.IECompatibilityMode));
        if (std::string_view(contentType).rfind("text/html", 0) == 0)
            res.headers.add("Content-Security-Policy",
                "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                "img-src 'self' data:; frame-ancestors 'none'; form-action 'self'");
        res.headers.add("Vary", "Accept-Encoding");
        if (!body.empty()) {
            const http::Coding coding = http::chooseCoding(req.header("Accept-Encoding"));
            std::string packed;
            if (coding != http::Coding::Identity
                && http::compress(body, coding, config.controller.Compression.Level, &packed)) {
                body = std::move(packed);
                res.headers.add("Content-Encoding", http::codingName(coding));
            }
        }
        res.body = std::move(body);
        return res;
    }

    http::Response sendText(const http::Request& req, int status, const std::string& text = {})
    {
        std::string body = std::to_string(status) + " " + http::statusText(status);
        if (!text.empty())
            body += ": " + text;
        return send(req, status, body + "\n", TextType);
    }

    http::Response sendJsonError(const http::Request& req, int status, const QString& message, bool ended = false)
    {
        std::string body = "{\"error\":\"" + toUtf8(jsonEscape(message)) + "\"";
        if (ended)
            body += ",\"ended\":true";
        body += "}";
        http::Response res = send(req, status, std::move(body), JsonType);
        res.headers.add("Cache-Control", "no-store");
        return res;
    }

    http::Response sendSessionEnded(const http::Request& req, bool asJson)
    {
        const QString text = QStringLiteral("This session has ended: it timed out after %1 minutes without a "
                                            "request, or it is not known here. Open the address again to start "
                                            "a new session.")
                                 .arg(config.controller.SessionTimeout);
        if (asJson)
            return sendJsonError(req, 410, text, true);
        return send(req, 410,
            messagePage(config.controller.DisplayName, QStringLiteral("Session timed out"), text, true), HtmlType);
    }

    http::Response sendBusy(const http::Request& req)
    {
        return send(req, 503,
            messagePage(config.controller.DisplayName, QStringLiteral("Server busy"),
                QStringLiteral("Too many sessions are open. Try again later."), false),
            HtmlType);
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

    SessionRegistry::Held acquire(const http::Request& req, const std::string& tag)
    {
        return sessions.acquire(tag, http::cookieValues(req.header("Cookie"), CookieName));
    }

    // A new session without its page; the page is built when its address is
    // first fetched.
    http::Response startSession(const http::Request& req)
    {
        auto app = std::make_shared<TIWApplication>(context, randomHex(16), randomHex(8), randomHex(16));
        std::unique_ptr<TBrowser> browser = TBrowser::detect(req.header("User-Agent"));
        config.controller.IWServerControllerBaseBrowserCheck(*app, browser);
        if (!browser || !browser->isSupported()) {
            return send(req, 403,
                messagePage(config.controller.DisplayName, QStringLiteral("Unknown browser"),
                    QStringLiteral("This browser is not supported. Open the page in a current version of "
                                   "Chrome, Edge, Firefox or Safari."),
                    false),
                HtmlType);
        }
        app->Browser = std::move(browser);
        config.controller.IWServerControllerBaseNewSession(*app);
        const std::string tag = app->tag();
        const std::string id = app->id();
        if (!sessions.add(std::move(app)))
            return sendBusy(req);
        http::Response res = send(req, 303, std::string(), TextType);
        res.headers.add("Location", "/s/" + tag + "/");
        res.headers.add(
            "Set-Cookie", std::string(CookieName) + "=" + id + "; Path=/s/" + tag + "/; HttpOnly; SameSite=Strict");
        res.headers.add("Cache-Control", "no-store");
        return res;
    }

    http::Response showPage(const http::Request& req, const std::string& tag)
    {
        const SessionRegistry::Held app = acquire(req, tag);
        if (!app)
            return sendSessionEnded(req, false);
        if (!app->Form) {
            if (!sessions.reservePage(*app.app))
                return app->ended ? sendSessionEnded(req, false) : sendBusy(req);
            app->Form = config.controller.MainForm(*app.app);
        }
        http::Response res = send(req, 200, renderPage(*app.app), HtmlType);
        res.headers.add("Cache-Control", "no-store");
        return res;
    }

    // A request from another site, or one that a page of ours did not make.
    static bool crossSite(const http::Request& req)
    {
        const std::string site = req.header("Sec-Fetch-Site");
        if (!site.empty() && site != "same-origin")
            return true;
        const std::string origin = req.header("Origin");
        return !origin.empty() && origin != "http://" + req.header("Host");
    }

    http::Response handleEvent(const http::Request& req, const std::string& tag)
    {
        if (crossSite(req))
            return sendJsonError(req, 403, QStringLiteral("Cross-site request refused"));
        if (req.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
            return sendJsonError(req, 415, QStringLiteral("Events are sent as a form"));
        std::vector<std::pair<std::string, std::string>> fields;
        if (!http::parseForm(req.body, &fields))
            return sendJsonError(req, 400, QStringLiteral("Malformed event"));

        const SessionRegistry::Held app = acquire(req, tag);
        if (!app || !app->Form)
            return sendSessionEnded(req, true);
        if (!http::sameSecret(req.header("X-IW-Token"), app->token()))
            return sendJsonError(req, 403, QStringLiteral("Event without this page's token refused"));

        EventRequest event;
        bool haveControl = false;
        bool haveEvent = false;
        for (auto& [name, value] : fields) {
            if (!http::validUtf8(value) || !http::validUtf8(name))
                return sendJsonError(req, 400, QStringLiteral("Malformed event"));
            if (name == "ctl" && !haveControl) {
                event.control = QString::fromStdString(value);
                haveControl = true;
            } else if (name == "ev" && !haveEvent) {
                event.event = QString::fromStdString(value);
                haveEvent = true;
            } else if (name.rfind("v.", 0) == 0) {
                event.values.emplace_back(QString::fromStdString(name.substr(2)), QString::fromStdString(value));
            } else {
                return sendJsonError(req, 400, QStringLiteral("Malformed event"));
            }
        }
        if (!haveControl || !haveEvent)
            return sendJsonError(req, 400, QStringLiteral("Malformed event"));

        const EventOutcome outcome = app->Form->dispatchEvent(event);
        if (outcome.refused)
            return sendJsonError(req, 400, QStringLiteral("Event refused: ") + outcome.reason);
        const QByteArray html = jsonEscape(app->Form->renderBody()).toUtf8();
        std::string body;
        body.reserve(std::size_t(html.size()) + 256);
        body += "{\"html\":\"";
        body.append(html.constData(), std::size_t(html.size()));
        body += "\"";
        if (!outcome.alert.isNull())
            body += ",\"alert\":\"" + toUtf8(jsonEscape(outcome.alert)) + "\"";
        body += "}";
        http::Response res = send(req, 200, std::move(body), JsonType);
        res.headers.add("Cache-Control", "no-store");
        return res;
    }

    http::Response liveStream(const http::Request& req)
    {
        if (liveViewers->fetch_add(1) >= config.maxLiveViewers) {
            liveViewers->fetch_sub(1);
            http::Response res = sendText(req, 503, "too many live viewers; try again later");
            res.headers.add("Retry-After", "5");
            return res;
        }
        http::Response res;
        res.headers.add("Content-Type", "text/event-stream");
        res.headers.add("Cache-Control", "no-store");
        res.headers.add("X-Accel-Buffering", "no");
        res.headers.add("X-Content-Type-Options", "nosniff");
        res.stream = std::make_shared<LiveStream>(*config.liveFrames, liveViewers);
        return res;
    }

    // Looked at before a request's body is read: who asks, under which name, and
    // whether the body could be read at all.
    std::optional<http::Response> screen(const http::Request& req)
    {
        if (config.peerAllowed && !config.peerAllowed(req.peer))
            return sendText(req, 403, "this address may not use the web configuration");
        if (!http::hostAllowed(req.header("Host"), hostNames))
            return sendText(req, 421,
                "this server answers only to its own names (an IP address, localhost or the machine's host "
                "name); a further name is given with --web-host NAME");
        // Browsers never compress what they send; a compressed body could unpack
        // to any size.
        const std::string coding = req.header("Content-Encoding");
        const bool body = req.headers.has("Transfer-Encoding") || (req.headers.has("Content-Length")
                                                                      && req.header("Content-Length") != "0");
        if (body && !coding.empty() && !http::equalsIgnoringCase(coding, "identity"))
            return sendText(req, 415, "request bodies are not taken compressed");
        return std::nullopt;
    }

    http::Response route(const http::Request& req)
    {
        const bool get = req.method == "GET" || req.method == "HEAD";
        const std::string& path = req.path;
        if (path == "/")
            return get ? startSession(req) : sendText(req, 405);
        if (config.liveFrames && path == "/live") {
            if (!get)
                return sendText(req, 405);
            http::Response res = send(req, 200, livePageHtml(), HtmlType);
            res.headers.add("Cache-Control", "no-store");
            // Read-only, so it may be framed (a video mixer's overlay, another page).
            res.headers.remove("X-Frame-Options");
            res.headers.set("Content-Security-Policy",
                "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                "form-action 'none'");
            return res;
        }
        if (captions && CaptionRoutes::handles(path))
            return captions->route(req);
        if (config.liveFrames && path == "/live/stream")
            return get ? liveStream(req) : sendText(req, 405);
        if (const std::string tag = sessionTag(path, ""); !tag.empty())
            return get ? showPage(req, tag) : sendText(req, 405);
        if (const std::string tag = sessionTag(path, "event"); !tag.empty())
            return req.method == "POST" ? handleEvent(req, tag) : sendText(req, 405);
        if (const std::string name = resourceName(path); !name.empty()) {
            if (!get)
                return sendText(req, 405);
            const Resource* resource = findResource(name);
            if (!resource)
                return send(req, 404, "Not found\n", TextType);
            http::Response res = send(req, 200, std::string(resource->data), resource->contentType);
            res.headers.add("Cache-Control", "max-age=3600");
            return res;
        }
        return sendText(req, 404);
    }
};

WebServer::WebServer(WebServerConfig config, WebContext context)
    : d(std::make_unique<Impl>(std::move(config), std::move(context)))
{
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(std::string* error)
{
    http::Server::Routes routes;
    routes.screen = [this](const http::Request& req) { return d->screen(req); };
    routes.handler = [this](const http::Request& req) { return d->route(req); };
    routes.refusal = [this](const http::Request& req, int status) { return d->sendText(req, status); };
    auto server = std::make_unique<http::Server>(std::move(routes), d->config.limits);
    if (!server->listen(d->config.host, d->config.port, error))
        return false;
    d->http = std::move(server);
    {
        std::lock_guard lock(d->waker->mutex);
        d->waker->server = d->http.get();
    }
    const auto wake = [waker = d->waker] {
        std::lock_guard lock(waker->mutex);
        if (waker->server)
            waker->server->wakeStreams();
    };
    if (d->config.liveFrames)
        d->config.liveFrames->setDeliveryHook(wake);
    if (d->captions)
        d->captions->followLog(wake);
    d->sweeper = std::thread([this] {
        std::unique_lock lock(d->sweepMutex);
        while (!d->stopping) {
            if (d->sweepWake.wait_for(lock, d->config.sweepInterval, [this] { return d->stopping; }))
                break;
            lock.unlock();
            d->sessions.sweep();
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
    {
        std::lock_guard lock(d->waker->mutex);
        d->waker->server = nullptr;
    }
    if (d->http)
        d->http->stop();
    d->http.reset();
    d->sessions.clear();
}

int WebServer::port() const
{
    return d->http ? d->http->port() : -1;
}

std::size_t WebServer::sessionCount() const
{
    return d->sessions.count();
}

std::size_t WebServer::connectionCount() const
{
    return d->http ? d->http->connectionCount() : 0;
}

void WebServer::sweepSessions()
{
    d->sessions.sweep();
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
    return fontFamilyNames(QFontDatabase::families());
}

bool startWebServer(int port, engine::DisplayControl& display, engine::LiveFrames* liveFrames,
    const std::string& host, PeerFilter allowPeer, std::vector<std::string> hostNames,
    const engine::CaptionLog* captionLog)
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
    config.peerAllowed = std::move(allowPeer);
    config.liveFrames = liveFrames;
    config.captionLog = captionLog;
    config.hostNames = std::move(hostNames);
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
