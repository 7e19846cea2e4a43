// Latency from a caption line's last byte leaving a station on TCP to its entry in
// the caption queue, to the tick that takes and renders it, and to its first rows
// in the visible caption surface, with the real timer, engine and network input.
//   from idle:       each line is sent a while after the one before is fully in
//                    view, when the animation sleeps;
//   while scrolling: each line is sent while the one before still scrolls in; it
//                    waits for those rows, then loads and scrolls at the period.
//   The first line after start-up (fonts loaded, caches filled) is a warm-up of
//   its own, reported apart from the phases.
//   net_latency [samples per phase]
#include "bench/NetBenchSupport.h"
#include "engine/AnimateTimer.h"
#include "engine/DisplayEngine.h"
#include "net/NetworkInput.h"

#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

double msBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Passes every call on to the real timer and notes when a new entry wakes it.
class WatchedTimer : public engine::AnimationTimer {
public:
    engine::AnimateTimer* real = nullptr;
    std::function<void()> onWake;
    int interval() const override { return real->interval(); }
    void setInterval(int ms) override { real->setInterval(ms); }
    bool enabled() const override { return real->enabled(); }
    void setEnabled(bool on) override { real->setEnabled(on); }
    void park() override { real->park(); }
    void wake() override
    {
        if (onWake)
            onWake();
        real->wake();
    }
};

struct Line {
    Clock::time_point sent, queued, taken, firstRows, allIn;
};

