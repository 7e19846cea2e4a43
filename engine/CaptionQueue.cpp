#include "engine/CaptionQueue.h"

#include "engine/AnsiCodec.h"

#include <algorithm>
#include <utility>

namespace engine {

TCaptionQueue::~TCaptionQueue()
{
    if (m_droppedUnreported > 0)
        report(true);
}

std::int64_t TCaptionQueue::linesIn(const QByteArray& entry)
{
    // CR ends a line, and so do BEL and FF, which push a blank screenful or clear;
    // text without any is one line's worth.
    const std::int64_t ends = entry.count('\r') + entry.count('\a') + entry.count('\f');
    return std::max<std::int64_t>(1, ends);
}

void TCaptionQueue::append(QByteArray entry)
{
    m_waitingBytes += entry.size() + EntryCost;
    m_entries.push_back(std::move(entry));
    m_system.push_back(false);
    // The newest entry always stays, even one larger than the bound by itself.
    while (m_waitingBytes > MaxWaitingBytes && m_entries.size() > 1) {
        const std::int64_t cost = m_entries.front().size() + EntryCost;
        m_waitingBytes -= cost;
        // The gap in the text counts the station's lines the entry held (a chunk read
        // at once may hold many); the program's own lines were never caption text.
        if (!m_system.front())
            m_droppedBeforeFirst += linesIn(m_entries.front());
        m_entries.pop_front();
        m_system.pop_front();
        ++m_dropped;
        ++m_droppedUnreported;
        m_droppedBytesUnreported += cost - EntryCost;
    }
    if (m_droppedUnreported > 0)
        report();
    if (m_onAppend)
        m_onAppend();
}

void TCaptionQueue::append(const QString& text)
{
    append(textToAnsi(text));
}

void TCaptionQueue::appendSystem(const QString& text)
{
    append(textToAnsi(text));
    if (!m_system.empty())
        m_system.back() = true;
}

void TCaptionQueue::deleteFirst()
{
    if (m_entries.empty())
        return;
    m_waitingBytes -= m_entries.front().size() + EntryCost;
    m_entries.pop_front();
    m_system.pop_front();
    // The end of a burst is counted too: once everything that waited was taken.
    if (m_droppedUnreported > 0 && m_entries.empty())
        report(true);
}

std::int64_t TCaptionQueue::takeDroppedBeforeFirst()
{
    return std::exchange(m_droppedBeforeFirst, 0);
}

void TCaptionQueue::clear()
{
    m_entries.clear();
    m_system.clear();
    m_waitingBytes = 0;
}

void TCaptionQueue::report(bool evenIfRecent)
{
    const bool said = m_report.sayWith(
        [this] {
            return QStringLiteral("tessival: captions arrive faster than they can be shown: dropped the %1 oldest "
                                  "waiting entries (%2 bytes)")
                .arg(m_droppedUnreported)
                .arg(m_droppedBytesUnreported);
        },
        evenIfRecent);
    if (!said)
        return;
    m_droppedUnreported = 0;
    m_droppedBytesUnreported = 0;
}

} // namespace engine
