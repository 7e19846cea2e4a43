#pragma once

#include "engine/CaptionText.h"
#include "engine/OwnedThread.h"
#include "engine/Report.h"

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
    // What is sent, when the link prepares it as the line is taken (the publisher's JSON).
    QByteArray payload;
};

// Whether a logged event is a line a caption destination is sent: a finished line
// with text. Interim text, clears, blank screenfuls and gap notices are the room's
// display and its readers' business, not the destinations'.
bool isForwardedLine(const engine::CaptionEvent& event);

// How a caption destination paces and bounds its lines.
struct DestinationOptions {
    qsizetype backlog = 1000;
    // Bytes of the lines' payloads waiting at most (0: no bound beside the count).
    qsizetype backlogBytes = 0;
    qsizetype batch = 1; // lines sent together in one attempt, at most
    std::chrono::milliseconds firstRetry{250};
    std::chrono::milliseconds longestRetry{8000};
    // Each pause drawn between half of it and all of it, so that many displays do
    // not retry in step; otherwise exactly the doubling pause.
    bool spreadRetries = true;
    // An attempt not answered by then has failed.
    std::chrono::milliseconds attemptTimeout{5000};
    // The link's requests time out by themselves after attemptTimeout (their own
    // failure says so); the destination keeps no timer of its own.
    bool linkTimesAttempts = false;
    // A batch not delivered this long after its first attempt is given up (0: never).
    std::chrono::milliseconds giveUpAfter{0};
    // A line drawn longer ago than this when its turn comes is not sent (0: any age).
    std::chrono::milliseconds maxAge{0};
    // Undelivered lines are reported at most this often, when they are reported.
    bool reportUndelivered = true;
    std::chrono::milliseconds reportInterval{60000};
};

class CaptionDestination;

// What speaks one destination's protocol. It lives on the destination's thread:
// open() sets up its network objects as the thread starts, send() starts an attempt
// for a batch of lines and later calls succeeded() or failed(), close() takes the
// network objects down before the thread ends. Nothing it says names its URL or
// password unless its messages say otherwise: they may hold keys.
class DestinationLink : public QObject {
public:
    using Options = DestinationOptions;

    virtual void open() { }
    virtual void close() { }
    // Starts an attempt to deliver `lines` (the same batch again after a failure);
    // `batch` counts up with every new batch, so a retry is told from a new one.
    virtual void send(const QList<ForwardedLine>& lines, std::uint64_t batch) = 0;
    // The attempt took too long: stop it quietly (failed() is called after).
    virtual void abortAttempt() { }
    // The line an event becomes, if the destination takes it: by default a finished
    // line with text (isForwardedLine). Called on the thread that logs.
    virtual std::optional<ForwardedLine> take(const engine::CaptionEvent& event) const;
    // What is said when attempts begin to fail, and when one succeeds again.
    virtual QString failingLine(const QString& why) const;
    virtual QString recoveredLine() const;

protected:
    // The attempt delivered the batch.
    void succeeded();
    // The attempt failed; `why` names no secret. The batch is tried again after a
    // pause (or given up when it has waited long enough).
    void failed(const QString& why);
    void setConnected(bool connected);
    // For messages that are not about a failed attempt (a refused request).
    void note(const QString& message);
    // A pause for the n-th retry in a row (0: the first).
    std::chrono::milliseconds retryPause(int failures) const;
    const QString& name() const;

    Options m_options; // as the destination was given them

private:
    friend class CaptionDestination;
    CaptionDestination* m_destination = nullptr;
};

// A place outside the room that gets every finished caption line once, in order:
// a meeting's caption track, a live stream's captions, streaming software; or, for
// a fan-out server, every caption event. Each destination follows the caption log on a thread of its own
// and talks to the network through its link on another thread with an event loop,
// so a slow, failing or unreachable destination never delays the drawing, the
// readers or the other destinations.
//
// Lines wait in a bounded backlog (past the bound the oldest are dropped). One
// attempt is on its way at a time; a failed attempt is tried again after a pause
// that doubles up to a limit (randomised unless the options say otherwise), so a
// destination that is down is not hammered and many displays do not retry in step.
// A line may be given up after a while, or when it is too old to be taken. Lines
// not delivered are counted and reported at most once a minute.
class CaptionDestination : public QObject {
public:
    using Options = DestinationOptions;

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

    // `name` says what the destination is, in messages and the status ("meeting
    // captions"); `threadName` names its threads (its follower's with "-log").
    CaptionDestination(QString name, QString threadName, std::unique_ptr<DestinationLink> link, Options options,
        QObject* parent = nullptr);
    // Stops it.
    ~CaptionDestination() override;

    // Starts the destination's thread and follows the log from the events after
    // `after` on. Called once, from the thread that created it.
    void start(const engine::CaptionLog& log, std::uint64_t after = 0);
    // Starts the thread only: lines come through forward().
    void start();
    // Stops following and ends the thread; lines still waiting are not sent.
    void stop();

    // Queues a line (from any thread); events that are no business of the
    // destination's are passed over. Lines queued before start() wait for it.
    void forward(const engine::CaptionEvent& event);

    Status status() const;
    const QString& name() const { return m_name; }
    // The pause before the n-th retry in a row (0: the first): doubling from the
    // first pause up to the longest, drawn between half and all of it when spread.
    std::chrono::milliseconds retryPause(int failures) const;

    // The status of several destinations as a JSON array.
    static QByteArray statusJson(const QList<const CaptionDestination*>& destinations);

private:
    friend class DestinationLink;

    void opened();
    void takeArrived();
    void enqueue(ForwardedLine line);
    void pump();
    void succeeded();
    void failed(const QString& why);
    void setConnected(bool connected);
    void countDropped(std::uint64_t lines);
    void reportDropped();
    void publishStatus();

    const Options m_options;
    const QString m_name;
    const QString m_threadName;
    std::unique_ptr<DestinationLink> m_link;
    std::unique_ptr<engine::CaptionFollower> m_follower;

    // Lines forwarded and not yet taken by the destination's thread.
    std::mutex m_arrivedMutex;
    std::deque<ForwardedLine> m_arrived;

    // On the destination's thread.
    QTimer* m_retry = nullptr;
    QTimer* m_attemptTimer = nullptr;
    QTimer* m_reportTimer = nullptr;
    std::deque<ForwardedLine> m_waiting;
    qsizetype m_waitingBytes = 0; // of m_waiting's payloads
    QList<ForwardedLine> m_inFlight;
    std::uint64_t m_batch = 0;
    bool m_attempting = false;
    int m_failuresInRow = 0;
    std::chrono::steady_clock::time_point m_firstAttempt;
    engine::RateLimitedReport m_dropReport{m_options.reportInterval};
    std::uint64_t m_reportedDropped = 0;

    // Read from any thread.
    mutable std::mutex m_statusMutex;
    Status m_status;

    engine::EventLoopThread m_loop;
};

} // namespace net
