#include "ReceiveSteps.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

// Failures show the text, not its code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toUtf8().toStdString() << '"';
}

using namespace net;
using namespace std::chrono_literals;

// Table rows leave out the outcomes they expect none of.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

QString s(const char* latin1)
{
    return QString::fromLatin1(latin1);
}

// What a run of chunks came to, starting from some held text.
struct TcpOutcome {
    QStringList entries;
    int statusQueries = 0;
    QStringList fits{};
    QString held;
};

TcpOutcome feedTcp(QString held, const QStringList& chunks)
{
    TcpOutcome out;
    for (const QString& chunk : chunks) {
        TcpStep step = tcpReceiveStep(std::move(held), chunk);
        held = std::move(step.held);
        if (step.entry)
            out.entries << *step.entry;
        out.statusQueries += step.statusQuery ? 1 : 0;
        if (step.fitText)
            out.fits << *step.fitText;
    }
    out.held = held;
    return out;
}

struct TcpRow {
    const char* name; // the bytes fed, chunk by chunk
    QString heldBefore;
    QStringList chunks;
    QStringList entries;
    QString heldAfter;
    int statusQueries = 0;
    QStringList fits{};
};

} // namespace

TEST(TcpReceiveStep, Table)
{
    const QString longTail(300, u'y');
    const std::vector<TcpRow> rows = {
        {"text CR LF", {}, {s("Hello\r\n")}, {s("Hello\r\n")}, {}},
        {"a CR LF b CR LF c CR LF", {}, {s("a\r\nb\r\nc\r\n")}, {s("a\r\nb\r\nc\r\n")}, {}},
        {"text", {}, {s("Hello")}, {}, s("Hello")},
        {"He | llo CR LF", {}, {s("He"), s("llo\r\n")}, {s("Hello\r\n")}, {}},
        {"(held A) B CR", s("from A "), {s("from B\r")}, {s("from A from B\r")}, {}},
        {"text CR without LF", {}, {s("x\r")}, {s("x\r")}, {}},
        {"LF alone", {}, {s("x\n")}, {}, s("x\n")},
        {"BEL", {}, {s("\a")}, {s("\a")}, {}},
        {"FF", {}, {s("\f")}, {s("\f")}, {}},
        {"VT ? 0", {}, {s("\x0b?0")}, {}, {}, 1},
        {"(held) VT ? 0", s("abc"), {s("\x0b?0")}, {}, s("abc"), 1},
        {"VT ? 0 CR LF", {}, {s("\x0b?0\r\n")}, {s("\x0b?0\r\n")}, {}},
        {"x VT ? 0", {}, {s("x\x0b?0")}, {}, s("x\x0b?0")},
        {"VT ? 0 | VT ? 0", {}, {s("\x0b?0"), s("\x0b?0")}, {}, {}, 2},
        {"VT T L text CR LF", {}, {s("\x0bTLfit me\r\n")}, {}, {}, 0, {s("Lfit me\r\n")}},
        {"VT T L", {}, {s("\x0bTL")}, {}, {}, 0, {s("L")}},
        {"VT t l text CR LF", {}, {s("\x0btlno fit\r\n")}, {s("\x0btlno fit\r\n")}, {}},
        {"VT T x", {}, {s("\x0bTx")}, {}, s("\x0bTx")},
        {"BEL FF one CR two CR", {}, {s("\a\fone\rtwo\r")}, {s("\a\fone\r")}, s("two\r")},
        {"BEL FF", {}, {s("\a\f")}, {s("")}, s("\a\f")},
        {"BEL FF one CR two CR | (empty)", {}, {s("\a\fone\rtwo\r"), s("")}, {s("\a\fone\r"), s("two\r")}, {}},
        {"(held x) BEL FF one CR", s("x"), {s("\a\fone\r")}, {s("x\a\fone\r")}, {}},
        {"BEL FF CR 300 y", {}, {s("\a\f\r") + longTail}, {s("\a\f\r")}, longTail},
        {"(empty)", {}, {s("")}, {}, {}},
        {"(held text) (empty)", s("abc"), {s("")}, {}, s("abc")},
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
    const QString text = s("\x0bTL") + QString(400, u'w') + s("\r\n");
    const TcpStep step = tcpReceiveStep({}, text);
    ASSERT_TRUE(step.fitText);
    EXPECT_EQ(step.fitText->size(), 255);
    EXPECT_EQ(step.fitText->at(0), u'L');
    EXPECT_FALSE(step.entry);
}

TEST(TcpReceiveStep, HeldTextWithoutLineEndStaysWithinTheBound)
{
    QString held;
    qsizetype dropped = 0;
    const QString piece(10'000, u'x');
    for (int i = 0; i < 20; ++i) {
        TcpStep step = tcpReceiveStep(std::move(held), piece);
        EXPECT_FALSE(step.entry);
        held = std::move(step.held);
        dropped += step.dropped;
        ASSERT_LE(held.size(), MaxHeldText);
    }
    EXPECT_EQ(held.size(), MaxHeldText);
    EXPECT_EQ(dropped, 200'000 - MaxHeldText);

    // The line end, when it comes, takes the kept front of the line along.
    const TcpStep end = tcpReceiveStep(std::move(held), s("\r\n"));
    ASSERT_TRUE(end.entry);
    EXPECT_EQ(end.entry->size(), MaxHeldText + 2);
    EXPECT_TRUE(end.entry->endsWith(s("x\r\n")));
    EXPECT_TRUE(end.held.isEmpty());
}

TEST(TcpReceiveStep, TextLeftAfterBelAndFfStaysWithinTheBound)
{
    // Every chunk queues one line and leaves two: the rest must not grow for ever.
    QString held;
    for (int i = 0; i < 5000; ++i) {
        TcpStep step = tcpReceiveStep(std::move(held), s("\a\fsome caption line\rand another line\r"));
        held = std::move(step.held);
        ASSERT_TRUE(step.entry);
        ASSERT_LE(held.size(), MaxHeldText);
    }
    EXPECT_EQ(held.size(), MaxHeldText);
}

namespace {

struct Timed {
    int atMs;
    QString text;
};

struct UdpOutcome {
    QStringList entries;
    int statusQueries = 0;
    QStringList fits{};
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
        if (step.entry)
            out.entries << *step.entry;
        out.statusQueries += step.statusQuery ? 1 : 0;
        if (step.fitText)
            out.fits << *step.fitText;
    }
    return out;
}

struct UdpRow {
    const char* name;
    std::vector<Timed> datagrams;
    QStringList entries;
    int statusQueries = 0;
    QStringList fits{};
};

std::vector<Timed> every(int periodMs, int count, const QString& text)
{
    std::vector<Timed> out;
    for (int i = 0; i < count; ++i)
        out.push_back({i * periodMs, text});
    return out;
}

} // namespace

TEST(UdpReceiveStep, Table)
{
    const QString a = s("a\r");
    const QString b = s("b\r");
    const QString query = s("\x0b?0");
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
    UdpStep first = udpReceiveStep({}, s("a\r"), t0);
    ASSERT_TRUE(first.entry);
    EXPECT_EQ(first.state.LastUdpText, s("a\r"));
    EXPECT_EQ(first.state.LastUdpTime, t0);
    UdpStep repeat = udpReceiveStep(first.state, s("a\r"), t0 + 20ms);
    EXPECT_FALSE(repeat.entry);
    EXPECT_EQ(repeat.state.LastUdpTime, t0);
}

TEST(UdpReceiveStep, TheFirstDatagramIsNeverARepeat)
{
    // Even at the clock's very start, and even when it is empty like the initial text.
    EXPECT_TRUE(udpReceiveStep({}, s(""), UdpClock::time_point{}).entry);
    EXPECT_TRUE(udpReceiveStep({}, s("x"), UdpClock::time_point{}).entry);
}

TEST(CommandRecognition, ExactAndCaseSensitive)
{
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
