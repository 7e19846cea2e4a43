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

// The TCP input's state between two chunks: caption text received on any
// connection and not queued yet, and a command cut in two by the chunking.
struct TcpHeldText {
    QByteArray text;              // caption bytes after the last line end
    engine::LineEndReader reader; // where reading stands at the end of text
    // text holds more than LFs: no command can start before its line end.
    bool lineBegun = false;
    // VT, VT "?" or VT "T" that ended a chunk where a command may start: the next
    // chunk decides whether it is one.
    QByteArray commandStart;
    // A fit command whose line end has not come yet: its text so far. The rest of
    // its line, in later chunks, is still its.
    std::optional<QByteArray> openFit;
    engine::LineEndReader fitReader;
    // The fit ended with the chunk, at a CR: an LF right after it is still its.
    bool fitEndedAtCr = false;
};

// A network command found in a TCP chunk, in its place among the caption lines.
struct TcpCommand {
    enum class Kind { StatusQuery, Fit };
    Kind kind = Kind::StatusQuery;
    QByteArray fitText;           // Fit: from its "L", at most MaxFitText bytes
    std::size_t afterEntries = 0; // how many of the step's entries come before it
};

// What one TCP data event comes to.
struct TcpStep {
    std::vector<QByteArray> entries;  // caption queue entries, in order; the timer is switched on with them
    std::vector<TcpCommand> commands; // answered or applied in order, between the entries
    TcpHeldText held;                 // the new held text
    qsizetype dropped = 0;            // bytes cut off at MaxHeldText
};

// The receive step of every TCP connection: everything up to and including the
// last line end is queued, line by line; the rest stays held. held is shared by
// all connections (pass it moved, so that appending does not copy it).
//
// Commands are found where a station can rely on them whatever the chunking: at a
// command position, that is at the start of every chunk, and wherever no caption
// text is held (after a line end or a command; LFs do not count as text):
// - VT "?" "0" is a status query; reading goes on right after it;
// - VT "T" "L" starts a fit command that runs to its own line end, which is part
//   of it; when a chunk ends first, the font is fitted to what came, and again
//   when the line end arrives.
// A chunk that is exactly VT "?" "0" is a query whatever is held.
TcpStep tcpReceiveStep(TcpHeldText held, const QByteArray& chunk);

using UdpClock = std::chrono::steady_clock;

// The repeat memory of the UDP input. A monotonic clock: the wall clock can jump.
struct UdpInputState {
    QByteArray LastUdpText;
    std::optional<UdpClock::time_point> LastUdpTime; // when it arrived; none yet: the first datagram is never a repeat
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

// arrived: when the datagram reached the machine (the kernel's receive time where
// there is one), not when it was read: a display busy for a while reads a station's
// deliberate repeat right after the original, yet it is no retransmission.
UdpStep udpReceiveStep(UdpInputState state, const QByteArray& datagram, UdpClock::time_point arrived);

// Status replies to UDP senders. A status query costs three bytes and its reply
// about fifty times that, so a forged source address could aim replies at a third
// party. Each address has a budget of PerAddressRate replies a second that saves
// up to PerAddressBurst (a token bucket): a station polling ten times a second never
// runs out. All addresses together get at most TotalRate a second (saving up to
// TotalBurst), so many forged addresses cannot multiply the budget. The excess is
// dropped without a word and counted.
class ReplyLimiter {
public:
    static constexpr int PerAddressRate = 20;
    static constexpr int PerAddressBurst = 20;
    static constexpr int TotalRate = 200;
    static constexpr int TotalBurst = 200;
    // Addresses remembered at once. One whose budget is full again is forgotten
    // when room is needed (it would start from a full budget anyway); while every
    // remembered one is still saving up, new addresses get no reply.
    static constexpr int MaxAddresses = 4096;
    // Looking for addresses to forget costs a pass over all of them: at most this often.
    static constexpr std::chrono::milliseconds SweepInterval{100};

    // Times are the input's monotonic clock; one earlier than the last seen counts as the last.
    bool allow(const QHostAddress& from, UdpClock::time_point now);
    std::int64_t refused() const { return m_refused; }
    int addresses() const { return int(m_buckets.size()); }
    // The most addresses remembered at once so far.
    int mostAddresses() const { return m_mostAddresses; }

private:
    struct Bucket {
        double tokens = 0;
        UdpClock::time_point at;
    };
    static void refill(Bucket& bucket, double rate, double burst, UdpClock::time_point now);
    static bool full(const Bucket& bucket, double rate, double burst, UdpClock::time_point now);
    void forgetFullBudgets(UdpClock::time_point now);

    QHash<QHostAddress, Bucket> m_buckets;
    Bucket m_total{TotalBurst, {}};
    std::optional<UdpClock::time_point> m_lastSweep;
    std::int64_t m_refused = 0;
    int m_mostAddresses = 0;
};

} // namespace net
