#pragma once

#include "DisplayMessages.h"

namespace web {

// The embedded web server: not yet built. Returns at once.
bool startWebServer(int port, engine::DisplayControl& display);
void stopWebServer();

} // namespace web
