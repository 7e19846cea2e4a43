#pragma once

#include "engine/CaptionCodes.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace net {

// Text held while no line end has come stays within this many bytes; a station
// that never ends a line cannot make it grow further. No real station writes a
// line anywhere near this long.
constexpr qsizetype MaxHeldText = 64 * 1024;
// The fit command measures at most this many bytes, counted from its "L".
constexpr qsizetype MaxFitText = 255;

// VT "?" "0" and nothing else.
bool isStatusQuery(const QByteArray& bytes);
// The text a fit command (VT "T" "L" ...) measures: from the "L" on, at most
// MaxFitText bytes; nothing when the bytes are no fit command.
std::optional<QByteArray> fitTextOf(const QByteArray& bytes);

// Caption bytes cut after every line end (a CR, BEL or FF outside a VT escape; an
// LF right after a CR goes with it), one entry per line, so that each line is
// interpreted by itself however the bytes were chunked. `reader` carries the
// escape state from bytes read before. `rest` is what follows the last line end.
struct Lines {
    std::vector<QByteArray> entries;
    QByteArray rest;
};
Lines splitLines(QByteArray held, const QByteArray& bytes, engine::LineEndReader& reader);

// Caption text received on any connection and not queued yet, with the reader's
// state at its end.
struct TcpHeldText {
    QByteArray text;
    engine::LineEndReader reader;
};

// What one TCP data event comes to.
struct TcpStep {
    std::vector<QByteArray> entries;   // caption queue entries, in order; the timer is switched on with them
    bool statusQuery = false;          // answer the connection with the status report
    std::optional<QByteArray> fitText; // fit the font to this
    TcpHeldText held;                  // the new held text
    qsizetype dropped = 0;             // bytes cut off at MaxHeldText
};

// The receive step of every TCP connection: everything up to and including the
// last line end is queued, line by line; the rest stays held. held is shared by
// all connections (pass it moved, so that appending does not copy it).
TcpStep tcpReceiveStep(TcpHeldText held, const QByteArray& chunk);

using UdpClock = std::chrono::steady_clock;

// The repeat memory of the UDP input. A monotonic clock: the wall clock can jump.
struct UdpInputState {
    QByteArray LastUdpText;
    std::optional<UdpClock::time_point> LastUdpTime; // none yet: the first datagram is never a repeat
};

// A datagram equal to the last accepted one within this time is a retransmission.
constexpr std::chrono::milliseconds UdpRepeatWindow{50};

// What one datagram comes to.
struct UdpStep {
    std::vector<QByteArray> entries;   // caption queue entries: one per line, then what follows the last line end
    bool accepted = false;             // not a repeat
    bool statusQuery = false;          // send the status report back to the sender
    std::optional<QByteArray> fitText; // fit the font to this
    UdpInputState state;               // the new repeat memory
};

UdpStep udpReceiveStep(UdpInputState state, const QByteArray& datagram, UdpClock::time_point now);

// Status replies per source address: a status query costs three bytes and its
// reply about fifty times that, so a forged source could aim replies at a third
// party. At most RepliesPerSecond to one address in any second; the excess is
// dropped without a word. A station polling once a second never notices.
class ReplyLimiter {
public:
    static constexpr int RepliesPerSecond = 5;
    // Addresses remembered at once; while that many asked within the last second,
    // new addresses get no reply.
    static constexpr int MaxAddresses = 4096;

    bool allow(const QHostAddress& from, UdpClock::time_point now);
    std::int64_t refused() const { return m_refused; }

private:
    struct Window {
        UdpClock::time_point start;
        int replies = 0;
    };
    QHash<QHostAddress, Window> m_windows;
    std::int64_t m_refused = 0;
};

} // namespace net
