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
    // Entries and replies in the order the input acts on them: "reply" for a
    // status report, "fit:" and its text for a fit, the entry's bytes otherwise.
    std::vector<QByteArray> order;
};

TcpOutcome feedTcp(const QByteArray& heldBefore, const std::vector<QByteArray>& chunks)
{
    TcpOutcome out;
    TcpHeldText held;
    // Held text is what an earlier chunk left without a line end.
    std::vector<QByteArray> all = chunks;
    if (!heldBefore.isEmpty())
        all.insert(all.begin(), heldBefore);
    bool first = true;
    for (const QByteArray& chunk : all) {
        TcpStep step = tcpReceiveStep(std::move(held), chunk);
        held = std::move(step.held);
        if (first && !heldBefore.isEmpty()) {
            EXPECT_TRUE(step.entries.empty() && step.commands.empty());
            first = false;
            continue;
        }
        first = false;
        std::size_t queued = 0;
        for (const TcpCommand& command : step.commands) {
            for (; queued < command.afterEntries; ++queued)
                out.order.push_back(step.entries[queued]);
            if (command.kind == TcpCommand::Kind::StatusQuery) {
                ++out.statusQueries;
                out.order.push_back("reply");
            } else {
                out.fits.push_back(command.fitText);
                out.order.push_back("fit:" + command.fitText);
            }
        }
        for (; queued < step.entries.size(); ++queued)
            out.order.push_back(step.entries[queued]);
        for (const QByteArray& entry : step.entries)
            out.entries.push_back(entry);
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
        // Where a command may start, VT ? 0 is a query whatever follows it.
        {"VT ? 0 CR LF", {}, {b("\x0b?0\r\n")}, {b("\r\n")}, {}, 1},
        {"x VT ? 0", {}, {b("x\x0b?0")}, {}, b("x\x0b?0")},
        {"VT ? 0 | VT ? 0", {}, {b("\x0b?0"), b("\x0b?0")}, {}, {}, 2},
        {"VT ? 0 VT ? 0", {}, {b("\x0b?0\x0b?0")}, {}, {}, 2},
        {"a CR LF VT ? 0", {}, {b("a\r\n\x0b?0")}, {b("a\r\n")}, {}, 1},
        {"VT ? 0 a CR LF b CR LF", {}, {b("\x0b?0a\r\nb\r\n")}, {b("a\r\n"), b("b\r\n")}, {}, 1},
        {"a CR LF VT ? 0 b", {}, {b("a\r\n\x0b?0b")}, {b("a\r\n")}, b("b"), 1},
        {"a CR | LF VT ? 0", {}, {b("a\r"), b("\n\x0b?0")}, {b("a\r")}, b("\n"), 1},
        {"a CR LF VT | ? 0", {}, {b("a\r\n\x0b"), b("?0")}, {b("a\r\n")}, {}, 1},
        {"VT ? | 0", {}, {b("\x0b?"), b("0")}, {}, {}, 1},
        {"VT | Y text CR (no command after all)", {}, {b("\x0b"), b("Ytext\r")}, {b("\x0bYtext\r")}, {}},
        {"VT ? 1 CR", {}, {b("\x0b?1\r")}, {b("\x0b?1\r")}, {}},
        // Held caption text: only the start of a chunk is a command position.
        {"(held x) VT ? 0 y CR LF", b("x"), {b("\x0b?0y\r\n")}, {b("xy\r\n")}, {}, 1},
        {"(held x) y VT ? 0", b("x"), {b("y\x0b?0")}, {}, b("xy\x0b?0")},
        {"VT T L text CR LF", {}, {b("\x0bTLfit me\r\n")}, {}, {}, 0, {b("Lfit me\r\n")}},
        {"VT T L", {}, {b("\x0bTL")}, {}, {}, 0, {b("L")}},
        {"VT t l text CR LF", {}, {b("\x0btlno fit\r\n")}, {b("\x0btlno fit\r\n")}, {}},
        {"VT T x", {}, {b("\x0bTx")}, {}, b("\x0bTx")},
        {"VT T L fit CR LF a CR LF b CR LF", {}, {b("\x0bTLfit\r\na\r\nb\r\n")}, {b("a\r\n"), b("b\r\n")}, {}, 0,
            {b("Lfit\r\n")}},
        {"a CR LF VT T L fit CR LF b CR LF", {}, {b("a\r\n\x0bTLfit\r\nb\r\n")}, {b("a\r\n"), b("b\r\n")}, {}, 0,
            {b("Lfit\r\n")}},
        {"VT T L fit FF a CR", {}, {b("\x0bTLfit\fa\r")}, {b("a\r")}, {}, 0, {b("Lfit\f")}},
        // A fit's line end closes it even in a later chunk; the font is fitted at once and again.
        {"VT T L fit | more CR LF a CR LF", {}, {b("\x0bTLfit"), b(" more\r\na\r\n")}, {b("a\r\n")}, {}, 0,
            {b("Lfit"), b("Lfit more\r\n")}},
        {"VT T | L fit CR LF", {}, {b("\x0bT"), b("Lfit\r\n")}, {}, {}, 0, {b("Lfit\r\n")}},
        {"VT T L fit | VT ? 0 | more CR LF", {}, {b("\x0bTLfit"), b("\x0b?0"), b("more\r\n")}, {}, {}, 1,
            {b("Lfit"), b("Lfitmore\r\n")}},
        {"VT T L one | VT T L two CR LF", {}, {b("\x0bTLone"), b("\x0bTLtwo\r\n")}, {}, {}, 0,
            {b("Lone"), b("Ltwo\r\n")}},
        {"(held x) VT T L fit CR LF y CR LF", b("x"), {b("\x0bTLfit\r\ny\r\n")}, {b("xy\r\n")}, {}, 0, {b("Lfit\r\n")}},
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

namespace {

// What a station sees of an outcome: LF draws nothing, so where a chunk boundary
// put it (after a CR or before the next line) does not matter, nor does an entry
// that holds nothing else. The fit that counts is the last one.
struct Seen {
    std::vector<QByteArray> order;
    QByteArray fit;
    bool operator==(const Seen&) const = default;
};

Seen seen(const TcpOutcome& out)
{
    Seen result;
    for (QByteArray item : out.order) {
        if (item.startsWith("fit:"))
            continue;
        item.replace('\n', QByteArray());
        if (!item.isEmpty())
            result.order.push_back(item);
    }
    result.fit = out.fits.empty() ? QByteArray() : out.fits.back();
    return result;
}

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    for (const QByteArray& item : s.order)
        out << '[' << item.toPercentEncoding(" ").toStdString() << ']';
    return out << " fit [" << s.fit.toPercentEncoding(" ").toStdString() << ']';
}

} // namespace

TEST(TcpReceiveStep, CommandsAmongLinesComeOutTheSameHoweverTheStreamIsCut)
{
    struct Stream {
        const char* name;
        QByteArray bytes;
        Seen expected;
    };
    const std::vector<Stream> streams = {
        {"fit, lines", "\x0bTLThe widest line\r\nfirst\r\nsecond\r\n",
            {{"first\r", "second\r"}, "LThe widest line\r\n"}},
        {"lines, query", "first\r\nsecond\r\n\x0b?0", {{"first\r", "second\r", "reply"}, {}}},
        {"query, lines", "\x0b?0first\r\nsecond\r\n", {{"reply", "first\r", "second\r"}, {}}},
        {"line, fit, line, query, line", "one\r\n\x0bTLfit\r\ntwo\r\n\x0b?0three\r\n",
            {{"one\r", "two\r", "reply", "three\r"}, "Lfit\r\n"}},
    };
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.name);
        const qsizetype n = stream.bytes.size();
        EXPECT_EQ(seen(feedTcp({}, {stream.bytes})), stream.expected);
        for (qsizetype i = 1; i < n; ++i) {
            EXPECT_EQ(seen(feedTcp({}, {stream.bytes.left(i), stream.bytes.mid(i)})), stream.expected)
                << "cut at " << i;
            for (qsizetype j = i + 1; j < n; ++j) {
                const std::vector<QByteArray> chunks
                    = {stream.bytes.left(i), stream.bytes.mid(i, j - i), stream.bytes.mid(j)};
                EXPECT_EQ(seen(feedTcp({}, chunks)), stream.expected) << "cut at " << i << " and " << j;
            }
        }
    }
}

