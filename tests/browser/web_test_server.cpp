// Serves the forms test page (or the configuration page) on a free loopback
// port for the browser tests:
// prints "PORT <n>", then one line per display request, and runs until its
// standard input closes.
#include "engine/DisplaySettings.h"
#include "web/WebServer.h"
#include "web/forms/TestForm.h"
#include "web/forms/webmain.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace {

class PrintingDisplay : public engine::DisplayControl {
public:
    explicit PrintingDisplay(const engine::TDisplaySettings& settings)
        : m_settings(settings)
    {
    }
    void requestLayout(engine::DisplayMode mode) override
    {
        std::lock_guard lock(m_mutex);
        std::printf("layout %s lines=%d font=%s\n", qPrintable(engine::modeName(mode)), m_settings.CaptionLines(),
            m_settings.CaptionFontName().toUtf8().constData());
        std::fflush(stdout);
    }
    void setBackgroundWindow(engine::Colour colour, bool shown) override
    {
        std::lock_guard lock(m_mutex);
        std::printf("background %u %s\n", unsigned(colour), shown ? "shown" : "hidden");
        std::fflush(stdout);
    }

private:
    const engine::TDisplaySettings& m_settings;
    std::mutex m_mutex;
};

} // namespace

int main(int argc, char** argv)
{
    // --config-page FONTLIST: the configuration page, its font names from that file.
    const bool configPage = argc > 2 && std::string(argv[1]) == "--config-page";
    engine::TDisplaySettings settings;
    PrintingDisplay display(settings);
    web::WebContext context;
    context.display = &display;
    context.settings = &settings;
    if (configPage)
        context.fontListPath = QString::fromLocal8Bit(argv[2]);
    web::WebServerConfig config;
    config.host = "127.0.0.1";
    config.controller.Port = 0;
    config.controller.MainForm = [configPage](web::TIWApplication& app) -> std::unique_ptr<web::TIWAppForm> {
        if (configPage)
            return std::make_unique<web::TWebForm>(app);
        return std::make_unique<web::TTestForm>(app);
    };
    web::WebServer server(std::move(config), context);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        return 1;
    }
    std::printf("PORT %d\n", server.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) { }
    server.stop();
    return 0;
}
