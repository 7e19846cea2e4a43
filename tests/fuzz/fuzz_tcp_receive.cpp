// Feeds the TCP receive step chunk after chunk and checks what it must keep true:
// no character appears from nowhere, none is lost except beyond the bound, held
// text stays bounded, and a chunk is a command only when it is exactly one.
#include "AnsiCodec.h"
#include "ReceiveSteps.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

using namespace net;

#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            std::abort();                                                                                              \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    QString held;
    while (input.remaining_bytes() > 0) {
        QByteArray bytes;
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
            // Now and then a long run without line end, to reach the bound.
            const char filler = input.ConsumeIntegral<char>();
            bytes = QByteArray(input.ConsumeIntegralInRange<int>(1, int(MaxHeldText) + 1024), filler);
        } else {
            const std::string piece = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(0, 300));
            bytes = QByteArray(piece.data(), qsizetype(piece.size()));
        }
        const QString chunk = engine::ansiToText(bytes);

        const QString before = held;
        TcpStep step = tcpReceiveStep(std::move(held), chunk);
        held = step.held;

        const bool command = step.statusQuery || step.fitText.has_value();
        CHECK(!(step.statusQuery && step.fitText));
        CHECK(step.statusQuery == isStatusQuery(chunk));
        if (step.fitText) {
            CHECK(chunk.startsWith(QString::fromLatin1("\x0bTL")));
            CHECK(*step.fitText == chunk.mid(2, MaxFitText));
        }

        const QString all = before + (command ? QString() : chunk);
        const QString entry = step.entry.value_or(QString());
        CHECK(entry.size() + held.size() + step.dropped == all.size());
        CHECK(entry + held == all.left(entry.size() + held.size()));
        CHECK(held.size() <= MaxHeldText);
        if (!step.entry) {
            CHECK(!all.contains(QChar(CR)) && !all.contains(QChar(BEL)) && !all.contains(QChar(FF)));
        } else if (!(chunk.contains(QChar(BEL)) && chunk.contains(QChar(FF)))) {
            CHECK(held.isEmpty() && entry == all);
        } else {
            CHECK(entry.isEmpty() || entry.endsWith(QChar(CR)));
            CHECK(entry.count(QChar(CR)) <= 1);
        }
    }
    return 0;
}
