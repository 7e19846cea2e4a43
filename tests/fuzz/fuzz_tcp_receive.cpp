// Feeds the TCP receive step chunk after chunk and checks what it must keep true:
// held text stays bounded and holds no line end, every entry ends with one, commands
// sit in order among the entries and a fit measures at most its bound; where no VT
// was sent there is no command, and no byte appears from nowhere or is lost except
// beyond the bound.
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
        const bool mayCommand = chunk.contains('\x0b') || !held.commandStart.isEmpty() || held.openFit.has_value();
        TcpStep step = tcpReceiveStep(std::move(held), chunk);
        held = step.held;

        std::size_t previous = 0;
        for (const TcpCommand& command : step.commands) {
            check(mayCommand);
            check(command.afterEntries >= previous && command.afterEntries <= step.entries.size());
            previous = command.afterEntries;
            if (command.kind == TcpCommand::Kind::Fit)
                check(command.fitText.startsWith('L') && command.fitText.size() <= MaxFitText);
        }

        QByteArray queued;
        for (const QByteArray& entry : step.entries) {
            const char last = entry.isEmpty() ? 0 : entry.back();
            const char end = last == '\n' && entry.size() >= 2 ? entry[entry.size() - 2] : last;
            check(end == '\r' || end == '\a' || end == '\f');
            queued += entry;
        }
        if (!mayCommand) {
            const QByteArray all = before + chunk;
            check(queued.size() + held.text.size() + step.dropped == all.size());
            check(queued + held.text == all.left(queued.size() + held.text.size()));
        }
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
