// How long each line of a paste stays in view while the display catches up: the
// lines arrive at once on a screen of fewer lines, and the engine is ticked by hand
// (doubles for the window and the timer), every tick counted as the 10 ms the
// animation timer waits at the default rate. A line is in view from the tick its
// first row enters the caption to the tick its last row leaves it at the top; it
// is whole in view from the tick its last row entered to the tick its first row left.
// The last screenful of a paste stays until later lines push it out: not counted.
//   paste_in_view [lines pasted] [screen lines] [points]     (16 8 40)
#include "tests/support/EngineRig.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int TickMs = 10;

struct Seen {
    long firstIn = -1, allIn = -1, firstOut = -1, allOut = -1;
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p / 100.0 * double(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int pasted = argc > 1 ? std::max(2, std::atoi(argv[1])) : 16;
    const int screenLines = argc > 2 ? std::max(2, std::atoi(argv[2])) : 8;
    const int points = argc > 3 ? std::max(8, std::atoi(argv[3])) : 40;

    testing_support::EngineRig rig;
    rig.surface(1920, points, screenLines, 0);
    rig.timer.setInterval(6); // the default rate's interval, as the interpreter sets it
    auto& engine = rig.engine;
    engine::Bitmap probe(1, 1);
    probe.font().setName(QStringLiteral("Arial"));
    probe.font().setSize(points);
    const int band = probe.textHeight(QStringLiteral("yH"));
    const int screen = engine.CaptionImage.height();

    for (int i = 0; i < pasted; ++i)
        engine.queueCaption(QByteArray("Pasted line ") + QByteArray::number(i) + " of the talk\r");
    const std::int64_t base = engine.rowsMovedIntoView();
    std::vector<Seen> seen(static_cast<size_t>(pasted));
    long tick = 0;
    for (; tick < 1'000'000 && !(engine.idle() && tick > 0); ++tick) {
        engine.ScrollCaptionUp();
        const std::int64_t moved = engine.rowsMovedIntoView() - base;
        for (int k = 0; k < pasted; ++k) {
            // Row r of the paste is in view once more than r rows moved in, and
            // leaves the top once more than r + screen rows did.
            const std::int64_t first = std::int64_t(k) * band, last = first + band - 1;
            Seen& s = seen[size_t(k)];
            if (s.firstIn < 0 && moved > first)
                s.firstIn = tick;
            if (s.allIn < 0 && moved > last)
                s.allIn = tick;
            if (s.firstOut < 0 && moved > first + screen)
                s.firstOut = tick;
            if (s.allOut < 0 && moved > last + screen)
                s.allOut = tick;
        }
    }

    std::printf("%d lines pasted at once on %d lines of %d-point Arial (%d-row bands, %d-row screen); ticks counted "
                "as %d ms; everything in view after %ld ticks = %.2f s\n",
        pasted, screenLines, points, band, screen, TickMs, tick, double(tick * TickMs) / 1000);
    std::vector<double> inView, whole;
    for (int k = 0; k < pasted; ++k) {
        const Seen& s = seen[size_t(k)];
        if (s.allOut < 0)
            continue;
        inView.push_back(double((s.allOut - s.firstIn) * TickMs));
        whole.push_back(double((s.firstOut - s.allIn) * TickMs));
        if (pasted <= 40)
            std::printf("  line %3d: in view %5.0f ms (ticks %ld to %ld), whole in view %5.0f ms\n", k, inView.back(),
                s.firstIn, s.allOut, whole.back());
    }
    if (inView.empty())
        return 0;
    auto summary = [](const char* what, const std::vector<double>& ms) {
        std::printf("  %-32s %3zu lines: min %5.0f ms, median %5.0f ms, max %5.0f ms\n", what, ms.size(),
            *std::min_element(ms.begin(), ms.end()), percentile(ms, 50), *std::max_element(ms.begin(), ms.end()));
    };
    summary("in view, lines pushed out", inView);
    summary("whole in view, lines pushed out", whole);
    if (pasted >= 40) {
        // The middle tenth of the paste: the display is furthest behind there.
        const size_t from = size_t(pasted) * 45 / 100, to = std::min(inView.size(), size_t(pasted) * 55 / 100);
        if (from < to) {
            summary(
                "in view, middle lines", std::vector<double>(inView.begin() + long(from), inView.begin() + long(to)));
            summary("whole in view, middle lines",
                std::vector<double>(whole.begin() + long(from), whole.begin() + long(to)));
        }
    }
    return 0;
}
