/*
 * Delivers finished caption lines to three kinds of endpoint: numbered HTTP posts to a meeting,
 * timestamped HTTP batches to a live stream, and JSON requests over a WebSocket to streaming
 * software. The public classes pick options and hand a link to CaptionDestination, which opens it
 * on its own thread, gives it one batch at a time through send() and closes it at the end. The
 * link ends an attempt with succeeded() or failed(); after abortAttempt() it must stay silent,
 * since failed() is then called for it. The HTTP links remember the batch number of their last
 * post, so that a retry is told from a new line.
 */
#include "net/CaptionDestinations.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QSet>
#include <QWebSocket>

#include <memory>
#include <optional>
#include <utility>

namespace net {

namespace {

// With a query of id=7 and seq=3 added the result is id=7&seq=3; without a query it is just seq=3.
QUrl withQueryAdded(const QUrl& url, const QString& added)
{
    // The URL's own query is kept byte for byte: it holds the destination's key.
    QUrl result = url;
    // Taken fully encoded, so that an escape inside the key goes back in as an escape and not as a
    // separator.
    const QString query = url.query(QUrl::FullyEncoded);
    result.setQuery(query.isEmpty() ? added : query + QLatin1Char('&') + added, QUrl::TolerantMode);
    return result;
}

// Why a reply failed, without the URL (the reply's error string names it).
QString replyFailure(QNetworkReply* reply)
{
    // When no HTTP answer came the attribute is empty and reads as 0, so the network error's name
    // is used instead.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status)
        return QStringLiteral("HTTP %1").arg(status);
    return networkErrorName(reply->error());
}

// Both tests are needed: a reply without a network error can still carry a status outside 200 to
// 299, and one without a status counts as failed.
bool replySucceeded(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
}

// Ends a request without its finished handler running. The caller's pointer is cleared first, and
// the signals are cut before abort(), because abort() emits finished and the handler would then
// report a result for an attempt already given up. Null is accepted.
void dropReply(QNetworkReply*& reply)
{
    if (!reply)
        return;
    QNetworkReply* gone = std::exchange(reply, nullptr);
    gone->disconnect();
    gone->abort();
    gone->deleteLater();
}

QString base64Sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toBase64());
}

// The links that speak each destination's protocol, on the destination's thread.

class MeetingLink : public DestinationLink {
public:
    MeetingLink(QUrl tokenUrl, QString language)
        : m_url(std::move(tokenUrl))
        , m_language(std::move(language))
    {
    }

private:
    void open() override;
    void close() override;
    void send(const QList<ForwardedLine>& lines, std::uint64_t batch) override;
    void abortAttempt() override;
    void askSequence(const ForwardedLine& line, std::uint64_t batch);
    void post(const ForwardedLine& line, std::uint64_t batch);

    const QUrl m_url;
    const QString m_language;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    QNetworkReply* m_probe = nullptr; // the first question, asked as the destination starts
    // The line and batch of a send() that came while m_probe was running; the probe's handler
    // sends them on.
    std::optional<std::pair<ForwardedLine, std::uint64_t>> m_afterProbe;
    // Empty means that the number is in doubt and the next send() has to ask for it before
    // posting.
    std::optional<std::uint64_t> m_known; // the meeting's last number, as last heard
    std::uint64_t m_assigned = 0;         // the number the batch was last posted with
    std::uint64_t m_assignedBatch = 0;
};

class StreamLink : public DestinationLink {
public:
    explicit StreamLink(QUrl ingestionUrl)
        : m_url(std::move(ingestionUrl))
    {
    }

private:
    void open() override;
    void close() override;
    void send(const QList<ForwardedLine>& lines, std::uint64_t batch) override;
    void abortAttempt() override;

    const QUrl m_url;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    std::uint64_t m_nextSequence = 1;
    // Kept through failures and aborts, so that a retry of m_sequenceBatch goes out under the same
    // number.
    std::uint64_t m_sequence = 0; // the batch's
    std::uint64_t m_sequenceBatch = 0;
};

