#pragma once

#include "net/CaptionDestination.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>

namespace net {

// The request forms, apart from the sockets.

// A caption for a meeting's caption track: the token URL with "&seq=N&lang=LANG" added.
QUrl meetingCaptionUrl(const QUrl& tokenUrl, std::uint64_t sequence, const QString& language);
// Where the meeting says the last sequence number it has: the token URL's path with "/seq".
QUrl meetingSequenceUrl(const QUrl& tokenUrl);
// A live stream's caption post: the ingestion URL with "&seq=N" added.
QUrl streamCaptionUrl(const QUrl& ingestionUrl, std::uint64_t sequence);
// The body of a live stream's caption post: for each line its draw time in UTC
// ("2026-12-14T05:30:00.123") on a line, then its text (a line break inside it
// written "<br>") and a newline.
QByteArray streamCaptionBody(const QList<ForwardedLine>& lines);
// The answer to a control link's challenge: base64(sha256(base64(sha256(password +
// salt)) + challenge)).
QString controlLinkAuthentication(const QString& password, const QString& salt, const QString& challenge);
// A network error by its name, which (unlike the reply's error string) never
// carries the URL.
QString networkErrorName(int error);

// A video meeting's caption API. Each line is posted as UTF-8 text/plain to the
// meeting's token URL with the next sequence number; before the first post and
// after any failure the meeting is asked for the last number it has (GET on the
// "/seq" path), so after a restart or a lost answer the display goes on from
// there: no line is repeated or skipped. A line not delivered within about 5 s is
// given up (a meeting caption that late is of no use).
class MeetingCaptions : public CaptionDestination {
public:
    static Options defaultOptions();

    MeetingCaptions(QUrl tokenUrl, QString language, Options options = defaultOptions());
};

// A live stream's caption ingestion. Lines are posted as text/plain with a
// sequence number counting up from 1, several together when they have waited;
// each is stamped with its draw time, and lines drawn more than 55 s ago are not
// sent (the stream takes only timestamps within a minute of its clock).
class StreamCaptions : public CaptionDestination {
public:
    static Options defaultOptions();

    StreamCaptions(QUrl ingestionUrl, Options options = defaultOptions());
};

// Streaming software's WebSocket control link (JSON messages, protocol version 5):
// the software says Hello (with a challenge and salt when it wants a password),
// the display identifies itself, and then each line is sent as a stream caption
// (SendStreamCaption, a broadcast caption in the outgoing stream) and, with a text
// source named, written into that source (SetInputSettings) for an open-caption
// overlay. A line counts as delivered once the software answered both requests;
// the link reconnects after a randomised, growing pause and identifies again.
class ControlLinkCaptions : public CaptionDestination {
public:
    static Options defaultOptions();

    ControlLinkCaptions(QUrl url, QString password, QString textSource, Options options = defaultOptions());
};

} // namespace net
