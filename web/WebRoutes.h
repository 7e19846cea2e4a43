#pragma once

#include "web/WebConfig.h"
#include "web/feeds/CaptionRoutes.h"
#include "web/forms/SessionRegistry.h"
#include "web/http/HttpMessage.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// "/s/<16 hex>/" + rest: the session tag, when the path has that form.
std::string sessionTag(const std::string& path, std::string_view rest);
// "/res/<name>.<ext>" with lower-case letters and digits: the name.
std::string resourceName(const std::string& path);
// A request from another site, or one that a page of ours did not make.
bool crossSite(const http::Request& req);
// Which kind of door a path is.
Door doorOf(const std::string& path);

// How the answers of a route are dressed; applied in one place (WebRoutes::route).
struct HeaderPolicy {
    // Read-only, so it may be framed (a venue's own page, a video mixer's overlay):
    // no X-Frame-Options, and its HTML carries this Content-Security-Policy in place
    // of the operator's (which forbids every frame). Null: framed by no one.
    const char* framedCsp = nullptr;
    // The Cache-Control of a 200 answer at the audience's door that sets none. At
    // the operator's door every answer that sets none is no-store.
    const char* cache = nullptr;
};

// What the server answers, as functions of the request alone: no socket, no
// thread, whatever library reads the requests. Called on the transport's worker
// threads at once; the registry takes care of one request per session at a time.
//
// The routes are a table, tried in order: the methods a route takes, the paths it
// takes (with the part its handler is given: the path, a session's tag, a
// resource's name), its handler and its header policy. A method a route does not
// take is answered 405, a path no route takes 404.
class WebRoutes {
public:
    WebRoutes(const WebServerConfig& config, const WebContext& context, SessionRegistry& sessions);

    // Looked at before a request's body is read: who asks, under which name, and
    // whether the body could be read at all. An answer ends the request.
    std::optional<http::Response> screen(const http::Request& req) const;
    // The answer to a complete request.
    http::Response route(const http::Request& req);
    // The captions as text at /captions, when the program keeps them; else null.
    CaptionRoutes* captions() { return m_captions.get(); }
    // A plain "<status> <reason>[: text]" answer, also for what the transport refuses.
    http::Response sendText(const http::Request& req, int status, const std::string& text = {}) const;

private:
    struct Route {
        enum class Methods { Get, Post }; // Get: GET and HEAD
        Methods methods;
        // The part of the path the handler is given when the route takes the path.
        std::function<std::optional<std::string>(const std::string& path)> match;
        std::function<http::Response(const http::Request&, const std::string& key, const HeaderPolicy&)> handle;
        HeaderPolicy policy;
    };
    void addRoutes();
    // The cache and framing headers of the policy, by the door.
    static http::Response dressed(http::Response res, Door door, const HeaderPolicy& policy);
    http::Response send(const http::Request& req, int status, std::string body, const char* contentType,
        const HeaderPolicy& policy = {}) const;
    http::Response sendJsonError(
        const http::Request& req, int status, const QString& message, bool ended = false) const;
    http::Response sendSessionEnded(const http::Request& req, bool asJson) const;
    http::Response sendBusy(const http::Request& req) const;

    SessionRegistry::Held acquire(const http::Request& req, const std::string& tag);
    http::Response startSession(const http::Request& req);
    http::Response showPage(const http::Request& req, const std::string& tag);
    http::Response handleEvent(const http::Request& req, const std::string& tag);
    http::Response liveStream(const http::Request& req);
    http::Response resource(const http::Request& req, const std::string& name) const;

    const WebServerConfig& m_config;
    const WebContext& m_context;
    SessionRegistry& m_sessions;
    std::vector<std::string> m_hostNames; // the configured ones and the machine's own
    std::shared_ptr<std::atomic<int>> m_liveViewers = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<CaptionRoutes> m_captions;
    std::vector<Route> m_routes;
};

} // namespace web
