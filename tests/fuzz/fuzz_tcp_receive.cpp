// Feeds the TCP receive step chunk after chunk and checks what it must keep true:
// no byte appears from nowhere, none is lost except beyond the bound, held text
// stays bounded and holds no line end, every entry ends with one, and a chunk is a
// command only when it is exactly one.
#include "FuzzSupport.h"
#include "net/ReceiveSteps.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace net;
using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    TcpHeldText held;
    while (input.remaining_bytes() > 0) {
        QByteArray chunk;
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
            // Now and then a long run without line end, to reach the bound.
            const char filler = input.ConsumeIntegral<char>();
            chunk = QByteArray(input.ConsumeIntegralInRange<int>(1, int(MaxHeldText) + 1024), filler);
        } else {
            const std::string piece = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(0, 300));
            chunk = QByteArray(piece.data(), qsizetype(piece.size()));
        }

        const QByteArray before = held.text;
        TcpStep step = tcpReceiveStep(std::move(held), chunk);
        held = step.held;

        const bool command = step.statusQuery || step.fitText.has_value();
        check(!(step.statusQuery && step.fitText));
        check(step.statusQuery == isStatusQuery(chunk));
        if (step.fitText) {
            check(chunk.startsWith("\x0bTL"));
            check(*step.fitText == chunk.mid(2, MaxFitText));
        }

        const QByteArray all = before + (command ? QByteArray() : chunk);
        QByteArray queued;
        for (const QByteArray& entry : step.entries) {
            const char last = entry.isEmpty() ? 0 : entry.back();
            const char end = last == '\n' && entry.size() >= 2 ? entry[entry.size() - 2] : last;
            check(end == '\r' || end == '\a' || end == '\f');
            queued += entry;
        }
        check(queued.size() + held.text.size() + step.dropped == all.size());
        check(queued + held.text == all.left(queued.size() + held.text.size()));
        check(held.text.size() <= MaxHeldText);
        // What is held ends no line, read as the interpreter reads it.
        engine::LineEndReader reader;
        for (const char byte : queued)
            reader.feed(static_cast<unsigned char>(byte));
        for (const char byte : std::as_const(held.text))
            check(!reader.feed(static_cast<unsigned char>(byte)) || step.dropped > 0);
    }
    return 0;
}
