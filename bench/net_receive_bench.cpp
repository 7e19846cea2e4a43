// Throughput of the pure receive steps and of the status report.
#include "AnsiCodec.h"
#include "Canvas.h"
#include "ReceiveSteps.h"
#include "StatusReport.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

using namespace net;

namespace {

QString numberedLine(int n)
{
    return QStringLiteral("This is caption line number %1 of the talk\r\n").arg(n);
}

// One line per chunk, as a station that writes whole lines sends them.
void BM_TcpStep_LinePerChunk(benchmark::State& state)
{
    std::vector<QString> lines;
    for (int i = 0; i < 1024; ++i)
        lines.push_back(numberedLine(i));
    QString held;
    size_t i = 0;
    for (auto _ : state) {
        TcpStep step = tcpReceiveStep(std::move(held), lines[i++ & 1023]);
        held = std::move(step.held);
        benchmark::DoNotOptimize(step.entry);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("lines");
}
BENCHMARK(BM_TcpStep_LinePerChunk);

// Each line in three chunks: the first two are held.
void BM_TcpStep_LineInThreeChunks(benchmark::State& state)
{
    const QString line = numberedLine(42);
    const QString parts[3] = {line.left(10), line.mid(10, 20), line.mid(30)};
    QString held;
    for (auto _ : state) {
        for (const QString& part : parts) {
            TcpStep step = tcpReceiveStep(std::move(held), part);
            held = std::move(step.held);
            benchmark::DoNotOptimize(step.entry);
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("lines");
}
BENCHMARK(BM_TcpStep_LineInThreeChunks);

// The whole data event: bytes through the code page, then the step.
void BM_TcpStep_BytesToEntry(benchmark::State& state)
{
    const QByteArray bytes = engine::textToAnsi(numberedLine(7));
    QString held;
    for (auto _ : state) {
        TcpStep step = tcpReceiveStep(std::move(held), engine::ansiToText(bytes));
        held = std::move(step.held);
        benchmark::DoNotOptimize(step.entry);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("lines");
}
BENCHMARK(BM_TcpStep_BytesToEntry);

// A station that never ends its line: every chunk meets the bound.
void BM_TcpStep_HeldAtTheBound(benchmark::State& state)
{
    const QString chunk(1024, u'x');
    QString held(MaxHeldText, u'x');
    for (auto _ : state) {
        TcpStep step = tcpReceiveStep(std::move(held), chunk);
        held = std::move(step.held);
        benchmark::DoNotOptimize(held);
    }
    state.SetBytesProcessed(state.iterations() * chunk.size());
}
BENCHMARK(BM_TcpStep_HeldAtTheBound);

void BM_UdpStep(benchmark::State& state)
{
    std::vector<QString> lines;
    for (int i = 0; i < 1024; ++i)
        lines.push_back(numberedLine(i));
    UdpInputState memory;
    UdpClock::time_point now{};
    size_t i = 0;
    for (auto _ : state) {
        now += std::chrono::microseconds(100);
        UdpStep step = udpReceiveStep(std::move(memory), lines[i++ & 1023], now);
        memory = std::move(step.state);
        benchmark::DoNotOptimize(step.entry);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("datagrams");
}
BENCHMARK(BM_UdpStep);

void BM_ReplyString(benchmark::State& state)
{
    engine::Bitmap scrollIn(1920, 0);
    scrollIn.font().setName(QStringLiteral("Arial"));
    scrollIn.font().setColour(engine::clWhite);
    scrollIn.brush().setColour(engine::clBlack);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplyString(scrollIn, 3));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplyString);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
