#pragma once

// The display engine with the doubles of EngineDoubles.h, its own settings and
// queue: what a test or benchmark of the engine sets up first.

#include "engine/DisplayEngine.h"
#include "tests/support/EngineDoubles.h"

namespace testing_support {

struct EngineRig {
    FakeHost host;
    FakeTimer timer;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    engine::DisplayEngine engine{host, timer, settings, queue};

    // The engine's defaults and its surfaces, as the caption window starts them.
    EngineRig& started()
    {
        engine.SetDefault();
        engine.InitSurfaces();
        return *this;
    }

    // A bare surface: Arial of the given size and lines, `text` on `back`, nothing
    // pending or queued; `width` 0 keeps the width the surfaces were laid out with.
    // What the rendering, stream and integrity tests draw on.
    EngineRig& surface(int width, int points, int lines, engine::Colour back, engine::Colour text = 0xFFFFFF)
    {
        queue.clear();
        settings.setCaptionFontName(QStringLiteral("Arial"));
        settings.setCaptionLines(lines);
        settings.setCaptionTextColor(text);
        settings.setCaptionBackColor(back);
        engine.InitSurfaces();
        engine.ScrollInImage.setHeight(0);
        engine.SetDisplay(QStringLiteral("Arial"), QString::number(points), QString::number(lines));
        if (width > 0) {
            engine.CaptionImage.setWidth(width);
            engine.ScrollInImage.setWidth(width);
        }
        queue.clear();
        return *this;
    }
};

} // namespace testing_support
