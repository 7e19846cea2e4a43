#pragma once

#include "engine/Canvas.h"
#include "engine/DisplayEngine.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace engine {

// Where one window spanning all monitors goes.
struct DesktopBounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DesktopBounds&) const = default;
};

// Starting from 0, 0, 0, 0: the least left, the greatest top (not the least),
// the widths summed and the greatest height. Monitors above or below one another
// are thus not stacked: the window is as wide as all of them side by side.
DesktopBounds fullDesktopBounds(const std::vector<Rect>& monitors);

// The screens a window system lists, less any that merely spans others: X11
// (RandR) can list the whole desktop as a monitor of its own beside the monitors
// it is made of. A screen is dropped only when it is exactly the bounding box of
// two or more other listed screens; a monitor that merely contains a smaller one
// (a mirrored pair of different resolutions) stays, and so do two monitors showing
// the same area.
std::vector<Rect> physicalMonitors(const std::vector<Rect>& screens);

// What a run of the fitting loop tried.
struct FitResult {
    int firstSize = 0;
    int finalSize = 0;
    int sizesTried = 0;
};

// The display modes of the caption window, over its engine and host. Each handler
// reads the display settings when it runs: the sender stores them before posting.
class DisplayModes {
public:
    // The fitting loop stops shrinking here when nothing fits.
    static constexpr int SmallestFontSize = 1;

    explicit DisplayModes(DisplayEngine& engine);

    // Maximised, captions at the top (0), middle (1) or bottom (2); any other
    // position keeps the captions' top where it was.
    void WMFullScreen(std::intptr_t wParam);
    // A plain window the size of the caption surface, at the stored font size.
    void WMLetterbox();
    // One window across all monitors, captions in the middle.
    void WMFullDesktop();

    // Starts at GetFontHeight of the window width and goes down one point at a time,
    // one SetDisplay (and so one settings line) per size, until the caption surface
    // is no wider than the window; then centres it horizontally.
    FitResult FitToWindow();

    // The captions' top in full-screen mode for a position of 0 (top), 1 (middle)
    // or 2 (bottom); none for any other position. Halvings truncate.
    static std::optional<int> fullScreenCaptionTop(std::intptr_t position, int windowHeight, int imageHeight);

private:
    void setDisplayAt(int size);

    DisplayEngine& m_engine;
};

} // namespace engine