class ControlLink : public DestinationLink {
public:
    ControlLink(QUrl url, QString password, QString textSource)
        : m_url(std::move(url))
        , m_password(std::move(password))
        , m_textSource(std::move(textSource))
    {
    }

private:
    // connectNow() moves Closed to Connecting, the answered greeting moves on to Identifying, and
    // the server's acceptance to Ready. Requests are sent in Ready alone, and closed() leads back
    // to Closed from the other stages.
    enum class Stage { Closed, Connecting, Identifying, Ready };

    void open() override;
    void close() override;
    void send(const QList<ForwardedLine>& lines, std::uint64_t batch) override;
    void abortAttempt() override;
    void connectNow();
    void received(const QString& message);
    void closed();
    void sendRequests();
    void sendRequest(const QString& type, const QJsonObject& data);

    const QUrl m_url;
    const QString m_password;
    const QString m_textSource;
    QWebSocket* m_socket = nullptr;
    QTimer* m_reconnect = nullptr;
    QTimer* m_connectDeadline = nullptr;
    Stage m_stage = Stage::Closed;
    int m_connectFailures = 0;
    bool m_saidPassword = false;
    bool m_saidAuthentication = false;
    QSet<QString> m_saidRefusals;
    std::optional<ForwardedLine> m_pending; // the line of the attempt, until both answers came
    // Tells a line still waiting for the link (false) from one whose answers are awaited (true).
    // When the link closes, the first stays pending for the next connection and the second fails.
    bool m_requestsSent = false;
    QSet<QString> m_outstanding; // request ids not yet answered
    std::uint64_t m_requestCounter = 0;
};

} // namespace

// For number 8 and language en-US this adds seq=8&lang=en-US. The language is escaped so that it
// cannot start another parameter, and is filled in last because a later arg() would take an escape
// such as %20 for a placeholder.
QUrl meetingCaptionUrl(const QUrl& tokenUrl, std::uint64_t sequence, const QString& language)
{
    return withQueryAdded(tokenUrl,
        QStringLiteral("seq=%1&lang=%2").arg(sequence).arg(QString::fromLatin1(QUrl::toPercentEncoding(language))));
}

// The question goes to the same URL with /seq added to its path, so /a/b becomes /a/b/seq while
// the query with the key stays.
QUrl meetingSequenceUrl(const QUrl& tokenUrl)
{
    QUrl result = tokenUrl;
    result.setPath(tokenUrl.path(QUrl::FullyEncoded) + QStringLiteral("/seq"), QUrl::TolerantMode);
    return result;
}

QUrl streamCaptionUrl(const QUrl& ingestionUrl, std::uint64_t sequence)
{
    return withQueryAdded(ingestionUrl, QStringLiteral("seq=%1").arg(sequence));
}

// Writes two rows for a line: its time, then its text. A line break within the text would be read
// as the start of another row, so it becomes a break tag.
QByteArray streamCaptionBody(const QList<ForwardedLine>& lines)
{
    QByteArray body;
    for (const ForwardedLine& line : lines) {
        QString text = line.text;
        // Replaced before the single characters, otherwise a CR LF pair would give two breaks
        // instead of one.
        text.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
        for (const QChar lineBreak : {QChar(u'\n'), QChar(u'\r'), QChar(0x2028), QChar(0x2029)})
            text.replace(lineBreak, QLatin1String("<br>"));
        // The time is in UTC and carries no zone suffix; a line drawn at 0 ms reads
        // 1970-01-01T00:00:00.000.
        body += QDateTime::fromMSecsSinceEpoch(line.drawnAtMs, Qt::UTC)
                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
                    .toLatin1();
        body += '\n';
        body += text.toUtf8();
        body += '\n';
    }
    return body;
}

// Hashes twice: the password with the salt, then that result with the challenge. The second round
// takes the Base64 text of the first digest, not its raw bytes, and the order of the joined parts
// matters on both rounds.
QString controlLinkAuthentication(const QString& password, const QString& salt, const QString& challenge)
{
    const QString secret = base64Sha256((password + salt).toUtf8());
    return base64Sha256((secret + challenge).toUtf8());
}

