// Load runs of the whole caption path on loopback: network input, queue,
// interpreter and scroll animation driven by the real animation timer. Each run is
// bounded in time and stops by itself.
//   caption_load flood [datagrams] [bytes]  datagrams of one line each (100000; lines padded to at least
//                                           `bytes`, 0: as short as they come) as fast as the socket takes
//                                           them: peak RSS, time until the last line is in view, dropped
//                                           entries, the gap events the text outputs get where they were dropped
//   caption_load sustained [seconds] [per-second]  lines at a steady rate (60 s at 10/s): age of the
//                                           newest line when it is whole in view, p50/p99
//   caption_load ff [count]                 one datagram of FF bytes (2000) at 80 points, 15 lines,
//                                           2,556 px: longest main-thread stall, status query latency
//   caption_load fitflood [per-second] [seconds]  distinct fit datagrams (1500/s for 10 s): status latency
//   caption_load idle [connections]         idle connections held (3000): a new station's greeting time
#include "bench/BenchSupport.h"
#include "bench/NetBenchSupport.h"
#include "engine/AnimateTimer.h"
#include "engine/CaptionFeed.h"
#include "engine/DisplayEngine.h"
#include "net/NetworkInput.h"

#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The display at a given size, ticking with its own timer; every tick is timed.
struct Rig {
    explicit Rig(int points = 14, int lines = 3, int width = 1920)
    {
        settings.setCaptionFontName(QStringLiteral("Arial"));
        settings.setCaptionTextColor(0xFFFFFF);
        settings.setCaptionBackColor(0);
        engine.InitSurfaces();
        engine.ScrollInImage.setHeight(0);
        engine.SetDisplay(QStringLiteral("Arial"), QString::number(points), QString::number(lines));
        engine.CaptionImage.setWidth(width);
        engine.ScrollInImage.setWidth(width);
        host.width = width;
        queue.clear();
        timer.setInterval(6);
        timer.setEnabled(true);
    }
    ~Rig() { timer.stop(); }

    bool idle() const { return queue.isEmpty() && !engine.entryInProgress() && engine.ScrollInImage.height() == 0; }

    void onTick()
    {
        const Clock::time_point start = Clock::now();
        engine.ScrollCaptionUp();
        longestTickMs = std::max(longestTickMs, msSince(start));
        if (afterTick)
            afterTick();
    }

    netbench::BenchHost host;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    engine::AnimateTimer timer{[this] { onTick(); }};
    engine::DisplayEngine engine{host, timer, settings, queue};
    net::NetworkInput input{engine};
    double longestTickMs = 0;
    std::function<void()> afterTick;
};

// Measures how late a 5 ms timer fires: the longest time the event loop was held.
struct StallProbe {
    StallProbe()
    {
        last = Clock::now();
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - last).count() - 5);
            last = now;
        });
        timer.start(5);
    }
    QTimer timer;
    Clock::time_point last;
    double longestGapMs = 0;
};

bool runUntil(const std::function<bool()>& done, int limitMs)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        // Waits for events like the program's own loop: the animation ticks at
        // least every 10 ms. Spinning would poll every socket without a pause.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A station that asks for the status report every periodMs on TCP until stopped,
