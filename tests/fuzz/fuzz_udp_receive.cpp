// Feeds the UDP receive step datagrams at fuzzed moments and checks the repeat rule:
// a datagram is dropped exactly when it repeats the last accepted one within 50 ms,
// and an accepted one is queued unchanged.
#include "FuzzSupport.h"
#include "net/ReceiveSteps.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace net;
using namespace std::chrono_literals;

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    UdpInputState state;
    UdpClock::time_point now = UdpClock::time_point{} + 1h;
    while (input.remaining_bytes() > 0) {
        now += std::chrono::milliseconds(input.ConsumeIntegralInRange<int>(0, 120));
        const std::string piece = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(0, 64));
        const QByteArray datagram(piece.data(), qsizetype(piece.size()));

        const UdpInputState before = state;
        UdpStep step = udpReceiveStep(state, datagram, now);
        state = step.state;

        check(step.statusQuery == isStatusQuery(datagram));
        const QByteArray text = step.statusQuery ? QByteArray() : datagram;
        check(step.fitText == fitTextOf(text));
        const bool repeat = before.LastUdpTime && before.LastUdpText == text && now - *before.LastUdpTime < 50ms;
        if (repeat) {
            check(!step.accepted && step.entries.empty());
            check(state.LastUdpText == before.LastUdpText && state.LastUdpTime == before.LastUdpTime);
        } else {
            // Accepted: queued whole, line by line.
            QByteArray queued;
            for (const QByteArray& entry : step.entries)
                queued += entry;
            check(step.accepted && !step.entries.empty() && queued == text);
            check(state.LastUdpText == text && state.LastUdpTime == now);
        }
    }
    return 0;
}