QString networkErrorName(int error)
{
    // valueToKey() gives null for a value the enum does not have; the number is shown then.
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QString::fromLatin1(name) : QStringLiteral("network error %1").arg(error);
}

// The meeting's caption API.

CaptionDestination::Options MeetingCaptions::defaultOptions()
{
    Options options;
    // With the first pause left at 250 ms, the pauses go 250, 500, 1000, 2000 and stay at 2000 ms,
    // before any random shortening. Two attempts that run to their 2500 ms limit, with a pause
    // between them, already use up the 5000 ms a line is given.
    options.longestRetry = std::chrono::milliseconds(2000);
    options.attemptTimeout = std::chrono::milliseconds(2500);
    options.giveUpAfter = std::chrono::milliseconds(5000);
    return options;
}

MeetingCaptions::MeetingCaptions(QUrl tokenUrl, QString language, Options options)
    : CaptionDestination(QStringLiteral("meeting captions"), QStringLiteral("meeting"),
          std::make_unique<MeetingLink>(std::move(tokenUrl), std::move(language)), options)
{
}

void MeetingLink::open()
{
    // Created here and not in the constructor, because a network object belongs to the thread that
    // makes it and open() runs on the destination's. It has no parent, so close() deletes it.
    m_network = new QNetworkAccessManager;
    // Asked at once, so that operators see whether the meeting is reached before
    // the first line; a line drawn meanwhile waits for the answer.
    QNetworkRequest request(meetingSequenceUrl(m_url));
    request.setTransferTimeout(int(m_options.attemptTimeout.count()));
    m_probe = m_network->get(request);
    connect(m_probe, &QNetworkReply::finished, this, [this] {
        // Cleared before the waiting line is sent below: send() would otherwise see a probe still
        // running and park the line again.
        QNetworkReply* reply = std::exchange(m_probe, nullptr);
        reply->deleteLater();
        bool number = false;
        const std::uint64_t last = reply->readAll().trimmed().toULongLong(&number);
        // A failed probe reports nothing here. It leaves m_known empty, so the waiting line's
        // send() asks again, and that attempt reports the failure.
        if (replySucceeded(reply) && number && !m_known) {
            m_known = last;
            setConnected(true);
        }
        if (const std::optional<std::pair<ForwardedLine, std::uint64_t>> waiting = std::exchange(m_afterProbe, {}))
            send({waiting->first}, waiting->second);
    });
}

void MeetingLink::close()
{
    // Replies are children of the manager and would be deleted with it, so they are dropped and
    // their pointers cleared first.
    dropReply(m_probe);
    dropReply(m_reply);
    delete m_network;
    m_network = nullptr;
}

void MeetingLink::abortAttempt()
{
    // The probe is dropped too, as the next send() would otherwise wait for it. m_assigned and
    // m_assignedBatch are kept: they let the next question find out whether the aborted post
    // arrived.
    dropReply(m_probe);
    m_afterProbe.reset();
    dropReply(m_reply);
    m_known.reset(); // the post may have landed: ask before the next one
}

void MeetingLink::send(const QList<ForwardedLine>& lines, std::uint64_t batch)
{
    // An attempt carries one line here, as the default options leave the batch size at 1; just the
    // first of the list is sent.
    if (m_probe) {
        m_afterProbe = std::pair{lines.front(), batch};
        return;
    }
    if (!m_known)
        askSequence(lines.front(), batch);
    else
        post(lines.front(), batch);
}

