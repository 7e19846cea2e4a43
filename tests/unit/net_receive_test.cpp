#include "net/ReceiveSteps.h"

#include <QByteArray>
#include <QHostAddress>

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

using namespace net;
using namespace std::chrono_literals;

// Table rows leave out the outcomes they expect none of.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Entries = std::vector<QByteArray>;

QByteArray b(const char* bytes)
{
    return QByteArray(bytes);
}

// What a run of chunks came to, starting from some held text.
struct TcpOutcome {
    Entries entries;
    int statusQueries = 0;
    Entries fits{};
    QByteArray held;
};

TcpOutcome feedTcp(const QByteArray& heldBefore, const std::vector<QByteArray>& chunks)
{
    TcpOutcome out;
    TcpHeldText held;
    for (const char byte : heldBefore)
        held.reader.feed(static_cast<unsigned char>(byte));
    held.text = heldBefore;
    for (const QByteArray& chunk : chunks) {
        TcpStep step = tcpReceiveStep(std::move(held), chunk);
        held = std::move(step.held);
        for (const QByteArray& entry : step.entries)
            out.entries.push_back(entry);
        out.statusQueries += step.statusQuery ? 1 : 0;
        if (step.fitText)
            out.fits.push_back(*step.fitText);
    }
    out.held = held.text;
    return out;
}

struct TcpRow {
    const char* name; // the bytes fed, chunk by chunk
    QByteArray heldBefore;
    std::vector<QByteArray> chunks;
    Entries entries;
    QByteArray heldAfter;
    int statusQueries = 0;
    Entries fits{};
};

} // namespace

TEST(TcpReceiveStep, Table)
{
    const QByteArray longTail(300, 'y');
    const std::vector<TcpRow> rows = {
        {"text CR LF", {}, {b("Hello\r\n")}, {b("Hello\r\n")}, {}},
        {"a CR LF b CR LF c CR LF", {}, {b("a\r\nb\r\nc\r\n")}, {b("a\r\n"), b("b\r\n"), b("c\r\n")}, {}},
        {"a CR LF start of b | end of b CR LF", {}, {b("a\r\nstart of b"), b(" end of b\r\n")},
            {b("a\r\n"), b("start of b end of b\r\n")}, {}},
        {"text", {}, {b("Hello")}, {}, b("Hello")},
        {"He | llo CR LF", {}, {b("He"), b("llo\r\n")}, {b("Hello\r\n")}, {}},
        {"(held A) B CR", b("from A "), {b("from B\r")}, {b("from A from B\r")}, {}},
        {"text CR without LF", {}, {b("x\r")}, {b("x\r")}, {}},
        {"x CR | LF y CR LF", {}, {b("x\r"), b("\ny\r\n")}, {b("x\r"), b("\ny\r\n")}, {}},
        {"x CR CR LF", {}, {b("x\r\r\n")}, {b("x\r"), b("\r\n")}, {}},
        {"x CR y", {}, {b("x\ry")}, {b("x\r")}, b("y")},
        {"LF alone", {}, {b("x\n")}, {}, b("x\n")},
        {"BEL", {}, {b("\a")}, {b("\a")}, {}},
        {"FF", {}, {b("\f")}, {b("\f")}, {}},
        {"FF text CR LF", {}, {b("\fHi\r\n")}, {b("\f"), b("Hi\r\n")}, {}},
        {"VT ? 0", {}, {b("\x0b?0")}, {}, {}, 1},
        {"(held) VT ? 0", b("abc"), {b("\x0b?0")}, {}, b("abc"), 1},
        {"VT ? 0 CR LF", {}, {b("\x0b?0\r\n")}, {b("\x0b?0\r\n")}, {}},
        {"x VT ? 0", {}, {b("x\x0b?0")}, {}, b("x\x0b?0")},
        {"VT ? 0 | VT ? 0", {}, {b("\x0b?0"), b("\x0b?0")}, {}, {}, 2},
        {"VT T L text CR LF", {}, {b("\x0bTLfit me\r\n")}, {}, {}, 0, {b("Lfit me\r\n")}},
        {"VT T L", {}, {b("\x0bTL")}, {}, {}, 0, {b("L")}},
        {"VT t l text CR LF", {}, {b("\x0btlno fit\r\n")}, {b("\x0btlno fit\r\n")}, {}},
        {"VT T x", {}, {b("\x0bTx")}, {}, b("\x0bTx")},
        // A line end inside an escape is no line end: the escape takes it.
        {"VT CR LF xyz CR LF", {}, {b("\x0b\r\nxyz\r\n")}, {b("\x0b\r\nxyz\r\n")}, {}},
        {"ab VT | BEL x CR", {}, {b("ab\x0b"), b("\ax\r")}, {b("ab\x0b\ax\r")}, {}},
        {"ab VT I | CR x CR", {}, {b("ab\x0bI"), b("\rx\r")}, {b("ab\x0bI\rx\r")}, {}},
        {"VT R FF CR", {}, {b("\x0bR\f\r")}, {b("\x0bR\f\r")}, {}},
        {"VT Y CR", {}, {b("\x0bY\r")}, {b("\x0bY\r")}, {}},
        {"BEL FF one CR two CR", {}, {b("\a\fone\rtwo\r")}, {b("\a"), b("\f"), b("one\r"), b("two\r")}, {}},
        {"BEL FF", {}, {b("\a\f")}, {b("\a"), b("\f")}, {}},
        {"(held x) BEL FF one CR", b("x"), {b("\a\fone\r")}, {b("x\a"), b("\f"), b("one\r")}, {}},
        {"BEL FF CR 300 y", {}, {b("\a\f\r") + longTail}, {b("\a"), b("\f"), b("\r")}, longTail},
        {"(empty)", {}, {b("")}, {}, {}},
        {"(held text) (empty)", b("abc"), {b("")}, {}, b("abc")},
    };
    for (const TcpRow& row : rows) {
        SCOPED_TRACE(row.name);
        const TcpOutcome out = feedTcp(row.heldBefore, row.chunks);
        EXPECT_EQ(out.entries, row.entries);
        EXPECT_EQ(out.held, row.heldAfter);
        EXPECT_EQ(out.statusQueries, row.statusQueries);
        EXPECT_EQ(out.fits, row.fits);
    }
}

