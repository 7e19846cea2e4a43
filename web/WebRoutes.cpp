/*
 * Answers the web server's requests through a table of routes built once in the constructor. The
 * caller asks screen first, which hands back an answer only to refuse a request, then route, which
 * runs the first entry whose path matches; route does not call screen itself. Page, text and JSON
 * answers are built by send, and route passes each result through dressed, which adds the cache
 * and framing headers that depend on the door. The session handlers share the registry:
 * startSession adds a session, showPage builds its form on the first fetch, and handleEvent feeds
 * events to that form while holding the session's lock.
 */
#include "web/WebRoutes.h"

#include "engine/HeapMemory.h"

#include "web/Resources.h"
#include "web/feeds/EventStream.h"
#include "web/feeds/LiveView.h"
#include "web/forms/Html.h"
#include "web/forms/PageHtml.h"
#include "web/http/HttpHelpers.h"

#include <strings.h>

#include <algorithm>

namespace web {

namespace {

// send compares the whole of this text to decide on X-UA-Compatible, but only the "text/html"
// prefix for the security policy, so a page with another charset spelling would lose the first
// header and keep the second.
const char* const HtmlType = "text/html; charset=UTF-8";
const char* const JsonType = "application/json; charset=UTF-8";
const char* const TextType = "text/plain; charset=UTF-8";
// startSession sets the cookie under this name and acquire looks it up; both must use the same
// one.
const char* const CookieName = "IWSESSION";

// The operator's pages are framed by no one.
const char* const OperatorCsp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                                "img-src 'self' data:; frame-ancestors 'none'; form-action 'self'";
// The live view and the captions page may be framed; neither sends a form.
const HeaderPolicy LivePage{"default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                            "img-src 'self' data:; form-action 'none'",
    "no-store"};
// Unlike the live page's policy, this one has no 'unsafe-inline': styles have to stay in
// captions.css, as a style block in the page would be ignored. The "no-cache" lets a browser keep
// a copy but makes it ask again before using it.
const HeaderPolicy CaptionPage{"default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                               "connect-src 'self'; form-action 'none'; base-uri 'none'",
    "no-cache"};
// The audience's resources are kept an hour.
const HeaderPolicy AudienceResource{nullptr, "max-age=3600"};

// A route for one path exactly; its handler is given the path.
auto exactly(std::string path)
{
    // The comparison is exact, so "/live/" is not taken by the route for "/live".
    return [path = std::move(path)](const std::string& p) -> std::optional<std::string> {
        if (p == path)
            return p;
        return std::nullopt;
    };
}

// A route for every path under a folder; its handler is given the path.
auto under(std::string folder)
{
    // The folder has to end in a slash: "/captions/" takes "/captions/x", while "/captions" would
    // also take "/captionsx".
    return [folder = std::move(folder)](const std::string& p) -> std::optional<std::string> {
        if (p.rfind(folder, 0) == 0)
            return p;
        return std::nullopt;
    };
}

// A route for the paths a parser takes (a non-empty part).
auto parsed(std::function<std::string(const std::string&)> parse)
{
    // The handler gets what the parser returned, a tag or a resource name, instead of the path. An
    // empty result means no match, and the search goes on to the next route.
    return [parse = std::move(parse)](const std::string& p) -> std::optional<std::string> {
        std::string part = parse(p);
        if (part.empty())
            return std::nullopt;
        return part;
    };
}

std::string toUtf8(const QString& text)
{
    return text.toStdString();
}

// "captionLog":{"events":N,"bytes":B,"dropped":D}: the events kept for late
// readers, roughly what they take, and how many were let go to keep the bound.
std::string captionLogStatus(const engine::CaptionLog& log)
{
    // A bare member without enclosing braces: the /status handler joins it into its own object
    // after a comma.
    return "\"captionLog\":{\"events\":" + std::to_string(log.size()) + ",\"bytes\":" + std::to_string(log.bytes())
        + ",\"dropped\":" + std::to_string(log.dropped()) + "}";
}

} // namespace

// Takes "/s/", 16 lower-case hex digits, "/" and then exactly rest: 3 + 16 + 1 = 20 characters
// before it. With rest "event" the path must be 25 long. The size is tested first, so the reads at
// 19 and 20 stay within the string. Returns the tag, or empty for anything else.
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

// Takes one flat file name with a single dot: lower-case letters and digits before it, letters
// alone after it. "/res/logo1.svg" gives "logo1.svg"; "/res/a/b.js", "/res/.js", "/res/a.min.js"
// and "/res/a.mp3" give empty, so a new asset with such a name would not be reachable.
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

// True when either header speaks against the request. A client that sends neither passes here, and
// handleEvent still asks for the session's token.
bool crossSite(const http::Request& req)
{
    // "same-site" and "none" count as cross-site too; only "same-origin" passes.
    const std::string site = req.header("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin")
        return true;
    const std::string origin = req.header("Origin");
    return !origin.empty() && origin != (req.secure ? "https://" : "http://") + req.header("Host");
}

// The audience's paths are listed and everything else falls to the operator, so a new public path
// must be added here or it is screened as an operator's and sent with "no-store".
Door doorOf(const std::string& path)
{
    if (path == "/live" || path == "/live/stream" || path == "/res/live.js" || path == "/favicon.ico"
        || CaptionRoutes::handles(path))
        return Door::Audience;
    return Door::Operator;
}

// The route handlers and the captions' callback keep this object's address, so it must stay where
// it was built for as long as they can run.
WebRoutes::WebRoutes(const WebServerConfig& config, const WebContext& context, SessionRegistry& sessions)
    : m_config(config)
    , m_context(context)
    , m_sessions(sessions)
    , m_hostNames(config.hostNames)
{
    for (std::string& name : http::machineHostNames())
        m_hostNames.push_back(std::move(name));
    // Made before addRoutes, which takes the bare pointer into its handlers and adds no caption
    // routes when it is null.
    if (config.captionLog)
        m_captions = std::make_unique<CaptionRoutes>(
            *config.captionLog,
            [this](const http::Request& req, int status, std::string body, const char* type) {
                return send(req, status, std::move(body), type);
            },
            CaptionRoutes::Limits{config.maxCaptionReaders, config.captionTiming}, config.captionEventName);
    addRoutes();
}

// The order matters, because route stops at the first matching path: exact caption paths come
// before the catch-all for their folder. A feature that is not configured gets no routes, and its
// paths end in the general 404.
void WebRoutes::addRoutes()
{
    using Methods = Route::Methods;
    using Key = const std::string&;
    using Policy = const HeaderPolicy&;
    // Without a policy both its fields stay null: send then forbids framing, and dressed adds a
    // cache header only at an operator door.
    auto add = [this](Methods methods, auto match, auto handle, HeaderPolicy policy = {}) {
        m_routes.push_back(Route{methods, std::move(match), std::move(handle), policy});
    };
    add(Methods::Get, exactly("/"), [this](const http::Request& req, Key, Policy) { return startSession(req); });
    if (m_config.liveFrames)
        add(
            Methods::Get, exactly("/live"),
            [this](const http::Request& req, Key, Policy policy) {
                return send(req, 200, livePageHtml(), HtmlType, policy);
            },
            LivePage);
    if (CaptionRoutes* captions = m_captions.get()) {
        struct File {
            const char* path;
            const std::string& body;
            const char* type;
        };
        // Each handler keeps the address of the string that body refers to, not of the File, which
        // is gone after the loop. Those strings therefore have to live as long as the routes.
        for (const File& file :
            {File{"/captions", captions->html(), HtmlType}, File{"/captions/", captions->html(), HtmlType},
                File{"/captions/captions.js", captions->script(), "text/javascript; charset=UTF-8"},
                File{"/captions/captions.css", captions->style(), "text/css; charset=UTF-8"}})
            add(
                Methods::Get, exactly(file.path),
                [this, body = &file.body, type = file.type](
                    const http::Request& req, Key, Policy policy) { return send(req, 200, *body, type, policy); },
                CaptionPage);
        add(Methods::Get, exactly("/captions/stream"),
            [captions](const http::Request& req, Key, Policy) { return captions->stream(req); });
        for (const char* extension : {"txt", "vtt", "srt"})
            add(Methods::Get, exactly(std::string("/captions/transcript.") + extension),
                [captions, extension](
                    const http::Request& req, Key, Policy) { return captions->transcript(req, extension); });
        // Any other path of the captions' is theirs: not found, or a method they do not take.
        add(Methods::Get, under("/captions/"),
            [this](const http::Request& req, Key, Policy) { return sendText(req, 404); });
    }
    if (m_config.liveFrames)
        add(Methods::Get, exactly("/live/stream"),
            [this](const http::Request& req, Key, Policy) { return liveStream(req); });
    // How the caption destinations fare, for operators; it names no URL or key.
    // With it, what the kept caption events hold (they grow to their bound through
    // a long event), whether the operator doors ask for a password and the port
    // speaks HTTPS (never the password or the key), and what the heap has handed
    // out and holds: a growing memory is then told from a leak.
    add(Methods::Get, exactly("/status"), [this](const http::Request& req, Key, Policy) {
        // The object is opened here and closed in the final send; each part in between brings its
        // own leading comma. With no destinations and no log it starts
        // {"destinations":[],"operatorPassword":false.
        std::string body
            = "{\"destinations\":" + (m_config.destinationStatus ? m_config.destinationStatus() : std::string("[]"));
        if (const engine::CaptionLog* log = m_config.captionLog)
            body += "," + captionLogStatus(*log);
        body += std::string(",\"operatorPassword\":") + (m_config.security.password.empty() ? "false" : "true")
            + ",\"https\":" + (m_config.security.certificatePem.empty() ? "false" : "true");
        const engine::HeapUse heap = engine::heapUse();
        body += ",\"memory\":{\"heapInUse\":" + std::to_string(heap.inUse) + ",\"heapHeld\":" + std::to_string(heap.held)
            + "}";
        return send(req, 200, body + "}", JsonType);
    });
    // Browsers ask for an icon by themselves on every page, the audience's too: it
    // is answered at the audience's door, without a password, and the answer that
    // there is none may be kept.
    add(Methods::Get, exactly("/favicon.ico"), [this](const http::Request& req, Key, Policy) {
        http::Response res = sendText(req, 404);
        // dressed leaves a Cache-Control that is already there alone; the route's policy could not
        // do this, since it applies to status 200 only.
        res.headers.set("Cache-Control", "max-age=86400");
        return res;
    });
    // The page is at "/s/<tag>/" and its events go to "/s/<tag>/event". Since a path match settles
    // the route, a POST to the first or a GET of the second is answered 405.
    add(Methods::Get, parsed([](const std::string& p) { return sessionTag(p, ""); }),
        [this](const http::Request& req, Key tag, Policy) { return showPage(req, tag); });
    add(Methods::Post, parsed([](const std::string& p) { return sessionTag(p, "event"); }),
        [this](const http::Request& req, Key tag, Policy) { return handleEvent(req, tag); });
    add(
        Methods::Get, parsed(resourceName),
        [this](const http::Request& req, Key name, Policy) { return resource(req, name); }, AudienceResource);
}

// Compressed as the browser accepts, with the headers every answer carries.
// A framable answer's Content-Security-Policy is added with its cache header (see
// dressed).
http::Response WebRoutes::send(
    const http::Request& req, int status, std::string body, const char* contentType, const HeaderPolicy& policy) const
{
    // A policy with a framable Content-Security-Policy turns off both framing bans here,
    // X-Frame-Options and OperatorCsp; dressed then adds the policy's own for HTML.
    http::Response res;
    res.status = status;
    res.headers.add("Content-Type", contentType);
    res.headers.add("X-Content-Type-Options", "nosniff");
    if (!policy.framedCsp)
        res.headers.add("X-Frame-Options", "DENY");
    res.headers.add("Referrer-Policy", "same-origin");
    if (status == 200 && std::string_view(contentType) == HtmlType)
        res.headers.add("X-UA-Compatible", toUtf8(m_config.controller.IECompatibilityMode));
    if (!policy.framedCsp && std::string_view(contentType).rfind("text/html", 0) == 0)
        res.headers.add("Content-Security-Policy", OperatorCsp);
    // Sent even when the body goes out plain, so that a cache does not hand one browser's coding
    // to another that cannot read it.
    res.headers.add("Vary", "Accept-Encoding");
    if (!body.empty()) {
        const http::Coding coding = http::chooseCoding(req.header("Accept-Encoding"));
        std::string packed;
        // When compress fails, the plain body is still untouched and goes out without
        // Content-Encoding.
        if (coding != http::Coding::Identity
            && http::compress(body, coding, m_config.controller.Compression.Level, &packed)) {
            body = std::move(packed);
            res.headers.add("Content-Encoding", http::codingName(coding));
        }
    }
    res.body = std::move(body);
    return res;
}

// The body is one line: the status, its standard phrase, and after a colon the text if there is
// one.
http::Response WebRoutes::sendText(const http::Request& req, int status, const std::string& text) const
{
    std::string body = std::to_string(status) + " " + http::statusText(status);
    if (!text.empty())
        body += ": " + text;
    return send(req, status, body + "\n", TextType);
}

// The message is escaped before it is put between the quotes. The "ended" member is present only
// when true, which lets the page's script tell a finished session from a refused event.
http::Response WebRoutes::sendJsonError(const http::Request& req, int status, const QString& message, bool ended) const
{
    std::string body = "{\"error\":\"" + toUtf8(jsonEscape(message)) + "\"";
    if (ended)
        body += ",\"ended\":true";
    body += "}";
    return send(req, status, std::move(body), JsonType);
}

// One answer for a session that timed out, an unknown tag and a cookie that does not fit, so the
// reply does not tell which it was. Events get it as JSON, page fetches as a page.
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

// The result holds the session's lock until it is destroyed, so a handler that keeps it to its end
// serves one request of that session at a time. All cookies of the name are tried, as a browser
// may send several.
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
    // Called before the test for null, so the check has to cope with a browser that was not
    // detected.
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
    // Both are copied out first, because add takes over the pointer and app must not be used after
    // that.
    const std::string tag = app->tag();
    const std::string id = app->id();
    // The kept pages are for those who may operate: the allowed addresses, or
    // whoever gave the password.
    const bool privileged = req.authenticated || !m_config.mayOperate || m_config.mayOperate(req.peer);
    if (!m_sessions.add(std::move(app), req.peer, privileged))
        return sendBusy(req);
    http::Response res = send(req, 303, std::string(), TextType);
    res.headers.add("Location", "/s/" + tag + "/");
    // The path ties the cookie to this one session, so several sessions in one browser each send
    // their own id and do not overwrite each other's.
    res.headers.add(
        "Set-Cookie", std::string(CookieName) + "=" + id + "; Path=/s/" + tag + "/; HttpOnly; SameSite=Strict");
    return res;
}

