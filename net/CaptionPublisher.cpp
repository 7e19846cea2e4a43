/*
 * Turns caption events into JSON and delivers them by HTTP POST, reporting how each attempt ended.
 * The destination base class drives the link: open() makes the network manager, send() starts one
 * request, and the request's finished handler ends in either succeeded() or failed(). m_reply
 * holds the request in flight, so that close() can cancel it before the manager is deleted.
 */
#include "net/CaptionPublisher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>
#include <utility>

namespace net {

namespace {

class PublishLink : public DestinationLink {
public:
    PublishLink(QUrl url, CaptionPublisher::Delivered delivered)
        : m_url(std::move(url))
        , m_delivered(std::move(delivered))
    {
    }

private:
    // Every event, as its JSON.
    std::optional<ForwardedLine> take(const engine::CaptionEvent& event) const override
    {
        return ForwardedLine{event.sequence, event.drawnAtMs, {}, engine::captionJson(event)};
    }

    QString failingLine(const QString& why) const override
    {
        return QStringLiteral("Publishing captions to %1 failed: %2 - retrying").arg(m_url.toDisplayString(), why);
    }

    QString recoveredLine() const override
    {
        return QStringLiteral("Publishing captions to %1 works again").arg(m_url.toDisplayString());
    }

    void open() override { m_network = new QNetworkAccessManager; }

    void close() override
    {
        // abort() emits finished before it returns, so the reply is disconnected first; otherwise
        // closing would run the handler and count as a failure.
        if (m_reply) {
            QNetworkReply* gone = std::exchange(m_reply, nullptr);
            gone->disconnect();
            gone->abort();
            gone->deleteLater();
        }
        delete m_network;
        m_network = nullptr;
    }

    void send(const QList<ForwardedLine>& lines, std::uint64_t) override
    {
        const ForwardedLine& line = lines.front();
        QNetworkRequest request(m_url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setTransferTimeout(int(m_options.attemptTimeout.count()));
        m_reply = m_network->post(request, line.payload);
        // The sequence is copied into the handler because the reference to the line may not
        // outlive this call.
        connect(m_reply, &QNetworkReply::finished, this, [this, sequence = line.sequence] {
            QNetworkReply* reply = std::exchange(m_reply, nullptr);
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Without an HTTP answer the status attribute is empty and toInt() gives 0, so a
            // refused connection reports its error string, while a 503 reports "HTTP 503".
            if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
                return failed(status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString());
            if (m_delivered)
                m_delivered(sequence);
            succeeded();
        });
    }

    const QUrl m_url;
    const CaptionPublisher::Delivered m_delivered;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
};

} // namespace

CaptionDestination::Options CaptionPublisher::defaultOptions()
{
    Options options;
    // 16 MiB over 10000 events is about 1677 bytes each: when waiting events average more than
    // that, the byte bound is reached first.
    options.backlog = 10000;
    options.backlogBytes = 16 * 1024 * 1024; // of JSON
    // Doubling from 250 ms reaches the ceiling on the fifth step: 500, 1000, 2000, 4000, 8000.
    options.firstRetry = std::chrono::milliseconds(250);
    options.longestRetry = std::chrono::milliseconds(8000);
    options.spreadRetries = false;
    options.attemptTimeout = std::chrono::milliseconds(5000);
    options.linkTimesAttempts = true;
    // Said once when posting fails and once when it works again; what the backlog
    // let go of is counted only.
    options.reportUndelivered = false;
    return options;
}

CaptionPublisher::CaptionPublisher(QUrl url, Options options, Delivered delivered)
    : CaptionDestination(QStringLiteral("publisher"), QStringLiteral("publisher"),
          std::make_unique<PublishLink>(std::move(url), std::move(delivered)), options)
{
}

} // namespace net