TEST(TcpReceiveStep, FitTextIsCutTo255CharactersFromTheL)
{
    const QByteArray text = b("\x0bTL") + QByteArray(400, 'w') + b("\r\n");
    const TcpStep step = tcpReceiveStep({}, text);
    ASSERT_TRUE(step.fitText);
    EXPECT_EQ(step.fitText->size(), 255);
    EXPECT_EQ(step.fitText->at(0), 'L');
    EXPECT_TRUE(step.entries.empty());
}

TEST(TcpReceiveStep, HeldTextWithoutLineEndStaysWithinTheBound)
{
    TcpHeldText held;
    qsizetype dropped = 0;
    const QByteArray piece(10'000, 'x');
    for (int i = 0; i < 20; ++i) {
        TcpStep step = tcpReceiveStep(std::move(held), piece);
        EXPECT_TRUE(step.entries.empty());
        held = std::move(step.held);
        dropped += step.dropped;
        ASSERT_LE(held.text.size(), MaxHeldText);
    }
    EXPECT_EQ(held.text.size(), MaxHeldText);
    EXPECT_EQ(dropped, 200'000 - MaxHeldText);

    // The line end, when it comes, takes the kept front of the line along.
    const TcpStep end = tcpReceiveStep(std::move(held), b("\r\n"));
    ASSERT_EQ(end.entries.size(), 1u);
    EXPECT_EQ(end.entries[0].size(), MaxHeldText + 2);
    EXPECT_TRUE(end.entries[0].endsWith("x\r\n"));
    EXPECT_TRUE(end.held.text.isEmpty());
}

TEST(TcpReceiveStep, EveryLineOfAChunkIsQueuedAndNothingIsLeft)
{
    // BEL and FF in one chunk once held back all but the first line; now every
    // line goes at once, each as an entry of its own.
    TcpHeldText held;
    for (int i = 0; i < 1000; ++i) {
        TcpStep step = tcpReceiveStep(std::move(held), b("\a\fsome caption line\rand another line\r"));
        held = std::move(step.held);
        ASSERT_EQ(step.entries, (Entries{b("\a"), b("\f"), b("some caption line\r"), b("and another line\r")}));
        ASSERT_TRUE(held.text.isEmpty());
    }
}

namespace {

struct Timed {
    int atMs;
    QByteArray text;
};

struct UdpOutcome {
    Entries entries;
    int statusQueries = 0;
    Entries fits{};
};

UdpOutcome feedUdp(const std::vector<Timed>& datagrams)
{
    // An arbitrary, large start: the clock is monotonic, not the time of day.
    const UdpClock::time_point start = UdpClock::time_point{} + 1000h;
    UdpInputState state;
    UdpOutcome out;
    for (const Timed& d : datagrams) {
        UdpStep step = udpReceiveStep(std::move(state), d.text, start + std::chrono::milliseconds(d.atMs));
        state = std::move(step.state);
        for (const QByteArray& entry : step.entries)
            out.entries.push_back(entry);
        out.statusQueries += step.statusQuery ? 1 : 0;
        if (step.fitText)
            out.fits.push_back(*step.fitText);
    }
    return out;
}

struct UdpRow {
    const char* name;
    std::vector<Timed> datagrams;
    Entries entries;
    int statusQueries = 0;
    Entries fits{};
};

std::vector<Timed> every(int periodMs, int count, const QByteArray& text)
{
    std::vector<Timed> out;
    for (int i = 0; i < count; ++i)
        out.push_back({i * periodMs, text});
    return out;
}

} // namespace

TEST(UdpReceiveStep, Table)
{
    const QByteArray a = "a\r";
    const QByteArray b = "b\r";
    const QByteArray query = "\x0b?0";
    auto s = [](const char* bytes) { return QByteArray(bytes); };
    const UdpRow rows[] = {
        {"a CR @0, a CR @10", {{0, a}, {10, a}}, {a}},
        {"a CR @0, a CR @60", {{0, a}, {60, a}}, {a, a}},
        {"a CR @0, a CR @49", {{0, a}, {49, a}}, {a}},
        {"a CR @0, a CR @50", {{0, a}, {50, a}}, {a, a}},
        {"a CR every 30 ms, 9 times", every(30, 9, a), {a, a, a, a, a}},
        {"a CR @0, b CR @1", {{0, a}, {1, b}}, {a, b}},
        {"a CR @0, b CR @10, a CR @20", {{0, a}, {10, b}, {20, a}}, {a, b, a}},
        {"(empty) @0", {{0, s("")}}, {s("")}},
        {"a @0 (no line end is carried)", {{0, s("a")}, {5, s("b\r")}}, {s("a"), s("b\r")}},
        {"VT T L text CR", {{0, s("\x0bTLfit\r")}}, {s("\x0bTLfit\r")}, 0, {s("Lfit\r")}},
        {"VT T L text CR twice @0, @10", {{0, s("\x0bTLfit\r")}, {10, s("\x0bTLfit\r")}}, {s("\x0bTLfit\r")}, 0,
            {s("Lfit\r"), s("Lfit\r")}},
        {"VT ? 0 @0, VT ? 0 @10", {{0, query}, {10, query}}, {s("")}, 2},
        {"VT ? 0 @0, VT ? 0 @60", {{0, query}, {60, query}}, {s(""), s("")}, 2},
        {"(empty) @0, VT ? 0 @10", {{0, s("")}, {10, query}}, {s("")}, 1},
        {"VT ? 0 CR", {{0, s("\x0b?0\r")}}, {s("\x0b?0\r")}},
        {"VT t l text CR", {{0, s("\x0btlx\r")}}, {s("\x0btlx\r")}},
        // Each line of a datagram is an entry of its own; what follows the last line end too.
        {"a CR LF b CR LF c CR LF", {{0, s("a\r\nb\r\nc\r\n")}}, {s("a\r\n"), s("b\r\n"), s("c\r\n")}},
        {"a CR b", {{0, s("a\rb")}}, {s("a\r"), s("b")}},
        {"FF x CR", {{0, s("\fx\r")}}, {s("\f"), s("x\r")}},
        {"a CR LF b CR LF twice @0, @10", {{0, s("a\r\nb\r\n")}, {10, s("a\r\nb\r\n")}}, {s("a\r\n"), s("b\r\n")}},
    };
    for (const UdpRow& row : rows) {
        SCOPED_TRACE(row.name);
        const UdpOutcome out = feedUdp(row.datagrams);
        EXPECT_EQ(out.entries, row.entries);
        EXPECT_EQ(out.statusQueries, row.statusQueries);
        EXPECT_EQ(out.fits, row.fits);
    }
}

TEST(UdpReceiveStep, ARepeatChangesNeitherField)
{
    const UdpClock::time_point t0 = UdpClock::time_point{} + 5s;
    UdpStep first = udpReceiveStep({}, "a\r", t0);
    ASSERT_TRUE(first.accepted);
    EXPECT_EQ(first.state.LastUdpText, "a\r");
    EXPECT_EQ(first.state.LastUdpTime, t0);
    UdpStep repeat = udpReceiveStep(first.state, "a\r", t0 + 20ms);
    EXPECT_FALSE(repeat.accepted);
    EXPECT_TRUE(repeat.entries.empty());
    EXPECT_EQ(repeat.state.LastUdpTime, t0);
}

TEST(UdpReceiveStep, TheFirstDatagramIsNeverARepeat)
{
    // Even at the clock's very start, and even when it is empty like the initial text.
    EXPECT_TRUE(udpReceiveStep({}, "", UdpClock::time_point{}).accepted);
    EXPECT_TRUE(udpReceiveStep({}, "x", UdpClock::time_point{}).accepted);
}

TEST(CommandRecognition, ExactAndCaseSensitive)
{
    auto s = [](const char* bytes) { return QByteArray(bytes); };
    EXPECT_TRUE(isStatusQuery(s("\x0b?0")));
    EXPECT_FALSE(isStatusQuery(s("\x0b?0\r\n")));
    EXPECT_FALSE(isStatusQuery(s(" \x0b?0")));
    EXPECT_FALSE(isStatusQuery(s("\x0b?")));
    EXPECT_FALSE(isStatusQuery(s("?0")));
    EXPECT_EQ(fitTextOf(s("\x0bTLabc")), s("Labc"));
    EXPECT_FALSE(fitTextOf(s("\x0bTlabc")));
    EXPECT_FALSE(fitTextOf(s("\x0btLabc")));
    EXPECT_FALSE(fitTextOf(s("x\x0bTLabc")));
    EXPECT_FALSE(fitTextOf(s("\x0bT")));
}

TEST(ReplyLimiter, AnAddressGetsAtMostFiveRepliesASecondAndOthersAreNotTouched)
{
    ReplyLimiter limiter;
    const QHostAddress flooder(QStringLiteral("192.0.2.7"));
    const QHostAddress station(QStringLiteral("192.0.2.8"));
    const UdpClock::time_point t0 = UdpClock::time_point{} + 100h;
    int allowed = 0;
    // 100 queries a second for 3 seconds.
    for (int i = 0; i < 300; ++i)
        allowed += limiter.allow(flooder, t0 + std::chrono::milliseconds(i * 10)) ? 1 : 0;
    EXPECT_LE(allowed, 3 * ReplyLimiter::RepliesPerSecond);
    EXPECT_GE(allowed, 3 * ReplyLimiter::RepliesPerSecond - 1);
    EXPECT_EQ(limiter.refused(), 300 - allowed);
    // A station polling once a second is always answered, flood or not.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(limiter.allow(station, t0 + std::chrono::seconds(i)));
}

TEST(ReplyLimiter, ForgedSourcesCannotGrowItsMemory)
{
    ReplyLimiter limiter;
    const UdpClock::time_point t0 = UdpClock::time_point{} + 100h;
    int allowed = 0;
    for (quint32 i = 0; i < 3 * ReplyLimiter::MaxAddresses; ++i)
        allowed += limiter.allow(QHostAddress(0x0A000000u + i), t0) ? 1 : 0;
    EXPECT_EQ(allowed, ReplyLimiter::MaxAddresses);
    // A second later the old windows make room again.
    EXPECT_TRUE(limiter.allow(QHostAddress(QStringLiteral("192.0.2.9")), t0 + std::chrono::seconds(1)));
}
