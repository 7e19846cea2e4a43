// Tick period of the animation timer over a stretch of time, and what the ticks
// cost the process: the timer runs at interval 6 ms (the interpreter's default),
// each tick run by the main thread's event loop as in the program.
//   tick_timing [seconds]
#include "bench/BenchSupport.h"
#include "engine/AnimateTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    QElapsedTimer clock;
    std::vector<qint64> at;
    at.reserve(size_t(seconds) * 200);
    engine::AnimateTimer timer([&] { at.push_back(clock.nsecsElapsed()); });
    timer.setInterval(6);

    clock.start();
    const double cpuBefore = bench::cpuSeconds();
    timer.setEnabled(true);
    QTimer::singleShot(seconds * 1000, &app, [&] {
        timer.setEnabled(false);
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    const double cpu = bench::cpuSeconds() - cpuBefore;
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    timer.stop();

    std::vector<double> periods;
    for (size_t i = 1; i < at.size(); ++i)
        periods.push_back(double(at[i] - at[i - 1]) / 1e6);
    if (periods.empty()) {
        std::puts("no ticks");
        return 1;
    }
    std::printf("tick period at interval 6 ms over %d s: %zu ticks, median %.3f ms, p99 %.3f ms, max %.3f ms\n",
        seconds, at.size(), percentile(periods, 0.5), percentile(periods, 0.99),
        *std::max_element(periods.begin(), periods.end()));
    std::printf("process CPU while ticking idle: %.1f ms in %.1f s = %.2f%% of one core\n", cpu * 1000, wall,
        100.0 * cpu / wall);
    return 0;
}
