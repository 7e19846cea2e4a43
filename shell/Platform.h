#pragma once

#include <QString>

namespace shell {

// Chooses the Qt platform before the application object exists: offscreen when
// asked or when no display can be opened, X11 (through XWayland) on a Wayland
// desktop, where clients can neither place their windows nor keep them on top.
void choosePlatform(bool headless);
// After the application object exists: whether the program runs without a screen.
bool isHeadless();

// The X11 window role of the program's message boxes: the captions of any copy of
// the program stay below a window of this role (FrontWatch), so that a copy that
// cannot start is seen over another copy's full-screen captions.
inline constexpr const char* MessageWindowRole = "tessival-message";

// Modal message boxes. Headless, nobody can answer them: the text goes to
// standard error and the box counts as dismissed (a question as Yes).
void showMessage(const QString& text);
// One line on standard error naming a port that cannot be opened and why.
void reportPortFailure(const QString& kind, int port, const QString& error);
bool askYesNo(const QString& question);

// Ends the event loop after the messages already waiting, also when it has not
// started yet.
void requestQuit(int exitCode = 0);

} // namespace shell
