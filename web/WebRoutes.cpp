#include "web/WebRoutes.h"

#include "web/Resources.h"
#include "web/feeds/LiveView.h"
#include "web/forms/Html.h"
#include "web/forms/PageHtml.h"
#include "web/http/HttpHelpers.h"

#include <strings.h>

#include <algorithm>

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

} // namespace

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

std::string resourceName(const std::string& path)
{
    if (path.rfind("/res/", 0) != 0)
        return {};
    const std::string name = path.substr(5);
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()
        || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.") != std::string::npos
        || name.find('.', dot + 1) != std::string::npos || name.find_first_of("0123456789", dot) != std::string::npos)
        return {};
    return name;
}

bool crossSite(const http::Request& req)
{
    const std::string site = req.header("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin")
        return true;
    const std::string origin = req.header("Origin");
    return !origin.empty() && origin != (req.secure ? "https://" : "http://") + req.header("Host");
}

Door doorOf(const std::string& path)
{
    if (path == "/live" || path == "/live/stream" || path == "/res/live.js" || CaptionRoutes::handles(path))
        return Door::Audience;
    return Door::Operator;
}

WebRoutes::WebRoutes(const WebServerConfig& config, const WebContext& context, SessionRegistry& sessions)
    : m_config(config)
    , m_context(context)
    , m_sessions(sessions)
    , m_hostNames(config.hostNames)
{
    for (std::string& name : http::machineHostNames())
        m_hostNames.push_back(std::move(name));
    if (config.captionLog)
        m_captions = std::make_unique<CaptionRoutes>(
            *config.captionLog,
            [this](const http::Request& req, int status, std::string body, const char* type) {
                return send(req, status, std::move(body), type);
            },
            CaptionRoutes::Limits{config.maxCaptionReaders, config.captionTiming}, config.captionEventName);
}

