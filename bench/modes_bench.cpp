// How long a full-screen switch takes on a 1920-pixel-wide screen, fitting loop
// included, and how many sizes the loop tries. Run by hand:
//   build/bench/modes_bench
#include "DisplayEngine.h"
#include "DisplayModes.h"
#include "EngineDoubles.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

using namespace engine;

namespace {

struct Display {
    testing_support::FakeHost host;
    testing_support::FakeTimer timer;
    TDisplaySettings settings;
    TCaptionQueue queue;
    DisplayEngine engine{host, timer, settings, queue};

    explicit Display(const QString& face)
    {
        engine.SetDefault();
        settings.setCaptionLines(3);
        settings.setCaptionFontName(face);
        engine.InitSurfaces();
        engine.SetDisplay(face, QStringLiteral("14"), QStringLiteral("3"));
        queue.clear();
        host.screen = {0, 0, 1920, 1080};
        host.width = 400;
        host.height = 60;
    }
};

void reportFit(benchmark::State& state, const FitResult& fit)
{
    state.counters["sizes_tried"] = fit.sizesTried;
    state.counters["first_size"] = fit.firstSize;
    state.counters["fitted_size"] = fit.finalSize;
}

// WM_FULLSCREEN with the captions at the bottom, as its handler runs it.
void BM_FullScreenSwitch1920(benchmark::State& state, const char* face)
{
    Display display{QString::fromLatin1(face)};
    const QString faceName = QString::fromLatin1(face);
    for (auto _ : state) {
        // Each switch starts from a letterbox window at another size, so that the
        // surfaces really change size as they do in use.
        state.PauseTiming();
        display.engine.SetDisplay(faceName, QStringLiteral("20"), QStringLiteral("3"));
        display.host.width = 400;
        display.queue.clear();
        state.ResumeTiming();
        DisplayModes(display.engine).WMFullScreen(2);
        benchmark::DoNotOptimize(display.engine.CaptionImage.width());
    }
    display.host.width = 1920;
    reportFit(state, DisplayModes(display.engine).FitToWindow());
}
BENCHMARK_CAPTURE(BM_FullScreenSwitch1920, Arial, "Arial")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FullScreenSwitch1920, DejaVuSans, "DejaVu Sans")->Unit(benchmark::kMicrosecond);

// The parts: the size estimate alone and one SetDisplay pass.
void BM_GetFontHeight1920(benchmark::State& state)
{
    Display display{QStringLiteral("Arial")};
    for (auto _ : state)
        benchmark::DoNotOptimize(display.engine.GetFontHeight(1920));
}
BENCHMARK(BM_GetFontHeight1920)->Unit(benchmark::kMicrosecond);

void BM_SetDisplayOnePass(benchmark::State& state)
{
    Display display{QStringLiteral("Arial")};
    int size = 60;
    for (auto _ : state) {
        size = size == 60 ? 61 : 60; // a real size change each time
        display.engine.SetDisplay(QStringLiteral("Arial"), QString::number(size), QStringLiteral("3"));
        display.queue.clear();
    }
}
BENCHMARK(BM_SetDisplayOnePass)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
