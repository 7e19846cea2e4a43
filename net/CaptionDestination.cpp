/*
 * Delivers caption lines to one outside service through a DestinationLink, in batches, with
 * retries and a bounded backlog. forward() filters a line on the caller's thread and leaves it in
 * a locked arrival queue; the destination's own thread moves it to the waiting list, and pump()
 * sends one batch at a time. The link answers with succeeded() or failed(), which lead back to
 * pump() directly or through the retry timer. Waiting lines, the batch in flight and the timers
 * are used without a lock on that thread, while the status has its own lock so that others can
 * read it.
 */
#include "net/CaptionDestination.h"

#include "engine/CaptionFollower.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace net {

// Clear events and lines of nothing but white space are not forwarded.
bool isForwardedLine(const engine::CaptionEvent& event)
{
    return event.kind == engine::CaptionEventKind::Line && !event.text.trimmed().isEmpty();
}

// Runs on the thread that calls forward(), not on the destination's. The payload stays empty here,
// so such a line adds nothing to the count that backlogBytes limits.
std::optional<ForwardedLine> DestinationLink::take(const engine::CaptionEvent& event) const
{
    if (!isForwardedLine(event))
        return std::nullopt;
    return ForwardedLine{event.sequence, event.drawnAtMs, event.text, {}};
}

QString DestinationLink::failingLine(const QString& why) const
{
    return QStringLiteral("tessival: %1: %2 - retrying").arg(name(), why);
}

QString DestinationLink::recoveredLine() const
{
    return QStringLiteral("tessival: %1: delivering again").arg(name());
}

void DestinationLink::succeeded()
{
    m_destination->succeeded();
}

void DestinationLink::failed(const QString& why)
{
    m_destination->failed(why);
}

void DestinationLink::setConnected(bool connected)
{
    m_destination->setConnected(connected);
}

void DestinationLink::note(const QString& message)
{
    engine::report(QStringLiteral("tessival: %1: %2").arg(name(), message));
}

std::chrono::milliseconds DestinationLink::retryPause(int failures) const
{
    return m_destination->retryPause(failures);
}

const QString& DestinationLink::name() const
{
    return m_destination->name();
}

CaptionDestination::CaptionDestination(
    QString name, QString threadName, std::unique_ptr<DestinationLink> link, Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_name(std::move(name))
    , m_threadName(std::move(threadName))
    , m_link(std::move(link))
{
    // The link exists before its destination does, so it is tied to it here; its name, reports and
    // retry pauses all go through this pointer.
    m_link->m_options = m_options;
    m_link->m_destination = this;
    m_status.name = m_name;
}

CaptionDestination::~CaptionDestination()
{
    stop();
}

void CaptionDestination::start(const engine::CaptionLog& log, std::uint64_t after)
{
    if (m_loop.running())
        return;
    // The loop starts before the follower, so the thread that takes the lines is there when the
    // first one is forwarded. A second start returns above and keeps the first follower.
    start();
    m_follower = std::make_unique<engine::CaptionFollower>(
        log, [this](const engine::CaptionEvent& event) { forward(event); }, after, m_threadName + QStringLiteral("-log"));
}

void CaptionDestination::start()
{
    if (m_loop.running())
        return;
    // Lines forwarded before now move along with it.
    moveToThread(m_loop.thread());
    m_link->moveToThread(m_loop.thread());
    // Before the loop takes the first queued line.
    connect(m_loop.thread(), &QThread::started, this, [this] { opened(); }, Qt::DirectConnection);
    m_loop.start(m_threadName);
}

void CaptionDestination::opened()
{
    // The timers are made here, on the destination's thread, because a QTimer must be started and
    // stopped on the thread it lives in.
    m_retry = new QTimer;
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] { pump(); });
    m_attemptTimer = new QTimer;
    m_attemptTimer->setSingleShot(true);
    connect(m_attemptTimer, &QTimer::timeout, this, [this] {
        if (!m_attempting)
            return;
        // The attempt is aborted before it is counted as failed. Should the link report the
        // failure itself while aborting, the call below finds no attempt running and does nothing.
        m_link->abortAttempt();
        failed(QStringLiteral("no answer within %1 s").arg(double(m_options.attemptTimeout.count()) / 1000.0));
    });
    m_reportTimer = new QTimer;
    m_reportTimer->setSingleShot(true);
    connect(m_reportTimer, &QTimer::timeout, this, [this] { reportDropped(); });
    m_link->open();
}

