/*
 * Stands in for the engine's timer and window so that a test can drive the engine without an event
 * loop or a screen. Setters store their value in public fields, and the getters read the same
 * fields, so the engine gets back what it set and a test can prepare or check it directly. No tick
 * ever comes from the timer: the test calls the engine's scrolling step itself. Nothing clears the
 * counters or the call list between steps, so a test that checks one step empties them first.
 */
#pragma once

#include "engine/AnimationTimer.h"
#include "engine/DisplayHost.h"

#include <QString>

#include <optional>
#include <vector>

namespace testing_support {

// A timer that only records what the engine asks of it.
class FakeTimer : public engine::AnimationTimer {
public:
    int interval() const override { return m_interval; }
    void setInterval(int ms) override { m_interval = ms; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool on) override
    {
        // Enabling also ends a park, while disabling leaves the parked mark as it was.
        m_enabled = on;
        if (on)
            m_parked = false;
    }
    // Parking leaves m_enabled alone, so enabled() can still be true while the timer is parked.
    void park() override { m_parked = true; }
    void wake() override { m_parked = false; }

    int m_interval = 100;
    bool m_enabled = false;
    bool m_parked = false;
};

// A caption window stand-in with a settable size that counts what it was asked.
// The window operations of the display modes are also written to `calls`, in order.
class FakeHost : public engine::DisplayHost {
public:
    // Counted only, with no entry in `calls`, like captionImageChanged(), so neither disturbs a
    // comparison of the window operations in order.
    void bringToFront() override { ++fronts; }
    int windowWidth() const override { return width; }
    int windowHeight() const override { return height; }
    void captionImageChanged() override { ++changes; }
    // Where no room is given the window follows the caption surface, as in letterbox.
    int captionRoom(int captionHeight) const override { return room.value_or(captionHeight); }
    void captionSurfaceResized() override { calls.push_back(QStringLiteral("place captions")); }
    void setStayOnTop() override
    {
        stayOnTop = true;
        calls.push_back(QStringLiteral("stayOnTop"));
    }
    void setCaptionTop(int top) override
    {
        captionTop = top;
        calls.push_back(QStringLiteral("captionTop %1").arg(top));
    }
    void setAutoSize(bool on) override
    {
        autoSize = on;
        calls.push_back(QStringLiteral("autoSize %1").arg(on ? "on" : "off"));
    }
    void setCaptionLeft(int left) override
    {
        captionLeft = left;
        calls.push_back(QStringLiteral("captionLeft %1").arg(left));
    }
    void setBorderStyle(engine::BorderStyle style) override
    {
        border = style;
        calls.push_back(
            style == engine::BorderStyle::None ? QStringLiteral("border none") : QStringLiteral("border sizeable"));
    }
    void setWindowColour(engine::Colour colour) override
    {
        windowColour = colour;
        // Six hex digits, zero-padded and in lower case: 0xFF is written as "colour 0000ff".
        calls.push_back(QStringLiteral("colour %1").arg(colour, 6, 16, QChar(u'0')));
    }
    // Maximised takes the size of `screen`, the monitor the window is on.
    void setWindowState(engine::WindowState state) override
    {
        windowState = state;
        // Only the size changes, without "width" or "height" entries in `calls`; left and top
        // stay. Going back to Normal keeps the maximised size until the engine sets another.
        if (state == engine::WindowState::Maximised) {
            width = screen.width();
            height = screen.height();
        }
        calls.push_back(state == engine::WindowState::Normal ? QStringLiteral("normal") : QStringLiteral("maximised"));
    }
    void setWindowLeft(int value) override
    {
        left = value;
        calls.push_back(QStringLiteral("left %1").arg(value));
    }
    void setWindowTop(int value) override
    {
        top = value;
        calls.push_back(QStringLiteral("top %1").arg(value));
    }
    void setWindowWidth(int value) override
    {
        width = value;
        calls.push_back(QStringLiteral("width %1").arg(value));
    }
    void setWindowHeight(int value) override
    {
        height = value;
        calls.push_back(QStringLiteral("height %1").arg(value));
    }
    void repaintNow() override { calls.push_back(QStringLiteral("repaint")); }
    std::vector<engine::Rect> monitors() const override { return monitorRects; }

    int width = 1920;
    int height = 1080;
    std::optional<int> room;
    int left = 0;
    int top = 0;
    int fronts = 0;
    int changes = 0;
    // -1 tells a position never set from one set to 0.
    int captionTop = -1;
    int captionLeft = -1;
    bool stayOnTop = false;
    bool autoSize = false;
    engine::BorderStyle border = engine::BorderStyle::None;
    engine::Colour windowColour = 0;
    engine::WindowState windowState = engine::WindowState::Normal;
    engine::Rect screen{0, 0, 1920, 1080};
    // Copied from `screen` at construction, so `screen` must be declared first, and a test that
    // changes `screen` later must change this list too.
    std::vector<engine::Rect> monitorRects{screen};
    std::vector<QString> calls;
};

} // namespace testing_support
