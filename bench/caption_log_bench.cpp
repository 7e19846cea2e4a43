// What the caption text model costs the drawing thread: building a line's event,
// logging it into a full log (the oldest dropped), with and without readers on other
// threads paging through it, and writing its JSON for the stream.
#include "engine/CaptionFeed.h"
#include "engine/CaptionText.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

const QString FortyCharacters = QStringLiteral("The quick \x1F"
                                               "brown fox\x1F jumps over the ^ dog");

// A full log of 100,000 lines and `readers` threads that keep asking it for
// everything after an old sequence, a page at a time, until it goes.
class FullLogWithReaders {
public:
    FullLogWithReaders(const engine::CaptionEvent& line, int readers)
    {
        for (qsizetype i = 0; i < engine::CaptionLog::DefaultCapacity; ++i)
            log.append(line);
        for (int r = 0; r < readers; ++r)
            m_readers.emplace_back([this] {
                while (!m_stop.load())
                    benchmark::DoNotOptimize(log.since(log.lastSequence() - 5000, 1000));
            });
    }
    ~FullLogWithReaders()
    {
        m_stop = true;
        for (std::thread& reader : m_readers)
            reader.join();
    }

    engine::CaptionLog log;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_readers;
};

void BuildLineEvent(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::captionLine(FortyCharacters, u'C'));
}
BENCHMARK(BuildLineEvent);

// Appending to a full log of 100,000 lines while `state.range(0)` readers keep asking
// for everything after an old sequence, a page at a time.
void AppendWithReaders(benchmark::State& state)
{
    const engine::CaptionEvent line = engine::captionLine(FortyCharacters, u'L');
    FullLogWithReaders full(line, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(full.log.append(line));
}
BENCHMARK(AppendWithReaders)->Arg(0)->Arg(1)->Arg(4)->UseRealTime();

// What the drawing thread pays per line: offering the event to the feed, which a
// thread of its own moves into a full log while `state.range(0)` readers page through
// it. Offers refused by a full ring are counted (they would be lines lost).
void OfferToFeed(benchmark::State& state)
{
    const engine::CaptionEvent line = engine::captionLine(FortyCharacters, u'L');
    FullLogWithReaders full(line, int(state.range(0)));
    std::uint64_t refused = 0;
    {
        engine::CaptionFeed feed(full.log);
        for (auto _ : state) {
            engine::CaptionEvent event = line;
            event.drawnAtMs = 1765630000000;
            if (!feed.offer(std::move(event)))
                ++refused;
            // A display draws a line every few milliseconds at most; pausing now and then
            // keeps the ring from filling only because the loop is faster than any display.
            if (state.iterations() % 1024 == 0) {
                state.PauseTiming();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                state.ResumeTiming();
            }
        }
    }
    state.counters["refused"] = double(refused);
}
BENCHMARK(OfferToFeed)->Arg(0)->Arg(4)->UseRealTime();

void EventJson(benchmark::State& state)
{
    engine::CaptionEvent event = engine::captionLine(FortyCharacters, u'L');
    event.sequence = 123456;
    event.drawnAtMs = 1765630000000;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine::captionServerSentEvent(event));
}
BENCHMARK(EventJson);

void SnapshotOfFullLog(benchmark::State& state)
{
    const FullLogWithReaders full(engine::captionLine(FortyCharacters, u'L'), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(full.log.snapshot());
}
BENCHMARK(SnapshotOfFullLog)->Unit(benchmark::kMillisecond);

} // namespace