// Asks for the meeting's last number, then posts the line unless it is already there. Say the
// meeting was at 7, the line went out as 8 and the answer was lost: if the retry hears 8, the line
// counts as delivered; if it hears 7, it is posted as 8 again.
void MeetingLink::askSequence(const ForwardedLine& line, std::uint64_t batch)
{
    QNetworkRequest request(meetingSequenceUrl(m_url));
    request.setTransferTimeout(int(m_options.attemptTimeout.count()));
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::finished, this, [this, line, batch] {
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        reply->deleteLater();
        if (!replySucceeded(reply))
            return failed(QStringLiteral("asking for the sequence number: %1").arg(replyFailure(reply)));
        bool number = false;
        const std::uint64_t last = reply->readAll().trimmed().toULongLong(&number);
        if (!number)
            return failed(QStringLiteral("the sequence number answer is not a number"));
        m_known = last;
        // The last post of this line reached the meeting although its answer did not.
        if (batch == m_assignedBatch && last >= m_assigned)
            return succeeded();
        post(line, batch);
    });
}

void MeetingLink::post(const ForwardedLine& line, std::uint64_t batch)
{
    // m_known must hold a value here; both callers see to that. The number and batch are noted
    // before the post leaves, so they are there for a retry even if no answer comes.
    m_assigned = *m_known + 1;
    m_assignedBatch = batch;
    QNetworkRequest request(meetingCaptionUrl(m_url, m_assigned, m_language));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain; charset=utf-8"));
    request.setTransferTimeout(int(m_options.attemptTimeout.count()));
    m_reply = m_network->post(request, line.text.toUtf8());
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        reply->deleteLater();
        if (!replySucceeded(reply)) {
            // The meeting may have taken the line although the answer failed, so the number is no
            // longer relied on and the retry asks first.
            m_known.reset();
            return failed(replyFailure(reply));
        }
        // Lets the next line be posted straight away, without another question.
        m_known = m_assigned;
        succeeded();
    });
}

// The live stream's caption ingestion.

CaptionDestination::Options StreamCaptions::defaultOptions()
{
    Options options;
    // Up to 20 waiting lines go out in one body, and a line more than 55 s old when its turn comes
    // is left out.
    options.batch = 20;
    options.maxAge = std::chrono::milliseconds(55000);
    return options;
}

StreamCaptions::StreamCaptions(QUrl ingestionUrl, Options options)
    : CaptionDestination(QStringLiteral("stream captions"), QStringLiteral("stream"),
          std::make_unique<StreamLink>(std::move(ingestionUrl)), options)
{
}

void StreamLink::open()
{
    m_network = new QNetworkAccessManager;
}

void StreamLink::close()
{
    dropReply(m_reply);
    delete m_network;
    m_network = nullptr;
}

void StreamLink::abortAttempt()
{
    // The batch's number is left as it is, so the retry repeats it.
    dropReply(m_reply);
}

void StreamLink::send(const QList<ForwardedLine>& lines, std::uint64_t batch)
{
    // A batch tried again keeps its number.
    if (batch != m_sequenceBatch) {
        // Batch 5 sent three times carries one number three times, and batch 6 takes the next. A
        // batch that is given up has used its number all the same.
        m_sequence = m_nextSequence++;
        m_sequenceBatch = batch;
    }
    QNetworkRequest request(streamCaptionUrl(m_url, m_sequence));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
    request.setTransferTimeout(int(m_options.attemptTimeout.count()));
    m_reply = m_network->post(request, streamCaptionBody(lines));
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        reply->deleteLater();
        if (!replySucceeded(reply))
            return failed(replyFailure(reply));
        succeeded();
    });
}

// The streaming software's control link.

CaptionDestination::Options ControlLinkCaptions::defaultOptions()
{
    return Options(); // a backlog of 1000, retries from 250 ms to 8 s, 5 s for an answer
}

ControlLinkCaptions::ControlLinkCaptions(QUrl url, QString password, QString textSource, Options options)
    : CaptionDestination(QStringLiteral("streaming software link"), QStringLiteral("sw-link"),
          std::make_unique<ControlLink>(std::move(url), std::move(password), std::move(textSource)), options)
{
}

