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

// With the live line on, a drawn line is first cut into pieces that fit the width.
void InterpretLineLiveLine(benchmark::State& state)
{
    Display display(70, 1920);
    auto& engine = display.engine;
    engine.setLiveLine(true);
    for (auto _ : state) {
        engine.ScrollInImage.setHeight(0);
        engine.DisplayCOMString(FortyCharacters);
    }
    state.SetLabel("left, live line on");
}
BENCHMARK(InterpretLineLiveLine)->Unit(benchmark::kMicrosecond);

// What each TCP chunk costs with the live line on, once its band is in view: the
// line so far decoded from its start, offered as an interim line and its band
// redrawn where it stands, in the tick after the chunk.
void LiveLineWord(benchmark::State& state)
{
    Display display(70, 1920);
    auto& engine = display.engine;
    engine.setLiveLine(true);
    engine.lineSoFar("The quick");
    while (!engine.idle())
        engine.ScrollCaptionUp();
    const QByteArray shorter = FortyCharacters.left(34), longer = FortyCharacters.chopped(1);
    bool grow = true;
    for (auto _ : state) {
        engine.lineSoFar(grow ? longer : shorter);
        engine.ScrollCaptionUp();
        grow = !grow;
    }
    state.SetLabel("a 39-character line, one word more or less");
}
BENCHMARK(LiveLineWord)->Unit(benchmark::kMicrosecond);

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
