// Writes the transcripts of a short caption session (session.txt, session.vtt,
// session.srt) into the folder given, for third-party subtitle parsers to read.
#include "engine/CaptionText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

using namespace engine;

namespace {

// Replaces the number and time with fixed ones, so that each run writes the same events.
CaptionEvent at(CaptionEvent event, std::uint64_t sequence, qint64 ms)
{
    event.sequence = sequence;
    event.drawnAtMs = ms;
    return event;
}

// WriteOnly empties a file left by an earlier run; a folder that does not exist makes open fail,
// giving false.
bool write(const QString& path, const QString& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: transcript_writer FOLDER\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QString toggle(QChar(0x1F));
    // A fixed start in milliseconds since the epoch; the timed formats get it along with the
    // events, whose times are offsets from it.
    const qint64 start = 1765630000000;
    // Each entry tries something a subtitle parser may trip on: empty lines, events sharing one
    // time, markup and an arrow inside the text, a leading line break, a caption that looks like
    // an SRT cue number, and a time past the hour (1:00:09 after the start).
    const QList<CaptionEvent> events = {
        at(captionLine("Good evening, everyone.", u'L'), 1, start + 1000),
        at(captionLine("Sung " + toggle + "^ la la ^" + toggle + " and spoken", u'C'), 2, start + 3250),
        at(captionLine("", u'L'), 3, start + 3250),
        at(captionClear(), 4, start + 5000),
        at(captionLine("", u'L'), 5, start + 5000),
        at(captionLine("<b>not bold</b> & 1 --> 2", u'R'), 6, start + 6000),
        at(captionLine(QStringLiteral("\nsecond line of one string"), u'L'), 7, start + 6000),
        at(captionBlank(), 8, start + 8000),
        at(captionLine("123", u'L'), 9, start + 9000),
        at(captionLine("After an hour", u'L'), 10, start + 3600000 + 9000),
    };
    // Stops at the first file that fails, leaving the later ones unwritten.
    const bool ok = write(dir.filePath("session.txt"), transcriptText(events))
        && write(dir.filePath("session.vtt"), transcriptWebVtt(events, start))
        && write(dir.filePath("session.srt"), transcriptSrt(events, start));
    return ok ? 0 : 1;
}
