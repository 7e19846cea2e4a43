#include "WebServer.h"

namespace web {

bool startWebServer(int, engine::DisplayControl&)
{
    return true;
}

void stopWebServer()
{
}

} // namespace web
