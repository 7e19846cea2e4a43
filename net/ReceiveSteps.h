#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace net {

// Control characters the receive steps look at.
constexpr char16_t BEL = 7;
constexpr char16_t LF = 10;
constexpr char16_t VT = 11;
constexpr char16_t FF = 12;
constexpr char16_t CR = 13;

// Text held while no CR, BEL or FF has come stays within this many characters; a
// station that never ends a line cannot make it grow further. No real station
// writes a line anywhere near this long.
constexpr qsizetype MaxHeldText = 64 * 1024;
// The fit command measures at most this many characters, counted from its "L".
constexpr qsizetype MaxFitText = 255;

// VT "?" "0" and nothing else.
bool isStatusQuery(const QString& text);
// The text a fit command (VT "T" "L" ...) measures: from the "L" on, at most
// MaxFitText characters; nothing when the text is no fit command.
std::optional<QString> fitTextOf(const QString& text);

// What one TCP data event comes to.
struct TcpStep {
    std::optional<QString> entry;   // one CaptionQueue entry; the timer is switched on with it
    bool statusQuery = false;       // answer the connection with the status report
    std::optional<QString> fitText; // SetDisplayFromString with this
    QString held;                   // the new TcpPendingText
    qsizetype dropped = 0;          // characters cut off at MaxHeldText
};

// The receive step of every TCP connection. held is the shared TcpPendingText
// (pass it moved, so that appending does not copy it).
TcpStep tcpReceiveStep(QString held, const QString& chunk);

using UdpClock = std::chrono::steady_clock;

// The repeat memory of the UDP input. A monotonic clock: the wall clock can jump.
struct UdpInputState {
    QString LastUdpText;
    std::optional<UdpClock::time_point> LastUdpTime; // none yet: the first datagram is never a repeat
};

// A datagram equal to the last accepted one within this time is a retransmission.
constexpr std::chrono::milliseconds UdpRepeatWindow{50};

// What one datagram comes to.
struct UdpStep {
    std::optional<QString> entry;   // one CaptionQueue entry
    bool statusQuery = false;       // send the status report back to the sender
    std::optional<QString> fitText; // SetDisplayFromString with this
    UdpInputState state;            // the new repeat memory
};

UdpStep udpReceiveStep(UdpInputState state, const QString& datagram, UdpClock::time_point now);

} // namespace net
