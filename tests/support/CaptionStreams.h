#pragma once

// Caption streams as a station writes them, line by line, and what a display makes
// of them: the rows that scroll into view, in order, and the screen at the end.
// Shared by the chunking property test and its fuzz target.

#include "engine/CaptionCodes.h"
#include "engine/CaptionFeed.h"
#include "engine/DisplayEngine.h"
#include "net/ReceiveSteps.h"
#include "tests/support/EngineRig.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace caption_streams {

// A source of choices: a random generator in the property test, fuzzed bytes in
// the fuzz target. next(n) gives a number in [0, n).
using Choose = std::function<int(int)>;

// One line as a station writes it: caption text with control codes and VT escapes,
// closed by a line end (CR LF, CR, BEL or FF). Escape arguments never make a chunk
// look like a command (VT "?" or VT "T").
inline QByteArray makeLine(const Choose& next)
{
    QByteArray line;
    const int pieces = next(6);
    for (int p = 0; p < pieces; ++p) {
        switch (next(13)) {
        case 0: line += char(engine::TAB); break;
        case 1: line += char(engine::LF); break;
        case 2: line += QByteArray("\x0bX\x0bY\x0bZ").mid(2 * next(3), 2); break;
        case 3: line += next(2) ? "\x0bI1" : "\x0bI0"; break;
        case 4: {
            // A rate byte may be anything but VT (which would start a new escape
            // and might then read as a command).
            char rate = char(next(256));
            if (rate == char(engine::VT))
                rate = 'R';
            line += "\x0bR";
            line += rate;
            break;
        }
        case 5:
            line += "\x0bQ";
            line += char("abc\r\n\a\f"[next(7)]); // an unknown code: the byte after it goes too
            break;
        case 6: line += char(engine::DEL); break;
        case 7: line += "^"; break;
        case 8: line += char(engine::US); break;
        case 9: line += QByteArray(1 + next(3), char(engine::BS)); break; // a correction
        default: {
            const int letters = 1 + next(8);
            for (int i = 0; i < letters; ++i)
                line += char("WAmi .,xyz\xe9\x80"[next(13)]);
            break;
        }
        }
    }
    switch (next(6)) {
    case 0: line += "\r"; break;
    case 1: line += "\a"; break;
    case 2: line += "\f"; break;
    default: line += "\r\n"; break;
    }
    return line;
}

// What the screen showed: a hash of every pixel row as it moved into view (not
// compared with the live line on, where a line shows as it grows), the visible
// caption at the end, and the text events logged.
struct Shown {
    std::vector<std::uint64_t> rows;
    QImage finalScreen;
    QStringList events;
    bool liveLine = false;
    bool operator==(const Shown& other) const
    {
        return (liveLine || rows == other.rows) && finalScreen == other.finalScreen && events == other.events;
    }
};

// A small display (so that a run is cheap) fed through the TCP receive step, chunk
// by chunk, then scrolled until nothing waits. With the live line on, the line being
// written is handed over after every chunk, as the TCP input does.
class SmallDisplay {
public:
    explicit SmallDisplay(bool liveLine = false)
    {
        m_rig.surface(160, 9, 2, 0x400000);
        engine.setLiveLine(liveLine);
    }

    Shown show(const std::vector<QByteArray>& chunks)
    {
        Shown shown;
        shown.liveLine = engine.liveLine();
        engine::CaptionLog log;
        {
            engine::CaptionFeed feed(log);
            engine.setCaptionFeed(&feed);
            net::TcpHeldText held;
            for (const QByteArray& chunk : chunks) {
                net::TcpStep step = net::tcpReceiveStep(std::move(held), chunk);
                held = std::move(step.held);
                for (QByteArray& entry : step.entries)
                    engine.queueCaption(std::move(entry));
                engine.lineSoFar(held.text);
                // Some ticks between chunks, as a station's pauses give.
                tick(shown, 3);
            }
            tick(shown, 1'000'000);
            engine.setCaptionFeed(nullptr);
        } // the feed hands everything over before it goes
        for (engine::CaptionEvent event : log.snapshot()) {
            event.sequence = 0; // what was shown, not when
            event.drawnAtMs = 0;
            shown.events.append(QString::fromUtf8(engine::captionJson(event)));
        }
        shown.finalScreen = engine.CaptionImage.image().copy();
        return shown;
    }

private:
    void tick(Shown& shown, int most)
    {
        for (int i = 0; i < most; ++i) {
            if (engine.idle())
                return;
            const std::int64_t before = engine.rowsMovedIntoView();
            engine.ScrollCaptionUp();
            const int moved = int(engine.rowsMovedIntoView() - before);
            const QImage& screen = engine.CaptionImage.image();
            for (int y = screen.height() - moved; y < screen.height(); ++y)
                shown.rows.push_back(qHashBits(screen.constScanLine(y), size_t(screen.bytesPerLine())));
        }
    }

    testing_support::EngineRig m_rig;
    engine::DisplayEngine& engine = m_rig.engine;
    engine::TCaptionQueue& queue = m_rig.queue;
};

// The same bytes cut at the given points (sorted, within the stream).
inline std::vector<QByteArray> cutAt(const QByteArray& stream, std::vector<qsizetype> points)
{
    std::sort(points.begin(), points.end());
    std::vector<QByteArray> chunks;
    qsizetype start = 0;
    for (const qsizetype point : points) {
        if (point <= start || point >= stream.size())
            continue;
        chunks.push_back(stream.mid(start, point - start));
        start = point;
    }
    chunks.push_back(stream.mid(start));
    return chunks;
}

} // namespace caption_streams
