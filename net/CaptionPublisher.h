#pragma once

#include "engine/CaptionText.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

class QNetworkReply;

namespace net {

// Posts each caption event, as its JSON, to a publisher URL (a fan-out server such as
// nginx with nchan): in order, one request at a time, retried with a growing pause
// while the server is away. Events wait in a backlog bounded in count and in bytes;
// past either bound the oldest waiting ones are dropped and counted. publish() only queues: the drawing
// never waits for the network. Lives on, and is called from, one thread with an event
// loop (the main thread).
class CaptionPublisher : public QObject {
public:
    struct Options {
        qsizetype backlog = 10000;
        qsizetype backlogBytes = 16 * 1024 * 1024; // of JSON
        std::chrono::milliseconds firstRetry{250};
        std::chrono::milliseconds longestRetry{8000};
        std::chrono::milliseconds requestTimeout{5000};
    };

    CaptionPublisher(QUrl url, Options options, QObject* parent = nullptr);
    explicit CaptionPublisher(QUrl url, QObject* parent = nullptr);
    ~CaptionPublisher() override;

    void publish(const engine::CaptionEvent& event);

    // Called with each event's sequence once the server has accepted it.
    std::function<void(std::uint64_t)> OnDelivered;

    std::uint64_t delivered() const { return m_delivered; }
    std::uint64_t dropped() const { return m_dropped; }
    std::uint64_t failedAttempts() const { return m_failedAttempts; }
    // Events not yet accepted by the server, the one on its way included.
    qsizetype waiting() const { return qsizetype(m_waiting.size()) + (m_inFlight ? 1 : 0); }
    // The JSON bytes of those waiting, the one on its way included.
    qsizetype waitingBytes() const { return m_waitingBytes + (m_inFlight ? m_inFlight->json.size() : 0); }

private:
    void sendNext();
    void finished(QNetworkReply* reply);

    const QUrl m_url;
    const Options m_options;
    QNetworkAccessManager m_network;
    QTimer m_retry;
    struct Waiting {
        std::uint64_t sequence;
        QByteArray json;
    };
    std::deque<Waiting> m_waiting;
    qsizetype m_waitingBytes = 0; // of m_waiting
    std::optional<Waiting> m_inFlight;
    QNetworkReply* m_reply = nullptr;
    std::chrono::milliseconds m_nextPause;
    bool m_failing = false;
    std::uint64_t m_delivered = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_failedAttempts = 0;
};

} // namespace net