void ControlLink::open()
{
    m_socket = new QWebSocket;
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) { received(message); });
    // A refused connection never was connected, so it says no "disconnected": the
    // state going back to unconnected covers both.
    connect(m_socket, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        // The stage test keeps closed() from running twice for one loss, since closed() sets the
        // stage to Closed.
        if (state == QAbstractSocket::UnconnectedState && m_stage != Stage::Closed)
            closed();
    });
    m_reconnect = new QTimer;
    m_reconnect->setSingleShot(true);
    connect(m_reconnect, &QTimer::timeout, this, [this] { connectNow(); });
    // A link that does not come up (a host that never answers) is given up and tried again.
    m_connectDeadline = new QTimer;
    m_connectDeadline->setSingleShot(true);
    // Runs from connectNow() until the server has accepted the link, so it also covers a host that
    // connects but never finishes the greeting. Aborting makes the socket unconnected, which leads
    // to closed() and the next try.
    connect(m_connectDeadline, &QTimer::timeout, this, [this] {
        if (m_stage == Stage::Connecting || m_stage == Stage::Identifying)
            m_socket->abort();
    });
    connectNow();
}

void ControlLink::close()
{
    delete m_reconnect;
    m_reconnect = nullptr;
    delete m_connectDeadline;
    m_connectDeadline = nullptr;
    if (m_socket) {
        // Cut before abort(), whose state change would otherwise run closed() while the link is
        // being taken down.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
}

void ControlLink::connectNow()
{
    if (m_stage != Stage::Closed)
        return;
    // Set before open(), because the state handler ignores changes in Closed and would miss a
    // connection that fails at once.
    m_stage = Stage::Connecting;
    m_socket->open(m_url);
    m_connectDeadline->start(m_options.attemptTimeout);
}

// Runs after a connection is lost or never came up, and plans the next one. The pause grows with
// the failures in a row, starting from retryPause(0), and a link that had been ready starts over
// from there.
void ControlLink::closed()
{
    const bool refused = m_socket->closeCode() == 4009; // authentication failed
    if (refused && !m_saidAuthentication) {
        note(QStringLiteral("the password was not accepted (--obs-password-file)"));
        m_saidAuthentication = true;
    }
    const bool wasReady = m_stage == Stage::Ready;
    m_stage = Stage::Closed;
    setConnected(false);
    if (wasReady)
        m_connectFailures = 0;
    // A line whose requests were not sent yet is left pending without a failure; it goes out when
    // the link is ready, unless the attempt is aborted before.
    if (m_pending && m_requestsSent) {
        m_pending.reset();
        m_outstanding.clear();
        failed(QStringLiteral("the link closed before the answer"));
    }
    if (m_reconnect)
        m_reconnect->start(retryPause(m_connectFailures++));
}

void ControlLink::received(const QString& message)
{
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    // The default of -1 matters: a message that is not JSON or has no op would otherwise read as 0
    // and be taken for a greeting.
    const int op = object.value(QStringLiteral("op")).toInt(-1);
    const QJsonObject data = object.value(QStringLiteral("d")).toObject();
    switch (op) {
    case 0: { // Hello
        QJsonObject identify{{QStringLiteral("rpcVersion"), 1}, {QStringLiteral("eventSubscriptions"), 0}};
        const QJsonObject authentication = data.value(QStringLiteral("authentication")).toObject();
        if (!authentication.isEmpty()) {
            if (m_password.isEmpty()) {
                if (!m_saidPassword)
                    note(QStringLiteral("the streaming software asks for a password (--obs-password-file)"));
                m_saidPassword = true;
                // Closing leads through closed() to another try after a pause, so the link keeps
                // trying while the message is given once.
                m_socket->close();
                return;
            }
            identify.insert(QStringLiteral("authentication"),
                controlLinkAuthentication(m_password, authentication.value(QStringLiteral("salt")).toString(),
                    authentication.value(QStringLiteral("challenge")).toString()));
        }
        // The connect deadline keeps running until the acceptance arrives.
        m_stage = Stage::Identifying;
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(
            QJsonObject{{QStringLiteral("op"), 1},
                {QStringLiteral("d"), identify}}).toJson(QJsonDocument::Compact)));
        return;
    }
    case 2: // Identified
        m_stage = Stage::Ready;
        m_connectDeadline->stop();
        m_connectFailures = 0;
        setConnected(true);
        // Picks up a line that send() left waiting while the link was coming up.
        if (m_pending && !m_requestsSent)
            sendRequests();
        return;
    case 7: { // RequestResponse
        const QString id = data.value(QStringLiteral("requestId")).toString();
        // Answers to an aborted attempt are passed over here, as their ids were cleared. Ids come
        // from a counter that never restarts, so a late answer cannot match a newer request.
        if (!m_outstanding.remove(id))
            return;
        const QJsonObject status = data.value(QStringLiteral("requestStatus")).toObject();
        if (!status.value(QStringLiteral("result")).toBool()) {
            // Refused, not lost: sending it again would be refused again (no stream
            // running, no such text source). Said once for each kind of refusal.
            const QString type = data.value(QStringLiteral("requestType")).toString();
            const int code = status.value(QStringLiteral("code")).toInt();
            // The same request refused with another code is a new kind and is reported too.
            const QString key = type + QString::number(code);
            if (!m_saidRefusals.contains(key)) {
                m_saidRefusals.insert(key);
                note(QStringLiteral("%1 refused (code %2: %3)")
                         .arg(type)
                         .arg(code)
                         .arg(status.value(QStringLiteral("comment")).toString().left(200)));
            }
        }
        // The attempt ends when its last answer is in, refused or not. The pending line is cleared
        // before succeeded(), so that a next line handed over from within that call would not be
        // wiped.
        if (m_pending && m_outstanding.isEmpty()) {
            m_pending.reset();
            succeeded();
        }
        return;
    }
    default: return;
    }
}

