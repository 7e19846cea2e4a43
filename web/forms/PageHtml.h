#pragma once

#include "web/forms/ServerController.h"
#include "web/forms/Session.h"

#include <QString>

#include <optional>
#include <string>

namespace web {

// A page with a heading and one paragraph (session ended, busy, unknown browser);
// with startLink, a link to start a new session.
std::string messagePage(const QString& title, const QString& heading, const QString& text, bool startLink);

// A session's whole page: its form's controls, the script that posts their
// events, and with liveLink a link to the live view.
std::string formPage(const TIWApplication& app, const TIWServerController& controller, bool liveLink);

// The number of the answer an event says its page shows: decimal, 1 to
// 4294967295; nothing when it is not one.
std::optional<quint32> generationOf(const std::string& text);

// An event's answer as JSON: {"gen":N,"html":"..."} with the whole inside of the
// page, or {"gen":N,"parts":[{"id":"...","html":"..."},...]} with the changed
// controls; "alert" with a handler's message.
std::string eventAnswer(const FormAnswer& answer, const QString& alert);

} // namespace web
