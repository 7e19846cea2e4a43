// Cost of one scroll tick and of interpreting and rendering one caption line,
// at the sizes a full-HD and a 4K display use.
#include "engine/CaptionFeed.h"
#include "engine/DisplayEngine.h"
#include "tests/support/EngineDoubles.h"

#include <benchmark/benchmark.h>

#include <optional>

namespace {

struct Display {
    testing_support::FakeHost host;
    testing_support::FakeTimer timer;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    engine::DisplayEngine engine{host, timer, settings, queue};

    // Arial at the size, white on black, three lines, surfaces of the given width.
    Display(int size, int width)
    {
        settings.setCaptionFontName(QStringLiteral("Arial"));
        settings.setCaptionFontSize(size);
        settings.setCaptionLines(3);
        settings.setCaptionTextColor(0xFFFFFF);
        settings.setCaptionBackColor(0);
        engine.InitSurfaces();
        engine.ScrollInImage.setHeight(0);
        engine.SetDisplay(QStringLiteral("Arial"), QString::number(size), QStringLiteral("3"));
        queue.clear();
        engine.CaptionImage.setWidth(width);
        engine.ScrollInImage.setWidth(width);
    }

    int bandHeight() const { return engine.ScrollInImage.textHeight(QStringLiteral("yH")); }
};

const QByteArray FortyCharacters = "The quick brown fox jumps over the lazy\r"; // 39 letters and the CR

void ScrollTick(benchmark::State& state)
{
    Display display(70, int(state.range(0)));
    auto& engine = display.engine;
    const int band = display.bandHeight();
    engine.ScrollInImage.setHeight(band);
    for (auto _ : state) {
        engine.ScrollCaptionUp();
        if (engine.ScrollInImage.height() == 0)
            engine.ScrollInImage.setHeight(band); // a new band is pending again
    }
    state.counters["caption_rows"] = engine.CaptionImage.height();
    state.counters["pending_rows"] = band;
}
BENCHMARK(ScrollTick)->Arg(1920)->Arg(3840)->Unit(benchmark::kMicrosecond);

// Second argument 1: every line drawn is also offered as a caption event to a feed
// that fills the caption log, as in the program.
void InterpretLine(benchmark::State& state)
{
    Display display(70, 1920);
    auto& engine = display.engine;
    engine::CaptionLog log;
    std::optional<engine::CaptionFeed> feed;
    if (state.range(1) == 1) {
        feed.emplace(log);
        engine.setCaptionFeed(&*feed);
    }
    const QByteArray text = state.range(0) == 0 ? FortyCharacters : "\x0bY" + FortyCharacters;
    for (auto _ : state) {
        engine.ScrollInImage.setHeight(0);
        engine.DisplayCOMString(text);
    }
    engine.setCaptionFeed(nullptr);
    state.SetLabel(std::string(state.range(0) == 0 ? "left" : "centred") + (feed ? ", offered to the feed" : ""));
    if (feed)
        state.counters["refused"] = double(feed->overflowed());
}
BENCHMARK(InterpretLine)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Unit(benchmark::kMicrosecond);

void InterpretLineWithNoteAndItalics(benchmark::State& state)
{
    Display display(70, 1920);
    auto& engine = display.engine;
    const QByteArray text = "^ The quick \x0bI1brown fox\x0bI0 jumps over ^\r";
    for (auto _ : state) {
        engine.ScrollInImage.setHeight(0);
        engine.DisplayCOMString(text);
    }
}
BENCHMARK(InterpretLineWithNoteAndItalics)->Unit(benchmark::kMicrosecond);

} // namespace
