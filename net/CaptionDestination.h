#pragma once

#include "engine/CaptionText.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;
class QTimer;

namespace engine {
class CaptionFollower;
}

namespace net {

// One finished caption line on its way to a destination: its text and when it was drawn.
struct ForwardedLine {
    std::uint64_t sequence = 0;
    qint64 drawnAtMs = 0; // milliseconds since the epoch, UTC
    QString text;
};

// Whether a logged event is a line a caption destination is sent: a finished line
// with text. Interim text, clears, blank screenfuls and gap notices are the room's
// display and its readers' business, not the destinations'.
bool isForwardedLine(const engine::CaptionEvent& event);

// A place outside the room that gets every finished caption line once, in order:
// a meeting's caption track, a live stream's captions, streaming software. Each
// destination follows the caption log on a thread of its own and talks to the
// network on another thread with an event loop, so a slow, failing or unreachable
// destination never delays the drawing, the readers or the other destinations.
//
// Lines wait in a bounded backlog (past the bound the oldest are dropped). One
// attempt is on its way at a time; a failed attempt is tried again after a
// randomised pause that doubles up to a limit, so a destination that is down is
// not hammered and many displays do not retry in step. A line may be given up
// after a while, or when it is too old to be taken. Lines not delivered are
// counted and written to standard error at most once a minute.
//
// A concrete destination implements send(): it starts an attempt for a batch of
// lines and later calls succeeded() or failed() on its thread. Nothing it logs
// names its URL or password: they may hold keys.
class CaptionDestination : public QObject {
public:
    struct Options {
        qsizetype backlog = 1000;
        qsizetype batch = 1; // lines sent together in one attempt, at most
        std::chrono::milliseconds firstRetry{250};
        std::chrono::milliseconds longestRetry{8000};
        // An attempt not answered by then has failed.
        std::chrono::milliseconds attemptTimeout{5000};
        // A batch not delivered this long after its first attempt is given up (0: never).
        std::chrono::milliseconds giveUpAfter{0};
        // A line drawn longer ago than this when its turn comes is not sent (0: any age).
        std::chrono::milliseconds maxAge{0};
        // Undelivered lines are written to standard error at most this often.
        std::chrono::milliseconds reportInterval{60000};
    };

    // How the destination fares, for operators; never its URL.
    struct Status {
        QString name;
        bool connected = false;
        qint64 lastSuccessMs = 0; // milliseconds since the epoch; 0: never
        qsizetype backlog = 0;    // lines not yet delivered, those on their way included
        std::uint64_t delivered = 0;
        std::uint64_t dropped = 0; // lines that will never be delivered
        std::uint64_t failedAttempts = 0;
    };

    using Writer = std::function<void(const QString& line)>;

    // `name` says what the destination is, in messages and the status ("meeting captions").
    CaptionDestination(QString name, Options options, QObject* parent = nullptr);
    ~CaptionDestination() override;

    // Starts the destination's thread and follows the log from the events after
    // `after` on. Called once, from the thread that created it.
    void start(const engine::CaptionLog& log, std::uint64_t after = 0);
    // Stops following and ends the thread; lines still waiting are not sent.
    // Called by the destructor of the concrete class.
    void stop();

    // Queues a line (from any thread); lines that are no destination's business
    // are passed over.
    void forward(const engine::CaptionEvent& event);

    Status status() const;
    const QString& name() const { return m_name; }
    // Where the undelivered-lines report goes (standard error by default).
    void setWriter(Writer writer) { m_writer = std::move(writer); }

    // The status of several destinations as a JSON array.
    static QByteArray statusJson(const QList<const CaptionDestination*>& destinations);

protected:
    // On the destination's thread: set up the network objects (once, after the
    // thread starts) and take them down again (before it ends).
    virtual void open() { }
    virtual void close() { }
    // Starts an attempt to deliver `lines` (the same batch again after a failure);
    // `batch` counts up with every new batch, so a retry is told from a new one.
    virtual void send(const QList<ForwardedLine>& lines, std::uint64_t batch) = 0;
    // The attempt took too long: stop it quietly (failed() is called after).
    virtual void abortAttempt() { }

    // The attempt delivered the batch.
    void succeeded();
    // The attempt failed; `why` names no secret. The batch is tried again after a
    // pause (or given up when it has waited long enough).
    void failed(const QString& why);
    void setConnected(bool connected);
    // For messages that are not about a failed attempt (a refused request).
    void note(const QString& message);
    // A randomised pause for the n-th retry in a row (0: the first).
    std::chrono::milliseconds retryPause(int failures) const;

    const Options m_options;

private:
    void enqueue(ForwardedLine line);
    void pump();
    void countDropped(std::uint64_t lines);
    void reportDropped();
    void publishStatus();

    const QString m_name;
    Writer m_writer;
    QThread* m_thread = nullptr;
    std::unique_ptr<engine::CaptionFollower> m_follower;

    // On the destination's thread.
    QTimer* m_retry = nullptr;
    QTimer* m_attemptTimer = nullptr;
    QTimer* m_reportTimer = nullptr;
    std::deque<ForwardedLine> m_waiting;
    QList<ForwardedLine> m_inFlight;
    std::uint64_t m_batch = 0;
    bool m_attempting = false;
    int m_failuresInRow = 0;
    std::chrono::steady_clock::time_point m_firstAttempt;
    std::optional<std::chrono::steady_clock::time_point> m_lastReport;
    std::uint64_t m_reportedDropped = 0;

    // Read from any thread.
    mutable std::mutex m_statusMutex;
    Status m_status;
};

} // namespace net
