#pragma once

#include "AnimationTimer.h"
#include "DisplayHost.h"

#include <vector>

namespace testing_support {

// A timer that only records what the engine asks of it.
class FakeTimer : public engine::AnimationTimer {
public:
    int interval() const override { return m_interval; }
    void setInterval(int ms) override { m_interval = ms; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool on) override { m_enabled = on; }

    int m_interval = 100;
    bool m_enabled = false;
};

// A caption window stand-in with a settable size that counts what it was asked.
class FakeHost : public engine::DisplayHost {
public:
    void bringToFront() override { ++fronts; }
    int windowWidth() const override { return width; }
    int windowHeight() const override { return height; }
    void captionImageChanged() override { ++changes; }
    void setStayOnTop() override { stayOnTop = true; }
    void setCaptionTop(int top) override { captionTop = top; }
    void setAutoSize(bool on) override { autoSize = on; }

    int width = 1920;
    int height = 1080;
    int fronts = 0;
    int changes = 0;
    int captionTop = -1;
    bool stayOnTop = false;
    bool autoSize = false;
};

} // namespace testing_support
