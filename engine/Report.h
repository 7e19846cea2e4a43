#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace engine {

// Where the program's messages for the operator go: one line each, without the
// line end. Standard error unless the program (or a test) says otherwise; nothing
// else in engine, net or web writes there. Set once at start-up, before any thread
// that reports starts; report() may be called from any thread.
using ReportSink = std::function<void(const QString& line)>;

// An empty sink puts standard error back.
void setReportSink(ReportSink sink);
void report(const QString& line);

// Keeps another sink for as long as it lives, then puts the earlier one back (tests).
class ScopedReportSink {
public:
    explicit ScopedReportSink(ReportSink sink);
    ~ScopedReportSink();
    ScopedReportSink(const ScopedReportSink&) = delete;
    ScopedReportSink& operator=(const ScopedReportSink&) = delete;

private:
    ReportSink m_earlier;
};

// The pace of a message that may come in floods: at most one line every
// `interval`. The owner counts what happened meanwhile and says it in the next line
// that goes out (now, at the end of a burst, or when a timer it set runs out).
// Not locked: the owner calls it from one thread or under its own lock.
class RateLimitedReport {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Lines go to the sink when one is given, else to report().
    explicit RateLimitedReport(
        std::chrono::milliseconds interval, Clock clock = std::chrono::steady_clock::now, ReportSink sink = {});

    using TimePoint = std::chrono::steady_clock::time_point;

    // Whether a line may go now: none went yet, or the last one an interval ago.
    bool due() const { return dueAt(m_clock()); }
    bool dueAt(TimePoint now) const;
    // How long until one may go (0 when it may now).
    std::chrono::milliseconds untilDue() const;
    // Says the line when due, or in any case when `evenIfRecent`; true when said.
    bool say(const QString& line, bool evenIfRecent = false) { return sayAt(m_clock(), line, evenIfRecent); }
    // The same at a time the caller read (an arrival time).
    bool sayAt(TimePoint now, const QString& line, bool evenIfRecent = false);
    // The same, with the line made only when it goes out.
    template <typename MakeLine>
    bool sayWith(MakeLine&& makeLine, bool evenIfRecent = false)
    {
        const TimePoint now = m_clock();
        if (!evenIfRecent && !dueAt(now))
            return false;
        return sayAt(now, makeLine(), true);
    }

private:
    std::chrono::milliseconds m_interval;
    Clock m_clock;
    ReportSink m_sink;
    TimePoint m_last{};
    bool m_said = false;
};

} // namespace engine