// The first fetch builds the form; later ones, such as a reload, render the same form in its
// present state.
http::Response WebRoutes::showPage(const http::Request& req, const std::string& tag)
{
    const SessionRegistry::Held app = acquire(req, tag);
    if (!app)
        return sendSessionEnded(req, false);
    if (!app->Form) {
        // The place is taken before the costly form is built, and needs the session's lock, which
        // app holds. A refusal has two causes, told apart by the ended flag: the session went
        // meanwhile, or too many pages are held.
        if (!m_sessions.reservePage(*app.app))
            return app->ended ? sendSessionEnded(req, false) : sendBusy(req);
        app->Form = m_config.controller.MainForm(*app.app);
    }
    return send(req, 200, formPage(*app.app, m_config.controller, m_config.liveFrames != nullptr), HtmlType);
}

// The checks that need no session come first, so a cross-site or unparsable request neither waits
// for the session's lock nor counts as use that keeps it alive.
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
    // A session whose page was never built has no form to take the event, and is answered like one
    // that has ended.
    if (!app || !app->Form)
        return sendSessionEnded(req, true);
    if (!http::sameSecret(req.header("X-IW-Token"), app->token()))
        return sendJsonError(req, 403, QStringLiteral("Event without this page's token refused"));

    EventRequest event;
    bool haveControl = false;
    bool haveEvent = false;
    std::optional<quint32> shown; // the answer the page shows; none: answer with the whole page
    // Each of gen, ctl and ev may come once: a second one fails its own branch, falls through to
    // the last and is refused, as is any unknown name. The v. fields may repeat and keep their
    // order. The event is only dispatched once all fields have passed, so a malformed one changes
    // nothing.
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
            // The two characters of "v." are cut off: "v.Name=x" becomes the pair Name and x.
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
    // Only what changed since the answer the page shows is rendered; without a gen field, 0 is
    // passed in its place. The session's lock is still held, so no other event comes between
    // dispatch and rendering.
    return send(req, 200, eventAnswer(app->Form->renderChanges(shown.value_or(0)), outcome.alert), JsonType);
}

