// The live view's encoder per message, without viewers: a whole frame and a scroll's
// new rows as PNG, plain and with the outline's and shadow's cover that frames carry
// while the display draws them (outline 4 px and a 4 px shadow).
#include "web/feeds/LiveFrames.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

// Three caption lines of 40 characters, white on black, as wide as a full-screen window.
QImage captionFrame()
{
    QImage frame(1920, 3 * 90, QImage::Format_RGB32);
    frame.fill(qRgb(0, 0, 0));
    QPainter painter(&frame);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(70);
    painter.setFont(font);
    painter.setPen(Qt::white);
    for (int line = 0; line < 3; ++line)
        painter.drawText(10, 70 + 90 * line, QStringLiteral("The quick brown fox jumps over the lazy"));
    return frame;
}

const engine::FrameUnderlay Outlined{4, 0x000000, 4};

// 0: plain (the picture only); 1: with the cover.
void WholeFrameMessage(benchmark::State& state)
{
    const QImage frame = captionFrame();
    const bool cover = state.range(0) == 1;
    for (auto _ : state) {
        std::string png = web::LiveFrames::encodePng(frame);
        if (cover)
            png += web::LiveFrames::encodePng(
                web::LiveFrames::underlayCover(frame, 0, frame.height(), 0xFFFFFF, 0, Outlined));
        benchmark::DoNotOptimize(png);
    }
    state.SetLabel(cover ? "outline 4 and shadow: picture and cover" : "plain: picture");
}
BENCHMARK(WholeFrameMessage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A scroll of 4 rows through the middle of a line; with the cover, the 5 rows above
// them go again.
void ScrollMessage(benchmark::State& state)
{
    const QImage frame = captionFrame();
    const bool cover = state.range(0) == 1;
    const int shift = 4;
    const int above = cover ? Outlined.outline + 1 : 0;
    const int first = 40 - above; // through the glyphs of the first line
    for (auto _ : state) {
        std::string png = web::LiveFrames::encodePng(frame.copy(0, first, frame.width(), shift + above));
        if (cover)
            png += web::LiveFrames::encodePng(
                web::LiveFrames::underlayCover(frame, first, shift + above, 0xFFFFFF, 0, Outlined));
        benchmark::DoNotOptimize(png);
    }
    state.SetLabel(cover ? "outline 4 and shadow: picture and cover" : "plain: picture");
}
BENCHMARK(ScrollMessage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