// Takes over the first line of the batch and sends it now if the link is ready. While connecting,
// the line waits for the acceptance; while a reconnect pause runs, it waits for the timer, so new
// lines do not cut the pause short.
void ControlLink::send(const QList<ForwardedLine>& lines, std::uint64_t)
{
    m_pending = lines.front();
    m_requestsSent = false;
    m_outstanding.clear();
    if (m_stage == Stage::Ready)
        sendRequests();
    else if (m_stage == Stage::Closed && !m_reconnect->isActive())
        connectNow();
}

// Needs a pending line and a ready link. Sends one request, or two when a text source is named,
// and the attempt then waits for both answers.
void ControlLink::sendRequests()
{
    m_requestsSent = true;
    sendRequest(QStringLiteral("SendStreamCaption"), QJsonObject{{QStringLiteral("captionText"), m_pending->text}});
    if (!m_textSource.isEmpty())
        sendRequest(QStringLiteral("SetInputSettings"),
            QJsonObject{{QStringLiteral("inputName"), m_textSource},
                {QStringLiteral("inputSettings"), QJsonObject{{QStringLiteral("text"), m_pending->text}}}});
}

void ControlLink::sendRequest(const QString& type, const QJsonObject& data)
{
    const QString id = QString::number(++m_requestCounter);
    // Noted before sending, so that the answer finds its id.
    m_outstanding.insert(id);
    const QJsonObject request{{QStringLiteral("requestType"), type}, {QStringLiteral("requestId"), id},
        {QStringLiteral("requestData"), data}};
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(
        QJsonObject{{QStringLiteral("op"), 6},
            {QStringLiteral("d"), request}}).toJson(QJsonDocument::Compact)));
}

void ControlLink::abortAttempt()
{
    // Cleared before the socket is aborted: closed() would otherwise find a sent line and call
    // failed() itself, on top of the call that follows an abort. A ready link is kept open.
    m_pending.reset();
    m_outstanding.clear();
    m_requestsSent = false;
    // A link that is not up by now is started again.
    if (m_stage == Stage::Connecting || m_stage == Stage::Identifying)
        m_socket->abort();
}

} // namespace net
