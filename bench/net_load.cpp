// Load and reliability runs of the network input on loopback, each bounded in time.
//   net_load stations [count] [lines] [ramp-ms]
//                                       stations writing numbered lines at once (200 x 1000),
//                                       connecting over ramp-ms (1000; 0 = all in one burst)
//   net_load udp [count] [per-second]   distinct datagrams at a steady rate (20000 at 5000/s)
//   net_load endless [megabytes]        one station writing without a line end (100 MB)
// Prints what it measured; exits non-zero when a check fails.
#include "bench/BenchSupport.h"
#include "bench/NetBenchSupport.h"
#include "engine/DisplayEngine.h"
#include "net/NetworkInput.h"

#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

// The members are built in the order they stand and destroyed in reverse: the engine takes
// references to the four above it and the input one to the engine, so this order must be kept.
// Each run builds its own Rig and so counts from a fresh queue.
struct Rig {
    netbench::BenchHost host;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    testing_support::FakeTimer timer; // never ticks: entries stay in the queue for counting
    engine::DisplayEngine engine{host, timer, settings, queue};
    net::NetworkInput input{engine};
};

// Runs the event loop until done() or the time limit; checks done() every millisecond.
bool runUntil(const std::function<bool()>& done, int limitMs)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    // The condition is tested before the clock, so one that holds at the very end still counts as
    // met. It runs on the calling thread between turns of the event loop, so it may read the queue
    // and the input without a lock.
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The sending threads touch only their own Station and the atomics; the queue and the input stay
// with the calling thread, which turns the event loop while it waits.
int stations(int count, int lines, int rampMs)
{
    Rig rig;
    if (!netbench::openLoopbackPorts(rig.input, true, false))
        return 1;
    const int port = rig.input.WSocketServer1.port();
    std::atomic<int> finished{0};
    std::atomic<int> failed{0};
    std::atomic<int> connected{0};
    std::atomic<int> resets{0};
    std::atomic<bool> go{false};
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int s = 0; s < count; ++s) {
        // Start times are spread evenly: with 200 stations over 1000 ms, station 1 starts at 5 ms
        // and station 199 at 995 ms. A ramp of 0 gives every station the same start.
        threads.emplace_back([&, s] {
            // Stations connect over rampMs and are greeted; a station whose connection
            // the kernel resets connects again, as captioning software does. Then all
            // write at the same time.
            std::this_thread::sleep_until(start + std::chrono::microseconds(s * rampMs * 1000 / std::max(count, 1)));
            netbench::Station station;
            bool ok = false;
            // An attempt counts only once the greeting has been read, since opening alone does not
            // show that the connection lasts. Every failed attempt adds to resets, so one station
            // can add up to five.
            for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
                ok = station.open(port, false) && station.readGreeting(2);
                if (!ok) {
                    ++resets;
                    station.close();
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            // Counted even when all attempts failed, or the wait for connected == count would run
            // to its full minute. Such a station skips the sending loop because ok is false.
            ++connected;
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int n = 0; ok && n < lines; ++n)
                ok = station.send("S" + std::to_string(s) + " L" + std::to_string(n) + "\r\n");
            // failed must be raised before finished: the waiting thread looks at failed once
            // finished has reached count, and would otherwise miss the last failure.
            if (!ok) {
                std::fprintf(stderr, "station %d: %s\n", s, std::strerror(errno));
                ++failed;
            }
            station.close();
            ++finished;
        });
    }
    // The result is not used: after 60 s the writing starts with whatever stations there are.
    runUntil([&] { return connected == count; }, 60'000);
    const double connectSeconds = secondsSince(start);
    const int connectedStations = rig.input.WSocketServer1.ClientCount();
    const Clock::time_point writing = Clock::now();
    go = true;
    // Every line is one CR LF; count them as entries arrive.
    qint64 lineEnds = 0;
    // Kept outside the condition, so each check scans only entries that came since the last one.
    // This relies on nothing leaving the queue.
    int counted = 0;
    const qint64 expected = qint64(count) * lines;
    const bool complete = runUntil(
        [&] {
            for (; counted < rig.queue.count(); ++counted)
                lineEnds += rig.queue.at(counted).count("\r\n");
            // Normally the wait ends when every line is in and every station is done. After a
            // failed station the full number may never come, so it ends as soon as all have
            // finished; failed then decides the verdict.
            return (lineEnds >= expected && finished == count) || (finished == count && failed > 0);
        },
        120'000);
    const double seconds = secondsSince(writing);
    for (std::thread& t : threads)
        t.join();
    // Lets the server handle the closed connections before the held text is checked.
    runUntil([&] { return rig.input.WSocketServer1.ClientCount() == 0; }, 5000);

    // Each station's lines exactly once and in its order.
    std::vector<int> nextLine(size_t(count), 0);
    qint64 wrong = 0;
    QString all;
    // Entries are joined before splitting, so the check does not depend on how lines were divided
    // among them.
    for (int i = 0; i < rig.queue.count(); ++i)
        all += QString::fromLatin1(rig.queue.at(i));
    const QStringList parts = all.split(QStringLiteral("\r\n"));
    // The last part is what follows the final CR LF and is no line: "S0 L0\r\nS1 L0\r\n" splits
    // into two lines and an empty part. The verdict requires that part to be empty.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QStringList fields = parts[i].split(u' ');
        bool okS = false;
        bool okL = false;
        const int s = fields.size() == 2 ? fields[0].mid(1).toInt(&okS) : -1;
        const int n = fields.size() == 2 ? fields[1].mid(1).toInt(&okL) : -1;
        // The range of s is tested before it is used as an index. The expected number stays put on
        // a mismatch, so one lost line marks all later ones of that station: with 10 lines and L5
        // lost, L6 to L9 are 4 wrong, and 10 - 5 gives 5 missing. A repeated line adds one wrong
        // and none missing.
        if (!okS || !okL || s < 0 || s >= count || n != nextLine[size_t(s)]) {
            ++wrong;
            continue;
        }
        ++nextLine[size_t(s)];
    }
    qint64 missing = 0;
    for (int s = 0; s < count; ++s)
        missing += lines - nextLine[size_t(s)];
    const bool ok = complete && failed == 0 && wrong == 0 && missing == 0 && parts.last().isEmpty()
        && rig.input.TcpPendingText.isEmpty();
    std::printf("stations: %d connections open at the server (all stations greeted after %.2f s, %d connections reset "
                "by the kernel and made again); "
                "%d x %d lines in %.2f s (%.0f lines/s), %d entries, %lld lines out of order or garbled, "
                "%lld missing, %d stations failed, held text left %lld chars: %s\n",
        connectedStations, connectSeconds, resets.load(), count, lines, seconds, double(expected) / seconds,
        rig.queue.count(), (long long)wrong, (long long)missing, failed.load(),
        (long long)rig.input.TcpPendingText.size(), ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

int udp(int count, int perSecond)
{
    Rig rig;
    if (!netbench::openLoopbackPorts(rig.input, false, true))
        return 1;
    const int port = rig.input.WSocketUDP.port();
    // The counter covers the whole machine and keeps running, so only its growth during the run is
    // used.
    const long dropsBefore = netbench::udpReceiveBufferErrors();
    std::atomic<bool> done{false};
    const Clock::time_point start = Clock::now();
    std::thread sender([&] {
        sockaddr_in to{};
        const int fd = netbench::udpSocketTo(port, &to);
        const auto period = std::chrono::nanoseconds(1'000'000'000LL / perSecond);
        for (int i = 0; i < count; ++i) {
            // Each send time is reckoned from start, not from the send before, so a late wake-up
            // does not lower the rate. At 5000/s the period is 200,000 ns.
            std::this_thread::sleep_until(start + i * period);
            const std::string text = "Datagram " + std::to_string(i) + "\r";
            ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        ::close(fd);
        done = true;
    });
    // The limit is a minute beyond the planned sending time: 20000 at 5000/s gives 60,000 + 4000
    // ms. If a datagram is lost the count is not reached and the wait lasts to the limit, which
    // the printed time includes.
    runUntil([&] { return done && rig.queue.count() >= count; }, 60'000 + count * 1000 / perSecond);
    runUntil([] { return false; }, 300); // what is still on its way
    sender.join();
    const double seconds = secondsSince(start);
    const long drops = netbench::udpReceiveBufferErrors() - dropsBefore;

    int previous = -1;
    int outOfOrder = 0;
    for (int i = 0; i < rig.queue.count(); ++i) {
        // "Datagram " is 9 characters, so "Datagram 17\r" loses those and its CR and leaves 17.
        const int n = rig.queue.at(i).mid(9).chopped(1).toInt();
        // A gap is no error here, as the drop count accounts for it. A repeat or a step back is: 0
        // 1 3 2 4 counts one, at the 2.
        if (n <= previous)
            ++outOfOrder;
        previous = n;
    }
    // Other programs' drops may be in the counter, so queued plus dropped may exceed count; queued
    // alone may not, which catches duplicates.
    const bool ok = outOfOrder == 0 && rig.queue.count() + drops >= count && rig.queue.count() <= count;
    std::printf("udp: %d datagrams at %d/s in %.2f s, %d queued, kernel dropped %ld (machine-wide counter), "
                "%d out of order: %s\n",
        count, perSecond, seconds, rig.queue.count(), drops, outOfOrder, ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

int endless(int megabytes)
{
    Rig rig;
    if (!netbench::openLoopbackPorts(rig.input, true, false))
        return 1;
    const int port = rig.input.WSocketServer1.port();
    const long rssBefore = netbench::statusKb("VmRSS");
    std::atomic<bool> done{false};
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
        netbench::Station station;
        if (station.open(port)) {
            const std::string block(64 * 1024, 'x');
            const qint64 total = qint64(megabytes) * 1024 * 1024;
            // Sends whole 64 KiB blocks: 100 MB is 1600 of them.
            for (qint64 sent = 0; sent < total; sent += qint64(block.size()))
                station.send(block);
            station.send("\r\n");
        }
        done = true;
    });
    qsizetype mostHeld = 0;
    runUntil(
        [&] {
            // Sampled between turns of the event loop, so it is the largest size seen at those
            // moments.
            mostHeld = std::max(mostHeld, rig.input.TcpPendingText.size());
            return done && rig.queue.count() == 1;
        },
        120'000);
    const double seconds = secondsSince(start);
    writer.join();
    // Read while the rig still holds the queued entry, so its memory is included. VmHWM is the
    // peak of the whole process since it started.
    const long rssAfter = netbench::statusKb("VmRSS");
    const long peak = netbench::statusKb("VmHWM");
    const qsizetype entry = rig.queue.count() == 1 ? rig.queue.at(0).size() : -1;
    const bool ok = mostHeld <= net::MaxHeldText && rig.queue.count() == 1 && rig.input.TcpPendingText.isEmpty();
    std::printf("endless: %d MB without line end in %.2f s (%.0f MB/s); held text at most %lld chars (bound %lld); "
                "the closing CR LF queued one entry of %lld chars; RSS %ld kB before, %ld kB after, peak %ld kB: %s\n",
        megabytes, seconds, megabytes / seconds, (long long)mostHeld, (long long)net::MaxHeldText, (long long)entry,
        rssBefore, rssAfter, peak, ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The second argument of each n() is the default stated in the usage at the top; change both
    // together.
    return bench::runNamed(argc, argv, "net_load stations|udp|endless [numbers...]",
        {
            {"stations", [](const bench::Numbers& n) { return stations(n(0, 200), n(1, 1000), n(2, 1000)); }},
            {"udp", [](const bench::Numbers& n) { return udp(n(0, 20'000), n(1, 5000)); }},
            {"endless", [](const bench::Numbers& n) { return endless(n(0, 100)); }},
        });
}
