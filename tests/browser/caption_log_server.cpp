// Serves /captions over a caption log that its standard input fills, on a free
// loopback port, for the browser tests of what the display's own engine does not
// make on demand: prints "PORT <n>", then logs one event per input line
//   line TEXT | interim TEXT | gap N | clear
// (an empty interim clears the line being written), prints "logged" after each, and
// runs until its standard input closes.
#include "engine/CaptionText.h"
#include "web/WebServer.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

engine::CaptionEvent eventOf(const std::string& command)
{
    const std::size_t space = command.find(' ');
    const std::string word = command.substr(0, space);
    const QString rest = space == std::string::npos ? QString() : QString::fromStdString(command.substr(space + 1));
    if (word == "gap")
        return engine::captionGap(rest.toLongLong());
    if (word == "clear")
        return engine::captionClear();
    engine::CaptionEvent event = engine::captionLine(rest, u'L');
    if (word == "interim")
        event.kind = engine::CaptionEventKind::Interim;
    return event;
}

} // namespace

int main()
{
    engine::CaptionLog log;
    web::WebServerConfig config;
    config.host = "127.0.0.1";
    config.controller.Port = 0;
    config.captionLog = &log;
    web::WebServer server(std::move(config), web::WebContext());
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "Error: %s\n", error.c_str());
        return 1;
    }
    std::printf("PORT %d\n", server.port());
    std::fflush(stdout);
    std::string command;
    while (std::getline(std::cin, command)) {
        log.append(eventOf(command));
        std::printf("logged\n");
        std::fflush(stdout);
    }
    server.stop();
    return 0;
}