// recording how long each answer took.
class StatusAsker {
public:
    StatusAsker(int port, int periodMs)
    {
        m_thread = std::thread([this, port, periodMs] {
            netbench::Station station;
            if (!station.open(port))
                return;
            while (!m_stop) {
                const Clock::time_point asked = Clock::now();
                station.send("\x0b?0");
                if (!station.readReport())
                    break;
                m_latencies.push_back(msSince(asked));
                std::this_thread::sleep_until(asked + std::chrono::milliseconds(periodMs));
            }
        });
    }
    std::vector<double> stop()
    {
        m_stop = true;
        m_thread.join();
        return m_latencies;
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<double> m_latencies;
    std::thread m_thread;
};

void printLatencies(const char* what, const std::vector<double>& ms)
{
    double longest = 0;
    for (double v : ms)
        longest = std::max(longest, v);
    std::printf("%s: %zu queries, p50 %.1f ms, p99 %.1f ms, longest %.1f ms\n", what, ms.size(),
        netbench::percentile(ms, 50), netbench::percentile(ms, 99), longest);
}

int flood(int count, int bytes)
{
    Rig rig;
    if (!netbench::openLoopbackPorts(rig.input, false, true))
        return 1;
    const long rssBefore = netbench::statusKb("VmRSS");
    const long kernelBefore = netbench::udpReceiveBufferErrors();
    // The events the text outputs would get, counted on the feed's own thread; the
    // ring holds a whole catching-up tick's lines.
    std::int64_t lineEvents = 0, gapEvents = 0, linesInGaps = 0;
    std::optional<engine::CaptionFeed> feed;
    feed.emplace(
        [&](engine::CaptionEvent event) {
            if (event.kind == engine::CaptionEventKind::Line)
                ++lineEvents;
            if (event.kind != engine::CaptionEventKind::Gap)
                return;
            ++gapEvents;
            const QString digits = event.text.section(u' ', 0, 0).remove(u'[');
            linesInGaps += digits.toLongLong();
        },
        65536);
    rig.engine.setCaptionFeed(&*feed);
    std::atomic<bool> sent{false};
    const Clock::time_point start = Clock::now();
    std::thread sender([&] {
        sockaddr_in to{};
        const int fd = netbench::udpSocketTo(rig.input.WSocketUDP.port(), &to);
        for (int i = 0; i < count; ++i) {
            std::string text = "Flood line " + std::to_string(i) + " ";
            // Longer lines fill the queue's bound sooner: past it the oldest are dropped.
            if (int(text.size()) + 2 < bytes)
                text.append(size_t(bytes) - text.size() - 2, 'x');
            text += "\r\n";
            ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        ::close(fd);
        sent = true;
    });
    StallProbe probe;
    double sendSeconds = 0;
    const bool caughtUp = runUntil(
        [&] {
            if (sent && sendSeconds == 0)
                sendSeconds = msSince(start) / 1000;
            return sent && rig.idle() && !rig.input.WSocketUDP.hasPendingDatagrams();
        },
        900'000);
    const double seconds = msSince(start) / 1000;
    sender.join();
    std::printf("flood: %d datagrams sent in %.2f s; last line in view after %.1f s%s; RSS %ld kB before, peak %ld kB; "
                "%lld entries dropped for the 16 MiB bound, kernel dropped %ld; %lld rows moved into view; "
                "longest tick %.1f ms, longest event-loop stall %.1f ms\n",
        count, sendSeconds, seconds, caughtUp ? "" : " (NOT caught up within the limit)", rssBefore,
        netbench::statusKb("VmHWM"), static_cast<long long>(rig.queue.droppedEntries()),
        netbench::udpReceiveBufferErrors() - kernelBefore, static_cast<long long>(rig.engine.rowsMovedIntoView()),
        rig.longestTickMs, probe.longestGapMs);
    rig.engine.setCaptionFeed(nullptr);
    const std::uint64_t lost = feed->overflowed();
    feed.reset(); // every event offered has been counted
    std::printf("flood: caption events: %lld lines, %lld gaps telling %lld lines not shown (%s the dropped "
                "entries), %llu lost to a full feed\n",
        static_cast<long long>(lineEvents), static_cast<long long>(gapEvents), static_cast<long long>(linesInGaps),
        linesInGaps == rig.queue.droppedEntries() ? "equal to" : "NOT equal to", static_cast<unsigned long long>(lost));
    return caughtUp ? 0 : 1;
}

int sustained(int seconds, int perSecond)
{
    Rig rig;
    if (!netbench::openLoopbackPorts(rig.input, true, false))
        return 1;
    const int total = seconds * perSecond;
    // Every line is one band: line n is whole in view once (n + 1) bands of rows have moved in.
    engine::Bitmap probe(1, 1);
    probe.font().setName(QStringLiteral("Arial"));
    probe.font().setSize(rig.settings.CaptionFontSize());
    const int band = probe.textHeight(QStringLiteral("yH"));
    std::vector<std::atomic<std::int64_t>> sentAt(static_cast<size_t>(total));
    std::atomic<int> sent{0};
    std::vector<double> ages;
    int next = 0;
    rig.afterTick = [&] {
        while (next < sent && rig.engine.rowsMovedIntoView() >= std::int64_t(next + 1) * band) {
            const auto at = Clock::time_point(Clock::duration(sentAt[size_t(next)].load()));
            ages.push_back(msSince(at));
            ++next;
        }
    };
    std::thread station([&] {
        netbench::Station s;
        if (!s.open(rig.input.WSocketServer1.port()))
            return;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000LL / perSecond));
            sentAt[size_t(i)] = Clock::now().time_since_epoch().count();
            ++sent;
            s.send("Sustained caption line number " + std::to_string(i) + " of the talk\r\n");
        }
    });
    const bool done = runUntil([&] { return next == total; }, seconds * 1000 + 120'000);
    station.join();
    double longest = 0;
    for (double a : ages)
        longest = std::max(longest, a);
    std::printf("sustained: %d lines at %d/s (14 points, 3 lines, 1,920 px): age of each line when whole in view "
                "p50 %.0f ms, p99 %.0f ms, longest %.0f ms; %zu of %d lines seen%s\n",
        total, perSecond, netbench::percentile(ages, 50), netbench::percentile(ages, 99), longest, ages.size(), total,
        done ? "" : " (NOT all within the limit)");
    return done ? 0 : 1;
}

int formFeeds(int count)
{
    Rig rig(80, 15, 2556);
    if (!netbench::openLoopbackPorts(rig.input, true, true))
        return 1;
    StallProbe probe;
    StatusAsker asker(rig.input.WSocketServer1.port(), 20);
    const Clock::time_point start = Clock::now();
    sockaddr_in to{};
    const int fd = netbench::udpSocketTo(rig.input.WSocketUDP.port(), &to);
    const QByteArray feeds(count, '\f');
    ::sendto(fd, feeds.constData(), size_t(feeds.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    runUntil([&] { return rig.queue.count() > 0; }, 5000);
    const bool done = runUntil([&] { return rig.idle(); }, 300'000);
    const double seconds = msSince(start) / 1000;
    runUntil([] { return false; }, 200);
    const std::vector<double> latencies = asker.stop();
    std::printf("ff: one datagram of %d FF at 80 points, 15 lines, 2,556 px: all shown after %.1f s%s; longest tick "
                "%.1f ms, longest event-loop stall %.1f ms; peak RSS %ld kB\n",
        count, seconds, done ? "" : " (NOT within the limit)", rig.longestTickMs, probe.longestGapMs,
        netbench::statusKb("VmHWM"));
    printLatencies("ff: status queries meanwhile", latencies);
    return done ? 0 : 1;
}

int fitFlood(int perSecond, int seconds)
{
    Rig rig;
    if (!netbench::openLoopbackPorts(rig.input, true, true))
        return 1;
    StallProbe probe;
    StatusAsker asker(rig.input.WSocketServer1.port(), 50);
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        sockaddr_in to{};
        const int fd = netbench::udpSocketTo(rig.input.WSocketUDP.port(), &to);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < perSecond * seconds; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000LL / perSecond));
            const std::string text = "\x0bTLfit command number " + std::to_string(i)
                + " with a line of caption text long enough to measure at many sizes\r\n";
            ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        ::close(fd);
        sent = true;
    });
    runUntil([&] { return bool(sent); }, seconds * 1000 + 30'000);
    sender.join();
    const std::vector<double> latencies = asker.stop();
    std::printf("fitflood: %d distinct fit datagrams a second for %d s: longest tick %.1f ms, longest event-loop "
                "stall %.1f ms\n",
        perSecond, seconds, rig.longestTickMs, probe.longestGapMs);
    printLatencies("fitflood: status queries meanwhile", latencies);
    return 0;
}

int idleConnections(int count)
{
    // This process holds both ends of every connection.
    const long limit = net::raiseOpenFileLimit();
    Rig rig;
    if (!netbench::openLoopbackPorts(rig.input, true, false))
        return 1;
    const int port = rig.input.WSocketServer1.port();
    std::vector<int> idle;
    std::atomic<int> opened{0};
    std::thread opener([&] {
        int failures = 0;
        for (int i = 0; i < count && failures < 50;) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(quint16(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                // A full listen queue refuses for a moment: the display accepts between events.
                std::fprintf(stderr, "idle: connection %d: %s\n", i, std::strerror(errno));
                if (fd >= 0)
                    ::close(fd);
                ++failures;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            // Each station waits for its greeting, as captioning software does; this
            // also keeps the burst within the listen queue of 15.
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            char greeting[64];
            if (::recv(fd, greeting, sizeof greeting, 0) <= 0) {
                std::fprintf(stderr, "idle: connection %d was not greeted\n", i);
                ::close(fd);
                ++failures;
                continue;
            }
            idle.push_back(fd);
            ++opened;
            ++i;
        }
    });
    runUntil([&] { return opened == count || rig.input.WSocketServer1.ClientCount() >= count; }, 120'000);
    opener.join();
    runUntil([&] { return rig.input.WSocketServer1.ClientCount() >= int(idle.size()); }, 30'000);
    const int held = rig.input.WSocketServer1.ClientCount();
    std::atomic<double> greetingMs{-1};
    std::thread newcomer([&] {
        const Clock::time_point start = Clock::now();
        netbench::Station s;
        if (s.open(port))
            greetingMs = msSince(start);
    });
    runUntil([&] { return greetingMs >= 0; }, 10'000);
    newcomer.join();
    for (int fd : idle)
        ::close(fd);
    std::printf("idle: open-file limit %ld; %zu idle connections opened, %d held by the display; a new station was "
                "%s\n",
        limit, idle.size(), held,
        greetingMs >= 0 ? qPrintable(QStringLiteral("greeted after %1 ms").arg(greetingMs.load(), 0, 'f', 1))
                        : "NOT greeted within 10 s");
    return greetingMs >= 0 && held >= count ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runNamed(argc, argv, "caption_load flood|sustained|ff|fitflood|idle [numbers...]",
        {
            {"flood", [](const bench::Numbers& n) { return flood(n(0, 100'000), n(1, 0)); }},
            {"sustained", [](const bench::Numbers& n) { return sustained(n(0, 60), n(1, 10)); }},
            {"ff", [](const bench::Numbers& n) { return formFeeds(n(0, 2000)); }},
            {"fitflood", [](const bench::Numbers& n) { return fitFlood(n(0, 1500), n(1, 10)); }},
            {"idle", [](const bench::Numbers& n) { return idleConnections(n(0, 3000)); }},
        });
}
