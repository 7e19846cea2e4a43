// libFuzzer target: arbitrary bytes as one caption string, interpreted into the
// hidden surface and then scrolled a few ticks, as a station's text would be.
#include "FuzzSupport.h"
#include "engine/DisplayEngine.h"
#include "tests/support/EngineDoubles.h"

#include <cstdint>

namespace {

struct World {
    testing_support::FakeHost host;
    testing_support::FakeTimer timer;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    engine::DisplayEngine display{host, timer, settings, queue};
    int width = 0;
    int captionHeight = 0;
};

World* world = nullptr;

} // namespace

using fuzz_support::check;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz_support::startOffscreenApplication(argc, argv);
    world = new World;
    auto& d = world->display;
    d.SetDefault();
    d.InitSurfaces();
    // A small display (8 points, one line) keeps every execution cheap; the code
    // paths are those of any size.
    world->settings.setCaptionLines(1);
    d.ScrollInImage.setHeight(0);
    d.SetDisplay(QStringLiteral("Arial"), QStringLiteral("8"), QStringLiteral("1"));
    world->queue.clear();
    // Narrow surfaces: most lines run past the right edge, where glyphs are only
    // measured, which exercises the left moves of over-long justified lines.
    d.CaptionImage.setWidth(64);
    d.ScrollInImage.setWidth(64);
    world->width = d.ScrollInImage.width();
    world->captionHeight = d.CaptionImage.height();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    auto& d = world->display;
    d.ScrollInImage.setHeight(0);
    d.DisplayCOMString(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    check(d.ScrollInImage.height() >= 0 && d.ScrollInImage.height() <= d.maxPendingRows());
    check(d.ScrollInImage.width() == world->width);
    check(d.CaptionImage.width() == world->width && d.CaptionImage.height() == world->captionHeight);
    check(world->timer.enabled());
    check(world->timer.interval() >= 1 && world->timer.interval() <= 50);

    // The rest of the string follows as its rows scroll into view; no row skips the screen.
    for (int tick = 0; tick < 200 && (d.entryInProgress() || d.ScrollInImage.height() > 0); ++tick) {
        const std::int64_t before = d.rowsMovedIntoView();
        d.ScrollCaptionUp();
        check(d.rowsMovedIntoView() - before <= world->captionHeight);
        check(d.ScrollInImage.height() >= 0 && d.ScrollInImage.height() <= d.maxPendingRows());
    }
    return 0;
}
