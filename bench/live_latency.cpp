// Words as they are written, in pixels: the time from a word's last byte leaving a
// TCP station to the moment the engine reports the visible caption changed
// (DisplayHost::captionImageChanged) with the word in it, with the live line on, the
// real animation timer, engine and network input on a Qt event loop. 40-point lines
// of four words on a 3-line caption; the station waits for nothing but what a phase
// says.
//   from idle:     each word is sent a while after everything before is in view
//                  and the animation sleeps;
//   typing:        words 30 to 150 ms apart and a line end after every fourth, the
//                  station never waiting: a new line's band scrolls in while the
//                  next words come. Words are told apart by whether rows were
//                  moving when they were sent;
//   behind a line: a finished line, then 0 to 100 ms later a word: the word waits
//                  until the line before it has scrolled in (lines are never shown
//                  out of order).
// A word counts as drawn when the rows of its band now in view are exactly those of
// the band drawn alone with the line so far (made beforehand by a second engine
// ticked by hand) and show some of the word. A word not drawn within 3 s is counted
// apart; the next bytes the station sends let it be drawn.
//   live_latency [words per phase] [words behind a line]
#include "bench/NetBenchSupport.h"
#include "engine/AnimateTimer.h"
#include "engine/DisplayEngine.h"
#include "net/NetworkInput.h"
#include "tests/support/EngineRig.h"

#include <QGuiApplication>
#include <QImage>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

enum class Phase { Idle, Typing, Behind };
constexpr int WordsPerLine = 4;
constexpr int Points = 40;

const char* const Vocabulary[] = {"budget", "plans", "for", "next", "year", "and", "the", "new", "hall", "opens", "in",
    "May", "with", "room", "seats", "every", "member", "may", "speak", "twice"};

double msBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The caption window stand-in, telling each change of the visible caption.
class WatchingHost : public netbench::BenchHost {
public:
    std::function<void()> onChange;
    void captionImageChanged() override
    {
        netbench::BenchHost::captionImageChanged();
        if (onChange)
            onChange();
    }
};

// The start-up look of net_latency: 3 lines of 40-point Arial, white on black.
void layOut(engine::DisplayEngine& engine, engine::TDisplaySettings& settings, engine::TCaptionQueue& queue)
{
    settings.setCaptionLines(3);
    engine.SetDefault();
    engine.InitSurfaces();
    engine.CaptionImage.setSize(1920, 10);
    engine.ScrollInImage.setSize(1920, 0);
    engine.SetDisplay(QStringLiteral("Arial"), QString::number(Points), QStringLiteral("3"));
    queue.clear();
    engine.setLiveLine(true);
}

bool rowsEqual(const QImage& a, int aTop, const QImage& b, int bTop, int rows)
{
    const size_t bytes = size_t(std::min(a.width(), b.width())) * size_t(a.depth() / 8);
    for (int y = 0; y < rows; ++y) {
        if (std::memcmp(a.constScanLine(aTop + y), b.constScanLine(bTop + y), bytes) != 0)
            return false;
    }
    return true;
}

// What the station does: send the bytes (a word is a sample), then wait as told.
struct Step {
    std::string bytes;
    int sample = -1;
    enum class Wait { Nothing, Drawn, Idle } waitBefore = Wait::Nothing;
    int pauseMsUpTo = 0; // a random pause before sending
    int pauseMsFrom = 0;
};

struct Sample {
    Phase phase = Phase::Idle;
    bool firstOfLine = false;
    QImage band;       // the line so far, drawn alone
    QImage bandBefore; // the line before this word (or nothing)
    std::atomic<std::int64_t> sentNs{0};
    std::atomic<bool> movingAtSend{false};
    Clock::time_point drawn{};
    bool seen = false;
};

