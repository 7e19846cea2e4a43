// Throughput of the pure receive steps and of the status report.
#include "engine/AnsiCodec.h"
#include "engine/Canvas.h"
#include "net/ReceiveSteps.h"
#include "net/StatusReport.h"

#include <benchmark/benchmark.h>

using namespace net;

namespace {

// The number makes the lines differ, and the CR LF completes each one.
QByteArray numberedLine(int n)
{
    return QByteArrayLiteral("This is caption line number ") + QByteArray::number(n)
        + QByteArrayLiteral(" of the talk\r\n");
}

// One line per chunk, as a station that writes whole lines sends them.
void BM_TcpStep_LinePerChunk(benchmark::State& state)
{
    // The lines are made before the timed loop, so building them is not measured.
    std::vector<QByteArray> lines;
    for (int i = 0; i < 1024; ++i)
        lines.push_back(numberedLine(i));
    TcpHeldText held;
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index, 1024 giving 0 again. It works because the pool size is a power
        // of two; change the two together.
        TcpStep step = tcpReceiveStep(std::move(held), lines[i++ & 1023]);
        // The held text goes from step to step as it would on a connection. It was moved from in
        // the call above, so it must be set again before the next one.
        held = std::move(step.held);
        benchmark::DoNotOptimize(step.entries);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("lines");
}
BENCHMARK(BM_TcpStep_LinePerChunk);

// Each line in three chunks: the first two are held.
void BM_TcpStep_LineInThreeChunks(benchmark::State& state)
{
    const QByteArray line = numberedLine(42);
    // The line is 44 bytes, cut into 10, 20 and 14; only the last part carries the CR LF.
    const QByteArray parts[3] = {line.left(10), line.mid(10, 20), line.mid(30)};
    TcpHeldText held;
    for (auto _ : state) {
        for (const QByteArray& part : parts) {
            TcpStep step = tcpReceiveStep(std::move(held), part);
            held = std::move(step.held);
            benchmark::DoNotOptimize(step.entries);
        }
    }
    // One iteration is three steps but one finished line, so the rate is in lines.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("lines");
}
BENCHMARK(BM_TcpStep_LineInThreeChunks);

// Several lines in one chunk, each an entry of its own.
void BM_TcpStep_ThreeLinesPerChunk(benchmark::State& state)
{
    // The same three lines come in every round, each ending in CR LF, so no partial line is left
    // at the end of the chunk.
    const QByteArray bytes = numberedLine(7) + numberedLine(8) + numberedLine(9);
    TcpHeldText held;
    for (auto _ : state) {
        TcpStep step = tcpReceiveStep(std::move(held), bytes);
        held = std::move(step.held);
        benchmark::DoNotOptimize(step.entries);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("lines");
}
BENCHMARK(BM_TcpStep_ThreeLinesPerChunk);

// A station that never ends its line: every chunk meets the bound.
void BM_TcpStep_HeldAtTheBound(benchmark::State& state)
{
    const QByteArray chunk(1024, 'x');
    // Starts with the held text already full, so the first iteration does the same work as the
    // later ones.
    TcpHeldText held{QByteArray(MaxHeldText, 'x'), {}};
    for (auto _ : state) {
        TcpStep step = tcpReceiveStep(std::move(held), chunk);
        held = std::move(step.held);
        // Without a line end the held text is the result to keep alive, not the entries.
        benchmark::DoNotOptimize(held);
    }
    // Counts only the 1024 new bytes of each step, not the held text it works on.
    state.SetBytesProcessed(state.iterations() * chunk.size());
}
BENCHMARK(BM_TcpStep_HeldAtTheBound);

void BM_UdpStep(benchmark::State& state)
{
    std::vector<QByteArray> lines;
    for (int i = 0; i < 1024; ++i)
        lines.push_back(numberedLine(i));
    UdpInputState memory;
    UdpClock::time_point now{};
    size_t i = 0;
    for (auto _ : state) {
        // The time is passed in rather than read from a clock, so runs are repeatable and no clock
        // call is measured. At 100 microseconds a datagram, the same text comes round again after
        // 102.4 ms.
        now += std::chrono::microseconds(100);
        UdpStep step = udpReceiveStep(std::move(memory), lines[i++ & 1023], now);
        memory = std::move(step.state);
        benchmark::DoNotOptimize(step.entries);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("datagrams");
}
BENCHMARK(BM_UdpStep);

void BM_ReplyString(benchmark::State& state)
{
    // The facts are made once outside the loop, so only building the reply is timed.
    const engine::StatusFacts facts{1920, 0, QStringLiteral("Arial"), engine::clWhite, engine::clBlack, 14, 3};
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplyString(facts));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplyString);

} // namespace
