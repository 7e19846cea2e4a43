#pragma once

#include "web/WebServer.h"

#include <QStringList>

#include <memory>
#include <string>

namespace shell {

// The launcher's log file: $XDG_STATE_HOME/tessival/webserver.log, or
// ~/.local/state/tessival/webserver.log.
std::string webLogPath();
// Writes "Error: <message>" to standard error and to the log file.
void logServerError(const std::string& message);

// The installed font families as the configuration page offers them; empty
// without a GUI application. Call on the main thread.
QStringList installedFontFamilies();

// The program's web server, opening TWebForm in every new session.
// A failure to start is written as "Error: <reason>" to standard error and to
// the log file and gives null; the program runs on without it.
std::unique_ptr<web::WebServer> startWebServer(web::WebServerConfig config, web::WebContext context);

} // namespace shell
