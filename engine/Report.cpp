/*
 * Sends lines to one process-wide sink, or to standard error while that sink is empty, and paces
 * messages that could flood it. One mutex covers both swapping the sink and writing through it, so
 * a sink must not call report() or replace itself: it would wait for a lock its own thread holds.
 */
#include "engine/Report.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

namespace engine {

namespace {

std::mutex sinkMutex;
ReportSink sink;

} // namespace

void setReportSink(ReportSink replacement)
{
    const std::lock_guard lock(sinkMutex);
    sink = std::move(replacement);
}

void report(const QString& line)
{
    // Held while the line is written: lines from several threads never interleave.
    const std::lock_guard lock(sinkMutex);
    if (sink)
        sink(line);
    else
        std::fprintf(stderr, "%s\n", qPrintable(line));
}

// Nested scopes must end in reverse order, since each puts back the sink it found.
ScopedReportSink::ScopedReportSink(ReportSink replacement)
{
    const std::lock_guard lock(sinkMutex);
    m_earlier = std::exchange(sink, std::move(replacement));
}

ScopedReportSink::~ScopedReportSink()
{
    const std::lock_guard lock(sinkMutex);
    sink = std::move(m_earlier);
}

RateLimitedReport::RateLimitedReport(std::chrono::milliseconds interval, Clock clock, ReportSink sink)
    : m_interval(interval)
    , m_clock(std::move(clock))
    , m_sink(std::move(sink))
{
}

bool RateLimitedReport::dueAt(TimePoint now) const
{
    return !m_said || now - m_last >= m_interval;
}

std::chrono::milliseconds RateLimitedReport::untilDue() const
{
    if (!m_said)
        return std::chrono::milliseconds(0);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_last + m_interval - m_clock());
    return std::max(std::chrono::milliseconds(0), left);
}

bool RateLimitedReport::sayAt(TimePoint now, const QString& line, bool evenIfRecent)
{
    if (!evenIfRecent && !dueAt(now))
        return false;
    // A forced line restarts the interval too: forced at 50 s with a 60 s interval, the next is
    // due at 110 s.
    m_last = now;
    m_said = true;
    if (m_sink)
        m_sink(line);
    else
        report(line);
    return true;
}

} // namespace engine
