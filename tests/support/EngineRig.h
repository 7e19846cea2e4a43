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
};

} // namespace testing_support
