#include "net/CaptionPublisher.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtDebug>

#include <algorithm>

namespace net {

CaptionPublisher::CaptionPublisher(QUrl url, Options options, QObject* parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_options(options)
    , m_nextPause(options.firstRetry)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { sendNext(); });
    connect(&m_network, &QNetworkAccessManager::finished, this, [this](QNetworkReply* reply) { finished(reply); });
}

CaptionPublisher::CaptionPublisher(QUrl url, QObject* parent)
    : CaptionPublisher(std::move(url), Options(), parent)
{
}

CaptionPublisher::~CaptionPublisher()
{
    if (m_reply) {
        disconnect(&m_network, nullptr, this, nullptr);
        m_reply->abort();
    }
}

void CaptionPublisher::publish(const engine::CaptionEvent& event)
{
    m_waiting.push_back({event.sequence, engine::captionJson(event)});
    m_waitingBytes += m_waiting.back().json.size();
    while (m_waiting.size() > 1
        && (qsizetype(m_waiting.size()) > std::max<qsizetype>(1, m_options.backlog)
            || m_waitingBytes > m_options.backlogBytes)) {
        m_waitingBytes -= m_waiting.front().json.size();
        m_waiting.pop_front();
        ++m_dropped;
    }
    if (!m_inFlight && !m_retry.isActive())
        sendNext();
}

void CaptionPublisher::sendNext()
{
    if (!m_inFlight) {
        if (m_waiting.empty())
            return;
        m_inFlight = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_waitingBytes -= m_inFlight->json.size();
    }
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(int(m_options.requestTimeout.count()));
    m_reply = m_network.post(request, m_inFlight->json);
}

void CaptionPublisher::finished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        if (m_failing)
            qInfo().noquote() << "Publishing captions to" << m_url.toDisplayString() << "works again";
        m_failing = false;
        m_nextPause = m_options.firstRetry;
        const std::uint64_t sequence = m_inFlight->sequence;
        m_inFlight.reset();
        ++m_delivered;
        if (OnDelivered)
            OnDelivered(sequence);
        sendNext();
        return;
    }
    // The event stays on its way: it is sent again after a pause that doubles with
    // every failure, so a server that is down is not hammered.
    ++m_failedAttempts;
    if (!m_failing)
        qWarning().noquote() << "Publishing captions to" << m_url.toDisplayString()
                             << "failed:" << (status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString())
                             << "- retrying";
    m_failing = true;
    m_retry.start(m_nextPause);
    m_nextPause = std::min(m_nextPause * 2, m_options.longestRetry);
}

} // namespace net
