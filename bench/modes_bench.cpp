// How long a full-screen switch takes on a 1920-pixel-wide screen, fitting loop
// included, and how many sizes the loop tries. Run by hand, on an X server of its
// own so that the caption window is a real one:
//   tools/with-xvfb.sh -- build/bench/modes_bench
// Without a display the window benchmark runs on Qt's offscreen screen (800 wide).
#include "engine/DisplayEngine.h"
#include "engine/DisplayModes.h"
#include "shell/BackgroundForm.h"
#include "shell/DisplayForm.h"
#include "shell/WindowMessage.h"
#include "tests/support/EngineDoubles.h"

#include <QApplication>
#include <QScreen>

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

// Full screen with the captions at the bottom, as its handler runs it.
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

// The same through the caption window: window operations, repaint and layout,
// without waiting for the window manager's answer.
void BM_FullScreenSwitchWindow(benchmark::State& state)
{
    TDisplaySettings settings;
    TCaptionQueue queue;
    shell::TBackgroundForm background;
    shell::TDisplayForm form(shell::Ports{0, 0, 0}, settings, queue, &background); // any free ports
    QCoreApplication::removePostedEvents(&form, shell::WM_STARTUPINFO);
    form.AnimateTimer().stop();
    QCoreApplication::processEvents();
    FitResult fit;
    for (auto _ : state) {
        state.PauseTiming();
        form.WMLetterbox();
        QCoreApplication::processEvents();
        queue.clear();
        state.ResumeTiming();
        form.WMFullScreen(2);
        state.PauseTiming();
        fit.sizesTried = queue.count();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["sizes_tried"] = fit.sizesTried;
    state.counters["fitted_size"] = settings.CaptionFontSize();
    state.counters["screen_width"] = form.screen()->availableGeometry().width();
    queue.clear();
}
BENCHMARK(BM_FullScreenSwitchWindow)->Unit(benchmark::kMicrosecond)->Iterations(40);

} // namespace