// The counter is shared with each LiveStream, whose destructor takes one off, so a viewer's place
// must be counted before its stream is made. The frames pointer is used without a test because the
// route exists only when it is set.
http::Response WebRoutes::liveStream(const http::Request& req)
{
    return eventStream(
        *m_liveViewers, m_config.maxLiveViewers, "text/event-stream",
        [&] { return sendText(req, 503, "too many live viewers; try again later"); },
        [&] { return std::make_shared<LiveStream>(*m_config.liveFrames, m_liveViewers); });
}

// The audience's resources are kept (the route's policy); the operator's, as
// everything at an operator door, are not.
http::Response WebRoutes::resource(const http::Request& req, const std::string& name) const
{
    // Assets not marked as served, such as captions.html, are not found here even though they are
    // compiled in.
    const Resource* resource = findResource(name);
    if (!resource)
        return send(req, 404, "Not found\n", TextType);
    return send(req, 200, resource->data, resource->contentType);
}

// Checks the address, then the host name, then the body's coding, and stops at the first refusal.
// An empty result means the request may go on to route.
std::optional<http::Response> WebRoutes::screen(const http::Request& req) const
{
    const Door door = doorOf(req.path);
    if (m_config.peerAllowed && !m_config.peerAllowed(req.peer, door)) {
        http::Response res = sendText(req, 403,
            door == Door::Audience ? "this address may not read the captions here"
                                   : "this address may not use the web configuration");
        // Set here because this answer does not come from route, where dressed would add it.
        res.headers.set("Cache-Control", "no-store");
        return res;
    }
    const auto& fields = req.headers.fields();
    // The length is compared first, so the four characters looked at are the whole field name, in
    // any case.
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
    // A Content-Encoding on a request without a body is let through: with "Content-Length: 0" and
    // gzip it passes, with "Content-Length: 120" it gets 415.
    const bool body = req.headers.has("Transfer-Encoding")
        || (req.headers.has("Content-Length") && req.header("Content-Length") != "0");
    if (body && !coding.empty() && !http::equalsIgnoringCase(coding, "identity"))
        return sendText(req, 415, "request bodies are not taken compressed");
    return std::nullopt;
}