TEST(TcpReceiveStep, FitTextIsCutTo255CharactersFromTheL)
{
    const QByteArray text = b("\x0bTL") + QByteArray(400, 'w') + b("\r\n");
    const TcpStep step = tcpReceiveStep({}, text + b("after\r\n"));
    ASSERT_EQ(step.commands.size(), 1u);
    const QByteArray fit = step.commands[0].fitText;
    EXPECT_EQ(fit.size(), 255);
    EXPECT_EQ(fit.at(0), 'L');
    // The rest of the fit's line is its own; the next line is caption text.
    EXPECT_EQ(step.entries, Entries{b("after\r\n")});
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

namespace {

const UdpClock::time_point LimiterStart = UdpClock::time_point{} + 100h;

// Queries from one address at a steady rate: how many were answered.
int askEvery(ReplyLimiter& limiter, const QHostAddress& from, std::chrono::milliseconds period, int count,
    UdpClock::time_point start = LimiterStart)
{
    int allowed = 0;
    for (int i = 0; i < count; ++i)
        allowed += limiter.allow(from, start + i * period) ? 1 : 0;
    return allowed;
}

} // namespace

TEST(ReplyLimiter, AStationPollingTenTimesASecondIsAlwaysAnswered)
{
    ReplyLimiter limiter;
    // An hour of it, and ten queries at once (a station's burst after a pause) now and then.
    EXPECT_EQ(askEvery(limiter, QHostAddress(QStringLiteral("192.0.2.8")), 100ms, 36'000), 36'000);
    for (int round = 0; round < 10; ++round) {
        const UdpClock::time_point at = LimiterStart + 2h + round * 10s;
        EXPECT_EQ(askEvery(limiter, QHostAddress(QStringLiteral("192.0.2.8")), 0ms, 10, at), 10);
    }
    EXPECT_EQ(limiter.refused(), 0);
}

TEST(ReplyLimiter, AnAddressGetsItsBurstAndThenItsRateAndOthersAreNotTouched)
{
    ReplyLimiter limiter;
    const QHostAddress flooder(QStringLiteral("192.0.2.7"));
    const QHostAddress station(QStringLiteral("192.0.2.8"));
    // 100 queries a second for 3 seconds.
    const int allowed = askEvery(limiter, flooder, 10ms, 300);
    const int most = ReplyLimiter::PerAddressBurst + 3 * ReplyLimiter::PerAddressRate;
    EXPECT_LE(allowed, most);
    EXPECT_GE(allowed, most - 2);
    EXPECT_EQ(limiter.refused(), 300 - allowed);
    // A station polling meanwhile is always answered.
    EXPECT_EQ(askEvery(limiter, station, 100ms, 30), 30);
}

TEST(ReplyLimiter, ForgedSourcesGetAtMostTheTotalRateAndCannotGrowItsMemory)
{
    // 10,000 queries a second for ten seconds, each from an address of its own.
    ReplyLimiter limiter;
    int allowed = 0;
    int mostRemembered = 0;
    for (quint32 i = 0; i < 100'000; ++i) {
        allowed += limiter.allow(QHostAddress(0x0A000000u + i), LimiterStart + i * 100us) ? 1 : 0;
        mostRemembered = std::max(mostRemembered, limiter.addresses());
    }
    EXPECT_LE(allowed, ReplyLimiter::TotalBurst + 10 * ReplyLimiter::TotalRate);
    EXPECT_GE(allowed, 10 * ReplyLimiter::TotalRate);
    EXPECT_LE(mostRemembered, ReplyLimiter::MaxAddresses);
    EXPECT_EQ(limiter.mostAddresses(), mostRemembered);
    EXPECT_EQ(limiter.refused(), 100'000 - allowed);
}

TEST(ReplyLimiter, AFullMemoryMakesRoomOnlyForgettingAddressesThatSavedUpAgain)
{
    ReplyLimiter limiter;
    // MaxAddresses addresses ask at once, spread over enough time for the total budget.
    const auto spacing = std::chrono::microseconds(1'000'000 / ReplyLimiter::TotalRate);
    for (quint32 i = 0; i < quint32(ReplyLimiter::MaxAddresses); ++i)
        ASSERT_TRUE(limiter.allow(QHostAddress(0x0A000000u + i), LimiterStart + i * spacing)) << i;
    const UdpClock::time_point last = LimiterStart + (ReplyLimiter::MaxAddresses - 1) * spacing;
    EXPECT_EQ(limiter.addresses(), ReplyLimiter::MaxAddresses);
    // The last one keeps asking: it is still saving up when a new address comes.
    const QHostAddress busy(0x0A000000u + quint32(ReplyLimiter::MaxAddresses) - 1);
    for (int i = 0; i < ReplyLimiter::PerAddressBurst; ++i)
        limiter.allow(busy, last + 1s);
    EXPECT_TRUE(limiter.allow(QHostAddress(QStringLiteral("192.0.2.9")), last + 1s));
    EXPECT_LE(limiter.addresses(), 2);
    EXPECT_FALSE(limiter.allow(busy, last + 1s)) << "the busy address was not forgotten";
}
