#pragma once

#include "web/WebConfig.h"
#include "web/feeds/CaptionRoutes.h"
#include "web/forms/SessionRegistry.h"
#include "web/http/HttpMessage.h"

#include <QString>

#include <atomic>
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

// What the server answers, as functions of the request alone: no socket, no
// thread, whatever library reads the requests. Called on the transport's worker
// threads at once; the registry takes care of one request per session at a time.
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
    http::Response answer(const http::Request& req);
    http::Response send(const http::Request& req, int status, std::string body, const char* contentType) const;
    http::Response sendJsonError(
        const http::Request& req, int status, const QString& message, bool ended = false) const;
    http::Response sendSessionEnded(const http::Request& req, bool asJson) const;
    http::Response sendBusy(const http::Request& req) const;

    SessionRegistry::Held acquire(const http::Request& req, const std::string& tag);
    http::Response startSession(const http::Request& req);
    http::Response showPage(const http::Request& req, const std::string& tag);
    http::Response handleEvent(const http::Request& req, const std::string& tag);
    http::Response livePage(const http::Request& req) const;
    http::Response liveStream(const http::Request& req);
    http::Response resource(const http::Request& req, const std::string& name) const;

    const WebServerConfig& m_config;
    const WebContext& m_context;
    SessionRegistry& m_sessions;
    std::vector<std::string> m_hostNames; // the configured ones and the machine's own
    std::shared_ptr<std::atomic<int>> m_liveViewers = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<CaptionRoutes> m_captions;
};

} // namespace web