// Must not be called on the destination's own thread: the blocking call below would wait for
// itself. Closing runs over there because the link and timers live there, and an object can only
// be moved away by the thread it belongs to.
void CaptionDestination::stop()
{
    if (!m_loop.running())
        return;
    m_follower.reset(); // nothing more is queued
    QThread* home = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : QThread::currentThread();
    QMetaObject::invokeMethod(
        this,
        [this, home] {
            m_link->close();
            delete m_retry;
            delete m_attemptTimer;
            delete m_reportTimer;
            // pump() and reportDropped() test these pointers, so they must not be left pointing at
            // deleted timers.
            m_retry = m_attemptTimer = m_reportTimer = nullptr;
            reportDropped();
            // Back to the thread that ends it, so it can be destroyed there.
            m_link->moveToThread(home);
            moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    m_loop.stop();
}

void CaptionDestination::forward(const engine::CaptionEvent& event)
{
    std::optional<ForwardedLine> line = m_link->take(event);
    if (!line)
        return;
    // The line goes through a queue of ours, under our lock, and a queued call
    // wakes the destination's thread; one call takes every line that came.
    bool wake = false;
    {
        const std::lock_guard lock(m_arrivedMutex);
        // Only a line that finds the queue empty wakes the thread. takeArrived() empties the queue
        // under the same lock, so a line either goes with that swap or finds the queue empty and
        // wakes the thread again.
        wake = m_arrived.empty();
        m_arrived.push_back(std::move(*line));
    }
    if (wake)
        QMetaObject::invokeMethod(this, [this] { takeArrived(); }, Qt::QueuedConnection);
}

void CaptionDestination::takeArrived()
{
    std::deque<ForwardedLine> arrived;
    {
        const std::lock_guard lock(m_arrivedMutex);
        // Swapped out so that forward() is not held up while the lines are queued and perhaps
        // sent.
        arrived.swap(m_arrived);
    }
    for (ForwardedLine& line : arrived)
        enqueue(std::move(line));
}

void CaptionDestination::enqueue(ForwardedLine line)
{
    // The bounds cover waiting lines, not the batch in flight. With a backlog of 3 and 3 waiting,
    // a fourth pushes out the oldest; a backlogBytes of 0 sets no limit on bytes.
    m_waitingBytes += line.payload.size();
    m_waiting.push_back(std::move(line));
    std::uint64_t dropped = 0;
    // The newest line always stays, even one larger than the bound by itself.
    while (m_waiting.size() > 1
        && (qsizetype(m_waiting.size()) > std::max<qsizetype>(1, m_options.backlog)
            || (m_options.backlogBytes > 0 && m_waitingBytes > m_options.backlogBytes))) {
        m_waitingBytes -= m_waiting.front().payload.size();
        m_waiting.pop_front();
        ++dropped;
    }
    if (dropped)
        countDropped(dropped);
    publishStatus();
    pump();
}

void CaptionDestination::pump()
{
    // One attempt at a time, and none during a retry pause: new lines then just wait, as the
    // answer or the timer calls this again.
    if (m_attempting || (m_retry && m_retry->isActive()))
        return;
    // A batch still here has failed before and goes out again unchanged, with the same number and
    // first attempt time. Age is therefore checked only when a batch is formed: with a maxAge of
    // 60000 ms, a line drawn 61000 ms ago is dropped.
    if (m_inFlight.isEmpty()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::uint64_t tooOld = 0;
        while (!m_waiting.empty() && m_inFlight.size() < std::max<qsizetype>(1, m_options.batch)) {
            ForwardedLine line = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_waitingBytes -= line.payload.size();
            if (m_options.maxAge.count() > 0 && now - line.drawnAtMs > m_options.maxAge.count())
                ++tooOld;
            else
                m_inFlight.append(std::move(line));
        }
        if (tooOld)
            countDropped(tooOld);
        if (m_inFlight.isEmpty()) {
            publishStatus();
            return;
        }
        ++m_batch;
        m_firstAttempt = std::chrono::steady_clock::now();
    }
    // Set before sending, because a link may answer from within send(), and an answer without a
    // running attempt is ignored.
    m_attempting = true;
    if (m_attemptTimer && !m_options.linkTimesAttempts)
        m_attemptTimer->start(m_options.attemptTimeout);
    m_link->send(m_inFlight, m_batch);
}

void CaptionDestination::succeeded()
{
    // A second or late answer, such as one after the timeout, must not clear a batch it does not
    // belong to while no attempt runs.
    if (!m_attempting)
        return;
    m_attempting = false;
    m_attemptTimer->stop();
    if (m_failuresInRow > 0)
        engine::report(m_link->recoveredLine());
    m_failuresInRow = 0;
    const auto delivered = std::uint64_t(m_inFlight.size());
    m_inFlight.clear();
    {
        // Counted delivered and no longer waiting at once, for whoever reads the status.
        std::lock_guard lock(m_statusMutex);
        m_status.delivered += delivered;
        m_status.lastSuccessMs = QDateTime::currentMSecsSinceEpoch();
        m_status.connected = true;
        m_status.backlog = qsizetype(m_waiting.size());
    }
    pump();
}

void CaptionDestination::failed(const QString& why)
{
    if (!m_attempting)
        return;
    m_attempting = false;
    m_attemptTimer->stop();
    if (m_failuresInRow == 0)
        engine::report(m_link->failingLine(why));
    // Taken before the count goes up, so the first failure waits the first pause, not its double.
    const std::chrono::milliseconds pause = retryPause(m_failuresInRow);
    ++m_failuresInRow;
    {
        std::lock_guard lock(m_statusMutex);
        ++m_status.failedAttempts;
    }
    // A batch that would still be waiting past its time is given up now.
    if (m_options.giveUpAfter.count() > 0
        && std::chrono::steady_clock::now() + pause - m_firstAttempt > m_options.giveUpAfter) {
        // With giveUpAfter at 60 s, a batch first tried 50 s ago and facing a 16 s pause is
        // dropped now, since 66 exceeds 60.
        countDropped(std::uint64_t(m_inFlight.size()));
        m_inFlight.clear();
    }
    publishStatus();
    // The pause holds even when the batch was given up, so the next lines do not reach a failing
    // service at once.
    m_retry->start(pause);
}

void CaptionDestination::setConnected(bool connected)
{
    std::lock_guard lock(m_statusMutex);
    m_status.connected = connected;
}

std::chrono::milliseconds CaptionDestination::retryPause(int failures) const
{
    // Doubling from the first pause up to the longest; spread, each pause is drawn
    // between half of it and all of it.
    std::chrono::milliseconds pause = m_options.firstRetry;
    // From 1 s up to 30 s the pauses run 1, 2, 4, 8, 16, 30: the sixth doubles to 32 and is cut.
    // Ending the loop at the longest pause also keeps a long run of failures from doubling without
    // limit.
    for (int i = 0; i < failures && pause < m_options.longestRetry; ++i)
        pause *= 2;
    pause = std::min(pause, m_options.longestRetry);
    if (!m_options.spreadRetries)
        return pause;
    const qint64 full = std::max<qint64>(1, pause.count());
    // The upper bound of bounded() is exclusive, hence the plus one: 1000 ms gives 500 to 1000,
    // both included.
    return std::chrono::milliseconds(full / 2 + qint64(QRandomGenerator::global()->bounded(full / 2 + 1)));
}

void CaptionDestination::countDropped(std::uint64_t lines)
{
    {
        std::lock_guard lock(m_statusMutex);
        m_status.dropped += lines;
    }
    // Called after the status lock is released, because reportDropped() takes that lock itself.
    reportDropped();
}

void CaptionDestination::reportDropped()
{
    if (!m_options.reportUndelivered)
        return;
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(m_statusMutex);
        dropped = m_status.dropped;
    }
    // Reports a running total, so drops in between need no list: after 5 were told, further drops
    // of 3 and 4 within the interval come out as one line saying 12.
    if (dropped == m_reportedDropped)
        return;
    if (!m_dropReport.due()) {
        // One timer serves all drops until the next report is due. The extra 10 ms covers
        // untilDue() cutting off fractions of a millisecond, which could otherwise fire it just
        // too early.
        if (m_reportTimer && !m_reportTimer->isActive())
            m_reportTimer->start(m_dropReport.untilDue() + std::chrono::milliseconds(10));
        return;
    }
    m_reportedDropped = dropped;
    m_dropReport.say(QStringLiteral("tessival: %1: %2 %3 not delivered so far (backlog full, too old or given up)")
                         .arg(m_name)
                         .arg(dropped)
                         .arg(dropped == 1 ? QStringLiteral("line") : QStringLiteral("lines")));
}

void CaptionDestination::publishStatus()
{
    std::lock_guard lock(m_statusMutex);
    m_status.backlog = qsizetype(m_waiting.size()) + m_inFlight.size();
}

CaptionDestination::Status CaptionDestination::status() const
{
    std::lock_guard lock(m_statusMutex);
    return m_status;
}

QByteArray CaptionDestination::statusJson(const QList<const CaptionDestination*>& destinations)
{
    QJsonArray all;
    for (const CaptionDestination* destination : destinations) {
        // One copy per destination, taken under its lock, so the fields of an entry belong to the
        // same moment. A destination that has never delivered gets null as its last success.
        const Status status = destination->status();
        QJsonObject one;
        one.insert(QStringLiteral("name"), status.name);
        one.insert(QStringLiteral("connected"), status.connected);
        one.insert(QStringLiteral("lastSuccess"),
            status.lastSuccessMs
                ? QJsonValue(QDateTime::fromMSecsSinceEpoch(status.lastSuccessMs, Qt::UTC).toString(Qt::ISODateWithMs))
                : QJsonValue());
        one.insert(QStringLiteral("backlog"), status.backlog);
        one.insert(QStringLiteral("delivered"), qint64(status.delivered));
        one.insert(QStringLiteral("dropped"), qint64(status.dropped));
        one.insert(QStringLiteral("failedAttempts"), qint64(status.failedAttempts));
        all.append(one);
    }
    return QJsonDocument(all).toJson(QJsonDocument::Compact);
}

} // namespace net
