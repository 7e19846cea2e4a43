// The one place the program's messages go, and the pace of those that come in floods.
#include "engine/Report.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

using namespace engine;
using namespace std::chrono_literals;

namespace {

TEST(Report, GoesToTheSinkSetAndBackToTheEarlierOne)
{
    QStringList outer;
    QStringList inner;
    {
        const ScopedReportSink first([&](const QString& line) { outer << line; });
        report(QStringLiteral("one"));
        {
            const ScopedReportSink second([&](const QString& line) { inner << line; });
            report(QStringLiteral("two"));
        }
        report(QStringLiteral("three"));
    }
    EXPECT_EQ(outer, (QStringList{"one", "three"}));
    EXPECT_EQ(inner, (QStringList{"two"}));
}

TEST(RateLimitedReport, SaysAtMostOneLineAnIntervalUnlessTheEndOfABurstIsSaid)
{
    struct Step {
        std::chrono::milliseconds after; // since the step before
        bool evenIfRecent;
        bool due; // before the line is offered
        bool said;
        std::chrono::milliseconds untilDue; // afterwards
    };
    // clang-format off
    const Step steps[] = {
        {0ms,     false, true,  true,  10000ms}, // the first line goes at once
        {1ms,     false, false, false, 9999ms},
        {9000ms,  false, false, false, 999ms},
        {998ms,   false, false, false, 1ms},
        {1ms,     false, true,  true,  10000ms}, // exactly an interval after the last
        {5000ms,  true,  false, true,  10000ms}, // the end of a burst goes in any case, and counts
        {9999ms,  false, false, false, 1ms},
        {60000ms, false, true,  true,  10000ms},
    };
    // clang-format on
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    QStringList lines;
    const ScopedReportSink sink([&](const QString& line) { lines << line; });
    RateLimitedReport pace(10s, [&] { return now; });
    int expectedLines = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(i);
        now += step.after;
        EXPECT_EQ(pace.due(), step.due);
        int made = 0;
        const bool said = pace.sayWith(
            [&] {
                ++made;
                return QStringLiteral("line %1").arg(i);
            },
            step.evenIfRecent);
        EXPECT_EQ(said, step.said);
        EXPECT_EQ(made, step.said ? 1 : 0) << "a line not said is never made";
        EXPECT_EQ(pace.untilDue(), step.untilDue);
        expectedLines += step.said ? 1 : 0;
        ASSERT_EQ(lines.size(), expectedLines);
        if (step.said) {
            EXPECT_EQ(lines.back(), QStringLiteral("line %1").arg(i));
        }
    }
}

} // namespace
