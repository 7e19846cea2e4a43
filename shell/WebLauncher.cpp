/*
 * Starts the program's web server with its page form attached, and records a failed start on
 * standard error and in a log file whose folder is made on demand.
 */
#include "shell/WebLauncher.h"

#include "engine/Report.h"

#include "web/forms/FontList.h"
#include "web/forms/webmain.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace shell {

std::string webLogPath()
{
    std::string base;
    // A relative XDG_STATE_HOME is passed over. An unset or empty HOME leads to /tmp, so there is
    // a path in every case.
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
    // Reported before the log is touched, so the message gets out even when the log cannot be
    // opened.
    engine::report(QString::fromStdString(line));
    const std::filesystem::path path(webLogPath());
    std::error_code ignored;
    // A failure here needs no handling of its own: the log then fails to open and the function
    // returns.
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
    // The font database needs the GUI application to exist.
    if (!QGuiApplication::instance())
        return {};
    return web::fontFamilyNames(QFontDatabase::families());
}

std::unique_ptr<web::WebServer> startWebServer(web::WebServerConfig config, web::WebContext context)
{
    // Set before the configuration is moved into the server; it replaces any form factory the
    // caller put there.
    config.controller.MainForm = [](web::TIWApplication& app) -> std::unique_ptr<web::TIWAppForm> {
        return std::make_unique<web::TWebForm>(app);
    };
    auto server = std::make_unique<web::WebServer>(std::move(config), std::move(context));
    std::string error;
    if (!server->start(&error)) {
        logServerError(error);
        return nullptr;
    }
    return server;
}

} // namespace shell
