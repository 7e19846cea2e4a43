#pragma once

#include "ServerController.h"
#include "Session.h"

#include <QString>

#include <string>

namespace web {

// A page with a heading and one paragraph (session ended, busy, unknown browser);
// with startLink, a link to start a new session.
std::string messagePage(const QString& title, const QString& heading, const QString& text, bool startLink);

// A session's whole page: its form's controls, the script that posts their
// events, and with liveLink a link to the live view.
std::string formPage(const TIWApplication& app, const TIWServerController& controller, bool liveLink);

} // namespace web
