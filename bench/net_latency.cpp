// Latency from a caption line's last byte leaving a station on TCP to (a) its entry
// in the caption queue and (b) its first rows in the visible caption surface, with
// the real timer, engine and network input. One line at a time: each line is sent
// once the previous one has scrolled fully into view, so no line waits behind another.
//   net_latency [samples]
#include "AnimateTimer.h"
#include "DisplayEngine.h"
#include "NetBenchSupport.h"
#include "NetworkInput.h"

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

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Passes every call on to the real timer, and notes the moment the network input
// switches it on after queuing a line.
class WatchedTimer : public engine::AnimationTimer {
public:
    engine::AnimationTimer* real = nullptr;
    std::function<void()> onSwitchOn;
    int interval() const override { return real->interval(); }
    void setInterval(int ms) override { real->setInterval(ms); }
    bool enabled() const override { return real->enabled(); }
    void setEnabled(bool on) override
    {
        real->setEnabled(on);
        if (on && onSwitchOn)
            onSwitchOn();
    }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int samples = argc > 1 ? std::atoi(argv[1]) : 100;

    netbench::BenchHost host;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    WatchedTimer watched;
    engine::DisplayEngine engine(host, watched, settings, queue);

    enum class Phase { Idle, Sent, Queued, Taken, Shown };
    Phase phase = Phase::Idle;
    int queuedAtSend = 0;
    bool scrollerMissing = false;
    Clock::time_point queuedAt;
    std::atomic<std::int64_t> sentAtNs{0};
    std::vector<double> toQueue;
    std::vector<double> toRows;
    int ticksSinceQueued = 0;
    std::map<int, int> ticksToRows; // ticks from the queuing to the first rows in view, and how often

    std::mutex mutex;
    std::condition_variable next;
    bool mayNext = true;
    auto sampleDone = [&] {
        phase = Phase::Idle;
        std::lock_guard lock(mutex);
        mayNext = true;
        next.notify_one();
    };
    auto sentAt = [&] { return Clock::time_point(Clock::duration(sentAtNs.load())); };

    engine::AnimateTimer timer([&] {
        const int queued = queue.count();
        const int pending = engine.ScrollInImage.height();
        engine.ScrollCaptionUp();
        const Clock::time_point now = Clock::now();
        ++ticksSinceQueued;
        if (phase == Phase::Queued && queue.count() < queued) {
            phase = Phase::Taken;
        } else if (phase == Phase::Taken && engine.ScrollInImage.height() < pending) {
            toRows.push_back(msSince(sentAt(), now));
            ++ticksToRows[ticksSinceQueued];
            phase = Phase::Shown;
        } else if (phase == Phase::Queued && !scrollerMissing && msSince(queuedAt, now) > 1000) {
            scrollerMissing = true; // the entry is never taken: no scroll animation in this build
            sampleDone();
            return;
        }
        if (phase == Phase::Shown && engine.ScrollInImage.height() == 0)
            sampleDone();
    });
    watched.real = &timer;
    watched.onSwitchOn = [&] {
        if (phase == Phase::Sent && queue.count() > queuedAtSend) {
            queuedAt = Clock::now();
            toQueue.push_back(msSince(sentAt(), queuedAt));
            ticksSinceQueued = 0;
            phase = Phase::Queued;
            if (scrollerMissing)
                sampleDone();
        }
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

    net::NetworkInput input(engine);
    QString error;
    if (!input.openTcpServer(QHostAddress::LocalHost, 0, &error)) {
        std::fprintf(stderr, "net_latency: %s\n", qPrintable(error));
        return 1;
    }
    const int port = input.WSocketServer1.port();

    std::thread stationThread([&] {
        netbench::Station station;
        if (!station.open(port)) {
            std::fprintf(stderr, "net_latency: cannot connect\n");
        } else {
            for (int i = 0; i < samples; ++i) {
                {
                    std::unique_lock lock(mutex);
                    next.wait(lock, [&] { return mayNext; });
                    mayNext = false;
                }
                QMetaObject::invokeMethod(
                    &app,
                    [&] {
                        phase = Phase::Sent;
                        queuedAtSend = queue.count();
                    },
                    Qt::BlockingQueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 10)); // any moment of a tick
                sentAtNs = Clock::now().time_since_epoch().count();
                station.send("Latency sample line number " + std::to_string(i) + "\r\n");
            }
            std::unique_lock lock(mutex);
            next.wait_for(lock, std::chrono::seconds(5), [&] { return mayNext; });
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(300'000, &app, [] { QCoreApplication::quit(); });
    app.exec();
    {
        std::lock_guard lock(mutex);
        mayNext = true;
        next.notify_all();
    }
    stationThread.join();
    timer.stop();

    std::printf("samples: %zu lines\n", toQueue.size());
    std::printf("last byte sent -> entry queued:        p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
        netbench::percentile(toQueue, 50), netbench::percentile(toQueue, 99), netbench::percentile(toQueue, 100));
    if (scrollerMissing || toRows.empty()) {
        std::printf("last byte sent -> first rows in view:  not measured (the scroll animation takes no entry in "
                    "this build)\n");
    } else {
        std::printf("last byte sent -> first rows in view:  p50 %.3f ms  p99 %.3f ms  max %.3f ms  (%zu lines)\n",
            netbench::percentile(toRows, 50), netbench::percentile(toRows, 99), netbench::percentile(toRows, 100),
            toRows.size());
        std::printf("ticks from queuing to first rows in view:");
        for (const auto& [ticks, lines] : ticksToRows)
            std::printf("  %d ticks: %d lines", ticks, lines);
        std::printf("\n");
    }
    return 0;
}