void report(const char* what, std::vector<double> ms, int missing)
{
    if (ms.empty() && missing == 0)
        return;
    std::printf("  %-46s %4zu words  p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms%s\n", what, ms.size(),
        netbench::percentile(ms, 50), netbench::percentile(ms, 99), netbench::percentile(ms, 100),
        missing ? qPrintable(QStringLiteral("  (%1 NOT drawn within 3 s)").arg(missing)) : "");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int perPhase = argc > 1 ? std::max(8, std::atoi(argv[1])) : 100;
    const int linesPerPhase = (perPhase + WordsPerLine - 1) / WordsPerLine;
    const int behindWords = argc > 2 ? std::max(1, std::atoi(argv[2])) : perPhase;

    WatchingHost host;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    std::function<void()> onTick;
    engine::AnimateTimer timer([&] { onTick(); });
    engine::DisplayEngine engine(host, timer, settings, queue);
    layOut(engine, settings, queue);

    engine::Bitmap probe(1, 1);
    probe.font().setName(QStringLiteral("Arial"));
    probe.font().setSize(Points);
    const int band = probe.textHeight(QStringLiteral("yH"));

    // The bands to expect, drawn by an engine of the same look ticked by hand.
    testing_support::EngineRig reference;
    layOut(reference.engine, reference.settings, reference.queue);
    auto bandOf = [&](const std::string& soFar) {
        auto& e = reference.engine;
        e.lineSoFar(QByteArray::fromStdString(soFar));
        for (int t = 0; t < 10'000 && !e.idle(); ++t)
            e.ScrollCaptionUp();
        const int ch = e.CaptionImage.height();
        return e.CaptionImage.image().copy(0, ch - band, e.CaptionImage.width(), band);
    };
    QImage blank(engine.CaptionImage.width(), band, engine.CaptionImage.image().format());
    blank.fill(Qt::black);

    std::vector<Step> steps;
    std::deque<Sample> samples; // stable addresses for the atomics
    int wordIndex = 0;
    auto addLine = [&](Phase phase, int words) {
        std::string soFar;
        QImage before = blank;
        for (int w = 0; w < words; ++w) {
            const std::string word = Vocabulary[wordIndex++ % std::size(Vocabulary)];
            const std::string chunk = (w == 0 ? "" : " ") + word;
            soFar += chunk;
            Sample& s = samples.emplace_back();
            s.phase = phase;
            s.firstOfLine = w == 0;
            s.band = bandOf(soFar);
            s.bandBefore = before;
            before = s.band;
            Step step{chunk, int(samples.size()) - 1};
            if (phase == Phase::Idle) {
                step.waitBefore = Step::Wait::Idle;
                step.pauseMsUpTo = 50;
            } else if (phase == Phase::Typing) {
                step.pauseMsFrom = 30;
                step.pauseMsUpTo = 150;
            } else {
                step.pauseMsUpTo = 100;
            }
            steps.push_back(step);
        }
        steps.push_back(Step{"\r\n", -1, phase == Phase::Typing ? Step::Wait::Nothing : Step::Wait::Drawn,
            phase == Phase::Typing ? 150 : 0, phase == Phase::Typing ? 30 : 0});
    };
    // A warm-up line (fonts loaded, caches filled), not counted.
    steps.push_back(Step{"Warm up line\r\n"});
    // Long enough for its rows to start moving: waiting for the engine to be idle
    // means something then.
    steps.push_back(Step{"", -1, Step::Wait::Nothing, 1001, 1000});
    for (int i = 0; i < linesPerPhase; ++i)
        addLine(Phase::Idle, WordsPerLine);
    for (int i = 0; i < linesPerPhase; ++i)
        addLine(Phase::Typing, WordsPerLine);
    for (int i = 0; i < behindWords; ++i) {
        steps.push_back(Step{"Finished line " + std::to_string(i) + "\r\n", -1, Step::Wait::Idle, 50});
        addLine(Phase::Behind, 1);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> outstanding;      // samples sent and not yet drawn, oldest first
    std::atomic<bool> idleNow{false}; // until the first tick says so: the warm-up line is drawn first
    std::atomic<bool> rowsMoving{false};

    host.onChange = [&] {
        std::lock_guard lock(mutex);
        if (outstanding.empty())
            return;
        const int ch = engine.CaptionImage.height();
        // The band being written is the last rows of the caption and the first pending.
        const int inView = band - std::min(engine.ScrollInImage.height(), band);
        if (inView <= 0)
            return;
        const QImage& shown = engine.CaptionImage.image();
        for (auto it = outstanding.rbegin(); it != outstanding.rend(); ++it) {
            const Sample& s = samples[size_t(*it)];
            if (!rowsEqual(shown, ch - inView, s.band, 0, inView) || rowsEqual(s.bandBefore, 0, s.band, 0, inView))
                continue;
            // Drawn, and with it every word before it on the line.
            const Clock::time_point now = Clock::now();
            const auto drawnEnd = it.base();
            for (auto d = outstanding.begin(); d != drawnEnd; ++d) {
                samples[size_t(*d)].drawn = now;
                samples[size_t(*d)].seen = true;
            }
            outstanding.erase(outstanding.begin(), drawnEnd);
            changed.notify_all();
            return;
        }
    };
    onTick = [&] {
        const std::int64_t before = engine.rowsMovedIntoView();
        engine.ScrollCaptionUp();
        rowsMoving = engine.rowsMovedIntoView() > before || engine.ScrollInImage.height() > 0;
        const bool idle = engine.idle();
        if (idle != idleNow) {
            std::lock_guard lock(mutex);
            idleNow = idle;
            changed.notify_all();
        }
    };
    timer.setInterval(6);
    timer.setEnabled(true);

    net::NetworkInput input(engine);
    QString error;
    if (!input.openTcpServer(QHostAddress::LocalHost, 0, &error)) {
        std::fprintf(stderr, "live_latency: %s\n", qPrintable(error));
        return 1;
    }
    std::thread stationThread([&, port = input.WSocketServer1.port()] {
        netbench::Station station;
        if (!station.open(port)) {
            std::fprintf(stderr, "live_latency: cannot connect\n");
        } else {
            std::unique_lock lock(mutex);
            for (const Step& step : steps) {
                if (step.waitBefore == Step::Wait::Drawn || step.waitBefore == Step::Wait::Idle)
                    changed.wait_for(lock, std::chrono::seconds(3), [&] { return outstanding.empty(); });
                if (step.waitBefore == Step::Wait::Idle)
                    changed.wait_for(lock, std::chrono::seconds(10), [&] { return bool(idleNow); });
                lock.unlock();
                const int spread = step.pauseMsUpTo - step.pauseMsFrom;
                if (step.pauseMsUpTo > 0)
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(step.pauseMsFrom + (spread > 0 ? std::rand() % spread : 0)));
                lock.lock();
                if (step.sample >= 0) {
                    Sample& s = samples[size_t(step.sample)];
                    s.movingAtSend = rowsMoving.load();
                    s.sentNs = Clock::now().time_since_epoch().count();
                    outstanding.push_back(step.sample);
                }
                lock.unlock();
                station.send(step.bytes);
                lock.lock();
            }
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return outstanding.empty() && idleNow; });
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(900'000, &app, [] { QCoreApplication::quit(); });
    app.exec();
    stationThread.join();
    timer.stop();

    std::printf("live line, 40-point lines of %d words on a 3-line, %d-pixel caption (%d-row bands), tick interval "
                "6 ms; %d words from idle and typing, %d behind a line\n",
        WordsPerLine, engine.CaptionImage.width(), band, perPhase, behindWords);
    struct Row {
        const char* what;
        Phase phase;
        std::function<bool(const Sample&)> in;
    };
    const Row rows[] = {
        {"from idle: later words of a line", Phase::Idle, [](const Sample& s) { return !s.firstOfLine; }},
        {"from idle: first word (its band scrolls in)", Phase::Idle, [](const Sample& s) { return s.firstOfLine; }},
        {"from idle: every word", Phase::Idle, [](const Sample&) { return true; }},
        {"typing: sent while rows moved", Phase::Typing, [](const Sample& s) { return bool(s.movingAtSend); }},
        {"typing: sent while nothing moved", Phase::Typing, [](const Sample& s) { return !s.movingAtSend; }},
        {"typing: first word of a line", Phase::Typing, [](const Sample& s) { return s.firstOfLine; }},
        {"typing: every word", Phase::Typing, [](const Sample&) { return true; }},
        {"behind a finished line still scrolling in", Phase::Behind, [](const Sample&) { return true; }},
    };
    for (const Row& row : rows) {
        std::vector<double> ms;
        int missing = 0;
        for (const Sample& s : samples) {
            if (s.phase != row.phase || !row.in(s))
                continue;
            const Clock::time_point sent{Clock::duration(s.sentNs.load())};
            if (s.seen && msBetween(sent, s.drawn) <= 3000)
                ms.push_back(msBetween(sent, s.drawn));
            else
                ++missing;
        }
        report(row.what, ms, missing);
    }
    return 0;
}
