// Entry of the google-benchmark programs: a Qt application first, so that fonts
// and images work, on the offscreen platform. The window benchmarks
// (TESSIVAL_BENCH_WIDGETS) take the X server of DISPLAY when there is one.
#include <benchmark/benchmark.h>

#ifdef TESSIVAL_BENCH_WIDGETS
#include <QApplication>
using BenchApplication = QApplication;
#else
#include <QGuiApplication>
using BenchApplication = QGuiApplication;
#endif

int main(int argc, char** argv)
{
#ifdef TESSIVAL_BENCH_WIDGETS
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
