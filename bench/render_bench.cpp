// Cost of one scroll tick and of interpreting and rendering one caption line,
// at the sizes a full-HD and a 4K display use.
#include "engine/CaptionFeed.h"
#include "engine/DisplayEngine.h"
#include "tests/support/EngineDoubles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace {

// 0: plain; 1: a 2-pixel outline; 2: a shadow; 3: a 4-pixel outline and a shadow.
void setLook(engine::TDisplaySettings& settings, int look)
{
    const int outline[] = {0, 2, 0, 4};
    settings.setTextEffects(outline[look], engine::rgbColour(255, 0, 0), look >= 2);
}

std::string lookName(int look)
{
    const char* names[] = {"plain", "outline 2", "shadow", "outline 4 and shadow"};
    return names[look];
}

struct Display {
    testing_support::FakeHost host;
    testing_support::FakeTimer timer;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    engine::DisplayEngine engine{host, timer, settings, queue};

    // Arial at the size, white on black, three lines, surfaces of the given width;
    // the text look as TextLook gives it.
    Display(int size, int width, int look = 0)
    {
        setLook(settings, look);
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

// A line interpreted and rendered in each text look (a new face, size or look
// makes each character's outline once; the figures are for the lines after).
void InterpretLineLook(benchmark::State& state)
{
    Display display(70, 1920, int(state.range(0)));
    auto& engine = display.engine;
    for (auto _ : state) {
        engine.ScrollInImage.setHeight(0);
        engine.DisplayCOMString(FortyCharacters);
    }
    state.SetLabel(lookName(int(state.range(0))));
}
BENCHMARK(InterpretLineLook)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The first line after a change of face, size or look, which makes each of its
// characters' outlines (here the outline colour changes before every line).
void FirstLineInANewLook(benchmark::State& state)
{
    Display display(70, 1920, int(state.range(0)));
    auto& engine = display.engine;
    const int outline[] = {0, 2, 0, 4};
    int colour = 0;
    for (auto _ : state) {
        display.settings.setTextEffects(
            outline[state.range(0)], engine::rgbColour(255, 0, ++colour & 0xFF), state.range(0) >= 2);
        engine.ScrollInImage.setHeight(0);
        engine.DisplayCOMString(FortyCharacters);
    }
    state.SetLabel(lookName(int(state.range(0))));
}
BENCHMARK(FirstLineInANewLook)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

// A steady stream of lines as the timer ticks through it: most ticks move rows, one
// in a band's height also renders the next line. Median and 99th percentile of the
// tick's cost in each look.
void StreamTicksLook(benchmark::State& state)
{
    Display display(70, 1920, int(state.range(0)));
    auto& engine = display.engine;
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        if (engine.queue().count() < 2)
            engine.queue().append(FortyCharacters);
        const auto start = std::chrono::steady_clock::now();
        engine.ScrollCaptionUp();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    const auto at
        = [&micros](double p) { return micros[std::min(micros.size() - 1, size_t(p * double(micros.size())))]; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
    state.SetLabel(lookName(int(state.range(0))));
}
BENCHMARK(StreamTicksLook)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// The live line's word in each look: the band redrawn as it grows.
void LiveLineWordLook(benchmark::State& state)
{
    Display display(70, 1920, int(state.range(0)));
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
    state.SetLabel(lookName(int(state.range(0))));
}
BENCHMARK(LiveLineWordLook)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

} // namespace