http::Response WebRoutes::dressed(http::Response res, Door door, const HeaderPolicy& policy)
{
    // What the operator sees is kept by no cache; the audience's pages may be.
    if (!res.headers.has("Cache-Control")) {
        // The door outweighs the route's policy: live.js and logo1.svg share the one-hour policy,
        // but only live.js, at the audience's door, gets it. An audience answer other than 200
        // gets no cache header here, so an error is not kept for the hour.
        if (door == Door::Operator)
            res.headers.add("Cache-Control", "no-store");
        else if (policy.cache && res.status == 200)
            res.headers.add("Cache-Control", policy.cache);
    }
    // Scripts and styles sent under a framable policy get no Content-Security-Policy, as it
    // governs pages.
    if (policy.framedCsp && res.headers.get("Content-Type").rfind("text/html", 0) == 0)
        res.headers.add("Content-Security-Policy", policy.framedCsp);
    return res;
}

// The first route whose path matches decides alone, even when the method is wrong. A second route
// for the same path with the other method would never be reached.
http::Response WebRoutes::route(const http::Request& req)
{
    const Door door = doorOf(req.path);
    for (const Route& route : m_routes) {
        const std::optional<std::string> key = route.match(req.path);
        if (!key)
            continue;
        // HEAD runs the same handler as GET, with all its effects: on "/" it starts a session too.
        const bool taken
            = route.methods == Route::Methods::Get ? req.method == "GET" || req.method == "HEAD" : req.method == "POST";
        if (!taken)
            return dressed(sendText(req, 405), door, {});
        return dressed(route.handle(req, *key, route.policy), door, route.policy);
    }
    return dressed(sendText(req, 404), door, {});
}

} // namespace web
