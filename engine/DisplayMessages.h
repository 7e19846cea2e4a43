#pragma once

#include "engine/Canvas.h"

#include <cstdint>

namespace engine {

// Display-control messages posted to the caption window, numbered from WM_USER.
constexpr int WM_USER = 0x400;
constexpr int WM_FULLSCREEN = WM_USER + 0; // wParam: 0 top, 1 middle, 2 bottom
constexpr int WM_LETTERBOX = WM_USER + 3;
constexpr int WM_STARTUPINFO = WM_USER + 5;
constexpr int WM_FULLDESKTOP = WM_USER + 6;

// What the web pages may ask of the display from their worker threads: post a
// message to the caption window, and set the background window. A caller that
// does both sets the background first; the change is in effect before the
// message is handled.
class DisplayControl {
public:
    virtual ~DisplayControl() = default;
    virtual void postMessage(int message, std::intptr_t wParam, std::intptr_t lParam) = 0;
    virtual void setBackgroundWindow(Colour colour, bool shown) = 0;
};

} // namespace engine
