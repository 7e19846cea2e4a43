// Caption destinations: what they add to the display, and how soon a line reaches
// each of them. The program runs headless twice, once without destinations and
// once with all three (a scripted meeting, live stream and streaming software link
// on loopback, in this process); a station sends a line every 1/RATE s for SECONDS.
// Each run reports the animation's tick period while lines scroll in (from the live
// view's frame events: every tick that moves rows sends one) and the program's CPU
// time per line; the run with destinations also the delay from each line's draw
// time (from /captions/stream) to its arrival at each destination.
//   destinations_bench BINARY [SECONDS=30] [RATE=1]
#include "bench/Percentile.h"
#include "tests/support/ScriptedDestinations.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using bench::percentile;
using testing_support::spin;
using testing_support::waitUntil;

namespace {

double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

struct Run {
    std::vector<double> ticks;
    double cpuPerLineMs = 0;
    QHash<QString, qint64> drawnAt; // the line's text: its draw time
};

// Starts the program, sends the lines, and measures.
Run run(const QString& binary, const QStringList& extra, int seconds, double rate, const QString& tag)
{
    Run result;
    QTemporaryDir dir;
    const QString portsFile = dir.filePath(QStringLiteral("ports"));
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program.setStandardErrorFile(dir.filePath(QStringLiteral("err")));
    program.start(binary,
        QStringList{"--headless", "--tcp-port", "0", "--udp-port", "0", "--web-port", "0", "--ports-file", portsFile}
            + extra);
    QHash<QByteArray, int> ports;
    waitUntil([&] { return QFile::exists(portsFile); }, 20000, 20);
    QFile file(portsFile);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.contains('='))
                ports.insert(line.split('=')[0], line.split('=')[1].toInt());

    QTcpSocket station;
    station.connectToHost(QHostAddress::LocalHost, quint16(ports.value("tcp")));
    station.waitForConnected(5000);
    // The start-up lines scroll in first.
    spin(4000);

    QTcpSocket live;
    live.connectToHost(QHostAddress::LocalHost, quint16(ports.value("web")));
    live.waitForConnected(5000);
    live.write("GET /live/stream HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QByteArray liveBuffer;
    QElapsedTimer clock;
    clock.start();
    std::vector<double> frames;
    QObject::connect(&live, &QTcpSocket::readyRead, [&] {
        liveBuffer += live.readAll();
        for (qsizetype end = liveBuffer.indexOf("\n\n"); end >= 0; end = liveBuffer.indexOf("\n\n")) {
            if (liveBuffer.left(end).contains("data:"))
                frames.push_back(double(clock.nsecsElapsed()) / 1e6);
            liveBuffer.remove(0, end + 2);
        }
    });

    const double cpuBefore = cpuSeconds(program.processId());
    const int lines = std::max(1, int(seconds * rate));
    for (int n = 1; n <= lines; ++n) {
        station.write(QStringLiteral("%1 line %2\r").arg(tag).arg(n, 5, 10, QLatin1Char('0')).toLatin1());
        station.flush();
        spin(int(1000.0 / rate));
    }
    spin(2000); // the last lines scroll in
    result.cpuPerLineMs = (cpuSeconds(program.processId()) - cpuBefore) * 1000.0 / lines;
    for (std::size_t i = 1; i < frames.size(); ++i)
        if (frames[i] - frames[i - 1] < 60) // longer gaps are pauses between lines
            result.ticks.push_back(frames[i] - frames[i - 1]);

    // The draw times, from the caption stream.
    QTcpSocket captions;
    captions.connectToHost(QHostAddress::LocalHost, quint16(ports.value("web")));
    captions.waitForConnected(5000);
    captions.write("GET /captions/stream?tail=100000 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QByteArray stream;
    waitUntil([&] {
        stream += captions.readAll();
        return stream.count(tag.toLatin1() + " line") >= lines;
    });
    for (const QByteArray& line : stream.split('\n')) {
        if (!line.startsWith("data: "))
            continue;
        const QJsonObject event = QJsonDocument::fromJson(line.mid(6)).object();
        if (event.value("kind").toString() == QLatin1String("line"))
            result.drawnAt.insert(event.value("text").toString(), qint64(event.value("time").toDouble()));
    }
    program.terminate();
    program.waitForFinished(10000);
    return result;
}

void delays(const char* name, const QHash<QString, qint64>& drawnAt, const std::vector<std::pair<QString, qint64>>& got)
{
    std::vector<double> values;
    for (const auto& [text, at] : got)
        if (text.startsWith(QLatin1String("on line")) && drawnAt.contains(text))
            values.push_back(double(at - drawnAt.value(text)));
    std::printf("  %-24s %zu lines, delay from draw p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", name, values.size(),
        percentile(values, 0.5), percentile(values, 0.99),
        values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    if (argc < 2) {
        std::fprintf(stderr, "usage: destinations_bench BINARY [SECONDS] [RATE]\n");
        return 2;
    }
    const QString binary = QString::fromLocal8Bit(argv[1]);
    const int seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
    const double rate = argc > 3 ? std::max(0.1, std::atof(argv[3])) : 1.0;

    const Run off = run(binary, {}, seconds, rate, QStringLiteral("off"));

    scripted::ScriptedMeeting meeting;
    scripted::ScriptedStream stream;
    scripted::ScriptedControlLink software(QStringLiteral("bench-password"));
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QString& text) {
        QFile file(dir.filePath(QLatin1String(name)));
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
        return file.fileName();
    };
    const Run on = run(binary,
        {"--meeting-captions-file", write("meeting", meeting.tokenUrl()), "--stream-captions-file",
            write("stream", stream.ingestionUrl()), "--obs-websocket", software.url(), "--obs-password-file",
            write("password", QStringLiteral("bench-password")), "--obs-text-source", "Captions"},
        seconds, rate, QStringLiteral("on"));

    std::printf("%d s at %.1f lines/s, headless\n", seconds, rate);
    for (const auto& [name, result] : {std::pair{"without destinations", &off}, std::pair{"with all three", &on}})
        std::printf("  %-24s tick period p50 %.2f ms, p99 %.2f ms over %zu ticks; program CPU %.2f ms per line\n", name,
            percentile(result->ticks, 0.5), percentile(result->ticks, 0.99), result->ticks.size(),
            result->cpuPerLineMs);
    std::vector<std::pair<QString, qint64>> got;
    for (const auto& caption : meeting.taken)
        got.emplace_back(caption.text, caption.receivedAtMs);
    delays("meeting captions", on.drawnAt, got);
    got.clear();
    for (const auto& caption : stream.captions)
        got.emplace_back(caption.text, caption.receivedAtMs);
    delays("stream captions", on.drawnAt, got);
    got.clear();
    for (const auto& request : software.applied)
        if (request.type == QLatin1String("SendStreamCaption"))
            got.emplace_back(request.data.value("captionText").toString(), request.receivedAtMs);
    delays("streaming software link", on.drawnAt, got);
    return 0;
}