// Compressed as the browser accepts, with the headers every answer carries.
http::Response WebRoutes::send(const http::Request& req, int status, std::string body, const char* contentType) const
{
    http::Response res;
    res.status = status;
    res.headers.add("Content-Type", contentType);
    res.headers.add("X-Content-Type-Options", "nosniff");
    res.headers.add("X-Frame-Options", "DENY");
    res.headers.add("Referrer-Policy", "same-origin");
    if (status == 200 && std::string_view(contentType) == HtmlType)
        res.headers.add("X-UA-Compatible", toUtf8(m_config.controller.IECompatibilityMode));
    if (std::string_view(contentType).rfind("text/html", 0) == 0)
        res.headers.add("Content-Security-Policy",
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; frame-ancestors 'none'; form-action 'self'");
    res.headers.add("Vary", "Accept-Encoding");
    if (!body.empty()) {
        const http::Coding coding = http::chooseCoding(req.header("Accept-Encoding"));
        std::string packed;
        if (coding != http::Coding::Identity
            && http::compress(body, coding, m_config.controller.Compression.Level, &packed)) {
            body = std::move(packed);
            res.headers.add("Content-Encoding", http::codingName(coding));
        }
    }
    res.body = std::move(body);
    return res;
}

http::Response WebRoutes::sendText(const http::Request& req, int status, const std::string& text) const
{
    std::string body = std::to_string(status) + " " + http::statusText(status);
    if (!text.empty())
        body += ": " + text;
    return send(req, status, body + "\n", TextType);
}

http::Response WebRoutes::sendJsonError(const http::Request& req, int status, const QString& message, bool ended) const
{
    std::string body = "{\"error\":\"" + toUtf8(jsonEscape(message)) + "\"";
    if (ended)
        body += ",\"ended\":true";
    body += "}";
    http::Response res = send(req, status, std::move(body), JsonType);
    res.headers.add("Cache-Control", "no-store");
    return res;
}

http::Response WebRoutes::sendSessionEnded(const http::Request& req, bool asJson) const
{
    const QString text = QStringLiteral("This session has ended: it timed out after %1 minutes without a "
                                        "request, or it is not known here. Open the address again to start "
                                        "a new session.")
                             .arg(m_config.controller.SessionTimeout);
    if (asJson)
        return sendJsonError(req, 410, text, true);
    return send(req, 410, messagePage(m_config.controller.DisplayName, QStringLiteral("Session timed out"), text, true),
        HtmlType);
}

http::Response WebRoutes::sendBusy(const http::Request& req) const
{
    return send(req, 503,
        messagePage(m_config.controller.DisplayName, QStringLiteral("Server busy"),
            QStringLiteral("Too many sessions are open. Try again later."), false),
        HtmlType);
}

SessionRegistry::Held WebRoutes::acquire(const http::Request& req, const std::string& tag)
{
    return m_sessions.acquire(tag, http::cookieValues(req.header("Cookie"), CookieName));
}

// A new session without its page; the page is built when its address is first
// fetched.
http::Response WebRoutes::startSession(const http::Request& req)
{
    auto app = std::make_shared<TIWApplication>(m_context, randomHex(16), randomHex(8), randomHex(16));
    std::unique_ptr<TBrowser> browser = TBrowser::detect(req.header("User-Agent"));
    const TIWServerController& controller = m_config.controller;
    controller.IWServerControllerBaseBrowserCheck(*app, browser);
    if (!browser || !browser->isSupported()) {
        return send(req, 403,
            messagePage(m_config.controller.DisplayName, QStringLiteral("Unknown browser"),
                QStringLiteral("This browser is not supported. Open the page in a current version of "
                               "Chrome, Edge, Firefox or Safari."),
                false),
            HtmlType);
    }
    app->Browser = std::move(browser);
    controller.IWServerControllerBaseNewSession(*app);
    const std::string tag = app->tag();
    const std::string id = app->id();
    // The kept pages are for those who may operate: the allowed addresses, or
    // whoever gave the password.
    const bool privileged = req.authenticated || !m_config.mayOperate || m_config.mayOperate(req.peer);
    if (!m_sessions.add(std::move(app), req.peer, privileged))
        return sendBusy(req);
    http::Response res = send(req, 303, std::string(), TextType);
    res.headers.add("Location", "/s/" + tag + "/");
    res.headers.add(
        "Set-Cookie", std::string(CookieName) + "=" + id + "; Path=/s/" + tag + "/; HttpOnly; SameSite=Strict");
    res.headers.add("Cache-Control", "no-store");
    return res;
}

http::Response WebRoutes::showPage(const http::Request& req, const std::string& tag)
{
    const SessionRegistry::Held app = acquire(req, tag);
    if (!app)
        return sendSessionEnded(req, false);
    if (!app->Form) {
        if (!m_sessions.reservePage(*app.app))
            return app->ended ? sendSessionEnded(req, false) : sendBusy(req);
        app->Form = m_config.controller.MainForm(*app.app);
    }
    http::Response res
        = send(req, 200, formPage(*app.app, m_config.controller, m_config.liveFrames != nullptr), HtmlType);
    res.headers.add("Cache-Control", "no-store");
    return res;
}

http::Response WebRoutes::handleEvent(const http::Request& req, const std::string& tag)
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
    std::optional<quint32> shown; // the answer the page shows; none: answer with the whole page
    for (auto& [name, value] : fields) {
        if (!http::validUtf8(value) || !http::validUtf8(name))
            return sendJsonError(req, 400, QStringLiteral("Malformed event"));
        if (name == "gen" && !shown) {
            shown = generationOf(value);
            if (!shown)
                return sendJsonError(req, 400, QStringLiteral("Malformed event"));
        } else if (name == "ctl" && !haveControl) {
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
    std::string body = eventAnswer(app->Form->renderChanges(shown.value_or(0)), outcome.alert);
    http::Response res = send(req, 200, std::move(body), JsonType);
    res.headers.add("Cache-Control", "no-store");
    return res;
}

http::Response WebRoutes::livePage(const http::Request& req) const
{
    http::Response res = send(req, 200, livePageHtml(), HtmlType);
    res.headers.add("Cache-Control", "no-store");
    // Read-only, so it may be framed (a video mixer's overlay, another page).
    res.headers.remove("X-Frame-Options");
    res.headers.set("Content-Security-Policy",
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "form-action 'none'");
    return res;
}

http::Response WebRoutes::liveStream(const http::Request& req)
{
    if (m_liveViewers->fetch_add(1) >= m_config.maxLiveViewers) {
        m_liveViewers->fetch_sub(1);
        http::Response res = sendText(req, 503, "too many live viewers; try again later");
        res.headers.add("Retry-After", "5");
        return res;
    }
    http::Response res;
    res.headers.add("Content-Type", "text/event-stream");
    res.headers.add("Cache-Control", "no-store");
    res.headers.add("X-Accel-Buffering", "no");
    res.headers.add("X-Content-Type-Options", "nosniff");
    res.stream = std::make_shared<LiveStream>(*m_config.liveFrames, m_liveViewers);
    return res;
}

http::Response WebRoutes::resource(const http::Request& req, const std::string& name) const
{
    const Resource* resource = findResource(name);
    if (!resource)
        return send(req, 404, "Not found\n", TextType);
    http::Response res = send(req, 200, resource->data, resource->contentType);
    // The operator's resources, as everything at an operator door, are not kept.
    if (doorOf(req.path) == Door::Audience)
        res.headers.add("Cache-Control", "max-age=3600");
    return res;
}

std::optional<http::Response> WebRoutes::screen(const http::Request& req) const
{
    const Door door = doorOf(req.path);
    if (m_config.peerAllowed && !m_config.peerAllowed(req.peer, door)) {
        http::Response res = sendText(req, 403,
            door == Door::Audience ? "this address may not read the captions here"
                                   : "this address may not use the web configuration");
        res.headers.set("Cache-Control", "no-store");
        return res;
    }
    const auto& fields = req.headers.fields();
    const auto hosts = std::count_if(fields.begin(), fields.end(), [](const auto& field) {
        return field.first.size() == 4 && ::strncasecmp(field.first.c_str(), "Host", 4) == 0;
    });
    // Two Host headers name no one host: neither is taken.
    if (hosts > 1 || !http::hostAllowed(req.header("Host"), m_hostNames))
        return sendText(req, 421,
            "this server answers only to its own names (an IP address, localhost or the machine's host "
            "name); a further name is given with --web-host NAME");
    // Browsers never compress what they send; a compressed body could unpack
    // to any size.
    const std::string coding = req.header("Content-Encoding");
    const bool body = req.headers.has("Transfer-Encoding")
        || (req.headers.has("Content-Length") && req.header("Content-Length") != "0");
    if (body && !coding.empty() && !http::equalsIgnoringCase(coding, "identity"))
        return sendText(req, 415, "request bodies are not taken compressed");
    return std::nullopt;
}

http::Response WebRoutes::route(const http::Request& req)
{
    http::Response res = answer(req);
    // What the operator sees is kept by no cache; the audience's pages may be.
    if (doorOf(req.path) == Door::Operator && !res.headers.has("Cache-Control"))
        res.headers.add("Cache-Control", "no-store");
    return res;
}

http::Response WebRoutes::answer(const http::Request& req)
{
    const bool get = req.method == "GET" || req.method == "HEAD";
    const std::string& path = req.path;
    if (path == "/")
        return get ? startSession(req) : sendText(req, 405);
    if (m_config.liveFrames && path == "/live")
        return get ? livePage(req) : sendText(req, 405);
    if (m_captions && CaptionRoutes::handles(path))
        return m_captions->route(req);
    if (m_config.liveFrames && path == "/live/stream")
        return get ? liveStream(req) : sendText(req, 405);
    if (m_config.destinationStatus && path == "/status") {
        if (!get)
            return sendText(req, 405);
        // How the caption destinations fare, for operators; it names no URL or key.
        http::Response res = send(req, 200, "{\"destinations\":" + m_config.destinationStatus() + "}", JsonType);
        res.headers.add("Cache-Control", "no-store");
        return res;
    }
    if (const std::string tag = sessionTag(path, ""); !tag.empty())
        return get ? showPage(req, tag) : sendText(req, 405);
    if (const std::string tag = sessionTag(path, "event"); !tag.empty())
        return req.method == "POST" ? handleEvent(req, tag) : sendText(req, 405);
    if (const std::string name = resourceName(path); !name.empty())
        return get ? resource(req, name) : sendText(req, 405);
    return sendText(req, 404);
}

} // namespace web
