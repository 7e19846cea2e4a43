#pragma once

#include "engine/Report.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

namespace engine {

// Caption strings waiting to be rendered, oldest first, as the bytes of the caption
// text format. Touched by the main thread only: socket handlers, the start-up lines
// and the settings lines append, the scroll animation takes from the front.
//
// What waits is bounded: past MaxWaitingBytes (entry bytes plus a fixed cost per
// entry) the oldest entries are dropped, never the newest, and the report (engine/Report.h) says
// so in one line (at most one line every ReportInterval while dropping goes on, and
// a last one for the rest of a burst once the queue has drained or is destroyed).
class TCaptionQueue {
public:
    static constexpr std::int64_t MaxWaitingBytes = 16 * 1024 * 1024;
    static constexpr std::int64_t EntryCost = 64;
    static constexpr std::chrono::seconds ReportInterval{10};

    ~TCaptionQueue();
    void append(QByteArray entry);
    // Text through the code page (the program's own lines).
    void append(const QString& text);
    // A system line: the program's own (start-up lines, settings lines). It is drawn
    // like any other, but is no caption: it never reaches the captions as text.
    void appendSystem(const QString& text);
    bool firstIsSystem() const { return !m_system.empty() && m_system.front(); }
    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    const QByteArray& at(int index) const { return m_entries.at(size_t(index)); }
    void deleteFirst();
    void clear();

    // Called after every append, so that a sleeping animation wakes up.
    void setAppendHandler(std::function<void()> handler) { m_onAppend = std::move(handler); }

    std::int64_t waitingBytes() const { return m_waitingBytes; }
    // Entries dropped for the bound since the process started.
    std::int64_t droppedEntries() const { return m_dropped; }
    // The station's lines dropped in front of the first entry now waiting since this
    // was last asked: where the text outputs show a gap.
    std::int64_t takeDroppedBeforeFirst();
    // The lines an entry holds: its line ends, and at least one.
    static std::int64_t linesIn(const QByteArray& entry);

private:
    void report(bool evenIfRecent = false);

    std::deque<QByteArray> m_entries;
    std::deque<bool> m_system; // beside m_entries
    std::function<void()> m_onAppend;
    std::int64_t m_waitingBytes = 0;
    std::int64_t m_dropped = 0;
    std::int64_t m_droppedBeforeFirst = 0;
    std::int64_t m_droppedUnreported = 0;
    std::int64_t m_droppedBytesUnreported = 0;
    RateLimitedReport m_report{ReportInterval};
};

} // namespace engine