void report(const char* what, const std::vector<double>& ms)
{
    std::printf("  %-40s p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", what, netbench::percentile(ms, 50),
        netbench::percentile(ms, 99), netbench::percentile(ms, 100));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int samples = argc > 1 ? std::max(2, std::atoi(argv[1])) : 100;

    netbench::BenchHost host;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    WatchedTimer watched;
    engine::DisplayEngine engine(host, watched, settings, queue);

    enum class Mode { Idle, Scrolling };
    const Mode modes[] = {Mode::Idle, Mode::Scrolling};
    const int total = 1 + 2 * samples; // the warm-up line, then the two phases
    // Line 0 warms up; lines 1 to samples are from idle, the rest while scrolling.
    auto modeOf = [&](int i) { return i <= samples ? Mode::Idle : Mode::Scrolling; };
    std::vector<Line> lines(static_cast<size_t>(total));
    std::atomic<int> sentCount{0};
    int queuedCount = 0;
    int current = -1; // the line being shown
    bool waitingForRows = false;
    std::vector<double> scrollingPeriods;
    Clock::time_point lastTick;
    bool lastTickMoved = false;

    // The station sends the next line once the one before has reached `gate`.
    std::mutex mutex;
    std::condition_variable next;
    int firstRowsSeen = -1, allInSeen = -1;
    auto signal = [&](int& seen, int index) {
        std::lock_guard lock(mutex);
        seen = index;
        next.notify_all();
    };

    engine::AnimateTimer timer([&] {
        const int queued = queue.count();
        const std::int64_t movedBefore = engine.rowsMovedIntoView();
        engine.ScrollCaptionUp();
        const Clock::time_point now = Clock::now();
        const bool moved = engine.rowsMovedIntoView() > movedBefore;
        if (moved && lastTickMoved)
            scrollingPeriods.push_back(msBetween(lastTick, now));
        lastTick = now;
        lastTickMoved = moved;
        if (queue.count() < queued) {
            lines[size_t(++current)].taken = now;
            waitingForRows = true;
        }
        if (current < 0 || !moved)
            return;
        if (waitingForRows) {
            waitingForRows = false;
            lines[size_t(current)].firstRows = now;
            signal(firstRowsSeen, current);
        }
        if (engine.ScrollInImage.height() == 0 && !engine.entryInProgress()) {
            lines[size_t(current)].allIn = now;
            signal(allInSeen, current);
        }
    });
    watched.real = &timer;
    watched.onWake = [&] {
        if (queuedCount < sentCount)
            lines[size_t(queuedCount++)].queued = Clock::now();
    };

    // The caption window as start-up leaves it: 3 lines of 40-point Arial, 1920 wide.
    settings.setCaptionLines(3);
    engine.SetDefault();
    engine.InitSurfaces();
    engine.CaptionImage.setSize(1920, 10);
    engine.ScrollInImage.setSize(1920, 0);
    engine.SetDisplay(QStringLiteral("Arial"), QStringLiteral("40"), QStringLiteral("3"));
    queue.clear();
    timer.setInterval(6); // what the interpreter sets after every string
    timer.setEnabled(true);

    net::NetworkInput input(engine);
    QString error;
    if (!input.openTcpServer(QHostAddress::LocalHost, 0, &error)) {
        std::fprintf(stderr, "net_latency: %s\n", qPrintable(error));
        return 1;
    }
    const int port = input.WSocketServer1.port();

    std::atomic<bool> done{false};
    std::thread stationThread([&] {
        netbench::Station station;
        if (!station.open(port)) {
            std::fprintf(stderr, "net_latency: cannot connect\n");
        } else {
            for (int i = 0; i < total; ++i) {
                const Mode mode = modeOf(i);
                if (i > 0) {
                    std::unique_lock lock(mutex);
                    // From idle: the line before is all in view (the timer parks
                    // in that tick). While scrolling: its first rows are in view.
                    int& seen = mode == Mode::Idle ? allInSeen : firstRowsSeen;
                    if (!next.wait_for(lock, std::chrono::seconds(5), [&] { return seen >= i - 1; }))
                        break;
                }
                // Any moment: in a quiet spell, or during the 0.5 s the line before scrolls.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % (mode == Mode::Idle ? 50 : 200)));
                const std::string text = "Latency sample line number " + std::to_string(i) + "\r\n";
                lines[size_t(i)].sent = Clock::now();
                ++sentCount;
                station.send(text);
            }
            std::unique_lock lock(mutex);
            next.wait_for(lock, std::chrono::seconds(5), [&] { return allInSeen >= total - 1; });
        }
        done = true;
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(600'000, &app, [] { QCoreApplication::quit(); });
    app.exec();
    stationThread.join();
    timer.stop();

    std::printf("40-point lines on a 1920-pixel caption, tick interval 6 ms; %d lines per phase\n", samples);
    if (allInSeen >= 0)
        std::printf("first line after start-up: taken and rendered %.3f ms, first rows in view %.3f ms\n",
            msBetween(lines[0].sent, lines[0].taken), msBetween(lines[0].sent, lines[0].firstRows));
    for (const Mode mode : modes) {
        std::vector<double> toQueue, toTaken, toRows, gap;
        const int first = mode == Mode::Idle ? 1 : 1 + samples;
        for (int i = first; i < first + samples && i <= allInSeen; ++i) {
            const Line& l = lines[size_t(i)];
            toQueue.push_back(msBetween(l.sent, l.queued));
            toTaken.push_back(msBetween(l.sent, l.taken));
            toRows.push_back(msBetween(l.sent, l.firstRows));
            if (mode == Mode::Scrolling)
                gap.push_back(msBetween(lines[size_t(i - 1)].allIn, l.firstRows));
        }
        if (toRows.empty())
            continue;
        std::printf("%s (%zu lines)\n", mode == Mode::Idle ? "from idle" : "while scrolling", toRows.size());
        report("last byte -> entry queued", toQueue);
        report("last byte -> taken and rendered", toTaken);
        report("last byte -> first rows in view", toRows);
        if (mode == Mode::Scrolling)
            report("line before all in -> first rows", gap);
    }
    if (!scrollingPeriods.empty())
        report("tick period while rows move", scrollingPeriods);

    // The machine's own floor for the wait between the loading tick and the first
    // rows: a bare 10 ms sleep, as many times as there were lines from idle.
    std::vector<double> sleeps;
    for (int i = 0; i < samples; ++i) {
        const Clock::time_point before = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sleeps.push_back(msBetween(before, Clock::now()));
    }
    report("a bare 10 ms sleep on this machine", sleeps);
    return 0;
}
