#pragma once

// Readers of server-sent event streams and an nginx with the nchan module on
// loopback, for the tests of the captions as text.

#include "tests/support/Wait.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <utility>
#include <vector>

namespace event_streams {

using testing_support::waitUntil;

// A raw EventSource reader: one HTTP GET, the server-sent events as they come.
class StreamReader {
public:
    struct Event {
        QByteArray id;
        QByteArray data;
    };

    StreamReader(int port, const QByteArray& path, const QByteArray& lastEventId = {})
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { read(); });
        m_socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n";
        if (!lastEventId.isEmpty())
            request += "Last-Event-ID: " + lastEventId + "\r\n";
        m_socket.write(request + "\r\n");
    }

    bool connected() const { return m_status != 0; }
    int status() const { return m_status; }
    const QByteArray& head() const { return m_head; }
    bool ended() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    void close() { m_socket.abort(); }

    std::vector<Event> events;

private:
    void read()
    {
        m_raw.append(m_socket.readAll());
        if (m_status == 0) {
            const qsizetype end = m_raw.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = m_raw.left(end);
            m_status = head.mid(9, 3).toInt();
            m_head = head;
            m_chunked = head.toLower().contains("transfer-encoding: chunked");
            m_raw.remove(0, end + 4);
        }
        // The body, unwrapped from its chunks when it comes in chunks.
        if (m_chunked) {
            for (;;) {
                const qsizetype line = m_raw.indexOf("\r\n");
                if (line < 0)
                    break;
                bool ok = false;
                const qsizetype size = m_raw.left(line).trimmed().toLongLong(&ok, 16);
                if (!ok || m_raw.size() < line + 2 + size + 2)
                    break;
                m_body.append(m_raw.mid(line + 2, size));
                m_raw.remove(0, line + 2 + size + 2);
            }
        } else {
            m_body.append(m_raw);
            m_raw.clear();
        }
        m_body.replace("\r\n", "\n");
        for (;;) {
            const qsizetype end = m_body.indexOf("\n\n");
            if (end < 0)
                return;
            Event event;
            for (const QByteArray& field : m_body.left(end).split('\n')) {
                if (field.startsWith("id:"))
                    event.id = field.mid(3).trimmed();
                else if (field.startsWith("data:"))
                    event.data += field.mid(5).trimmed();
            }
            m_body.remove(0, end + 2);
            if (!event.data.isEmpty())
                events.push_back(event);
        }
    }

    QTcpSocket m_socket;
    QByteArray m_head;
    QByteArray m_raw;
    QByteArray m_body;
    int m_status = 0;
    bool m_chunked = false;
};

inline constexpr const char* NchanModule = "/usr/lib/nginx/modules/ngx_nchan_module.so";
inline constexpr const char* Nginx = "/usr/sbin/nginx";

// nginx on a loopback port, in a prefix of its own, with the shipped site.
//
// nginx cannot listen on port 0 and name the port it was given. Its port is drawn
// at random below the range the system hands out for port 0, from which every port
// the other tests and the program under test open comes; should another process
// hold it all the same, start() says so and the caller tries again on another.
class NchanServer {
public:
    enum class Outcome { Up, PortTaken, Failed };

    static int randomPort()
    {
        int firstEphemeral = 32768;
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        if (range.open(QIODevice::ReadOnly))
            firstEphemeral = qBound(12000, range.readAll().simplified().split(' ').value(0).toInt(), 65535);
        return int(QRandomGenerator::global()->bounded(10000, firstEphemeral));
    }

    // On a port drawn at random, again on another while the port proves taken.
    bool start(QString& why, const std::vector<std::pair<QByteArray, QByteArray>>& edits = {})
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const Outcome outcome = start(randomPort(), why, edits);
            if (outcome != Outcome::PortTaken)
                return outcome == Outcome::Up;
        }
        return false;
    }

    // On `onPort`, with each (from, to) of `edits` made to the shipped site first.
    Outcome start(int onPort, QString& why, const std::vector<std::pair<QByteArray, QByteArray>>& edits = {})
    {
        stop();
        port = onPort;
        QFile site(QStringLiteral(TESSIVAL_SOURCE_DIR "/deploy/nginx-nchan.conf"));
        if (!m_dir.isValid() || !site.open(QIODevice::ReadOnly)) {
            why = "no temporary folder or site configuration";
            return Outcome::Failed;
        }
        QByteArray siteText = site.readAll();
        siteText.replace("listen 8080;", "listen 127.0.0.1:" + QByteArray::number(port) + ";");
        siteText.replace("listen [::]:8080;", "");
        for (const auto& [from, to] : edits)
            siteText.replace(from, to);
        const QString prefix = m_dir.path();
        // Run as root, nginx's workers are another user, which keeps files here (the
        // proxy's buffers and cache).
        QFile::setPermissions(prefix, QFile::permissions(prefix) | QFile::ExeGroup | QFile::ExeOther);
        siteText.replace("/var/lib/nginx/captions", prefix.toUtf8() + "/cache");
        QFile siteCopy(prefix + "/site.conf");
        QFile main(prefix + "/nginx.conf");
        QDir(prefix).mkpath("logs");
        QFile::remove(prefix + "/nginx.pid");
        QFile::remove(prefix + "/logs/error.log");
        const QString conf = QStringLiteral("load_module %1;\n"
                                            "worker_processes 1;\n"
                                            "pid %2/nginx.pid;\n"
                                            "error_log %2/logs/error.log info;\n"
                                            "events { worker_connections 256; }\n"
                                            "http {\n"
                                            "  access_log off;\n"
                                            "  client_body_temp_path %2/body;\n"
                                            "  proxy_temp_path %2/proxy;\n"
                                            "  fastcgi_temp_path %2/fastcgi;\n"
                                            "  uwsgi_temp_path %2/uwsgi;\n"
                                            "  scgi_temp_path %2/scgi;\n"
                                            "  include %2/site.conf;\n"
                                            "}\n")
                                 .arg(NchanModule, prefix);
        if (!siteCopy.open(QIODevice::WriteOnly) || siteCopy.write(siteText) < 0 || !main.open(QIODevice::WriteOnly)
            || main.write(conf.toUtf8()) < 0) {
            why = "cannot write the configuration";
            return Outcome::Failed;
        }
        siteCopy.close();
        main.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(Nginx, {"-p", prefix, "-c", prefix + "/nginx.conf", "-g", "daemon off;"});
        if (!m_process.waitForStarted(5000)) {
            why = "nginx did not start";
            return Outcome::Failed;
        }
        // nginx writes its pid file once its port is open (connecting instead could
        // reach another process holding the port while nginx still tries to bind).
        const bool up = waitUntil([&] {
            if (m_process.state() != QProcess::Running)
                return true;
            if (!QFile::exists(prefix + "/nginx.pid"))
                return false;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port));
            return probe.waitForConnected(200);
        });
        if (up && m_process.state() == QProcess::Running)
            return Outcome::Up;
        why = "nginx did not come up: " + QString::fromLocal8Bit(m_process.readAll()) + log();
        stop();
        return why.contains(QLatin1String("Address already in use")) ? Outcome::PortTaken : Outcome::Failed;
    }

    QString log() const
    {
        QFile file(m_dir.path() + "/logs/error.log");
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    ~NchanServer() { stop(); }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    int port = 0;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace event_streams
