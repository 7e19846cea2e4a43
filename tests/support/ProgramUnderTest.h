#pragma once

// The built program as a test runs it: on ports found free (FreePorts.h), with the
// test's options, its standard error captured, stopped at the end. Its standard
// error goes to a file, read when asked and passed on when the test is done: a
// pipe nobody reads could fill and stop the program.

#include "tests/support/FreePorts.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStringList>

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace testing_support {

class ProgramUnderTest {
public:
#ifdef TESSIVAL_BINARY
    ProgramUnderTest()
        : ProgramUnderTest(QStringLiteral(TESSIVAL_BINARY))
    {
    }
#endif
    explicit ProgramUnderTest(const QString& binary)
        : m_binary(binary)
        , m_errorFile(QDir::temp().filePath(
              QStringLiteral("tessival-test-%1-%2.err").arg(QCoreApplication::applicationPid()).arg(++s_instances)))
    {
        // The program picks its platform itself (xcb with a display, offscreen
        // with --headless or without one).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    }
    ~ProgramUnderTest()
    {
        stop();
        std::fputs(m_earlierErrors.constData(), stderr);
        std::fputs(standardError().constData(), stderr);
        QFile::remove(m_errorFile);
    }
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    // Starts the program on the ports as they are, for a test that holds one of
    // them itself; true once it runs.
    bool startOnce(const QStringList& options = {})
    {
        m_process.setStandardErrorFile(m_errorFile, QIODevice::Append);
        m_process.start(m_binary,
            QStringList{QStringLiteral("--tcp-port"), QString::number(tcpPort), QStringLiteral("--udp-port"),
                QString::number(udpPort), QStringLiteral("--web-port"), QString::number(webPort)}
                + options);
        return m_process.waitForStarted(5000);
    }

    // Starts the program on ports found free now and waits until its TCP and web
    // ports are open. A port found free may be taken by another process before the
    // program opens it: then again on other ports, three times at most. False when
    // it never came up.
    bool start(const QStringList& options = {})
    {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            m_earlierErrors += standardError();
            QFile::remove(m_errorFile);
            tcpPort = freeTcpPort();
            udpPort = freeUdpPort();
            webPort = freeTcpPort();
            if (!startOnce(options))
                return false;
            bool taken = false;
            const bool up = waitUntil(
                [&] {
                    taken = portTaken();
                    return taken || (isListening(tcpPort) && isListening(webPort));
                },
                20000, 50);
            if (!up)
                return false;
            if (!taken)
                return true;
            stop();
        }
        return false;
    }

    // Ends the program: asked first, killed after five seconds.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    // What the program wrote to standard error since start() last started it.
    QByteArray standardError() const
    {
        QFile errors(m_errorFile);
        return errors.open(QIODevice::ReadOnly) ? errors.readAll() : QByteArray();
    }

    QProcess& process()
    {
        return m_process;
    }
    qint64 processId() const
    {
        return m_process.processId();
    }
    bool isRunning() const
    {
        return m_process.state() != QProcess::NotRunning;
    }

    // The ports it is started on: found free when made, again by start().
    int tcpPort = freeTcpPort();
    int udpPort = freeUdpPort();
    int webPort = freeTcpPort();

private:
    // The program itself listens on the port, as the kernel's socket tables and its
    // open files tell: nothing is opened or connected to find out.
    bool isListening(int port) const
    {
        const QByteArray localPort = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
        QSet<QByteArray> sockets;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile file(QString::fromLatin1(table));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode; 0A is LISTEN.
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() > 9 && fields[3] == "0A" && fields[1].endsWith(localPort))
                    sockets.insert("socket:[" + fields[9] + "]");
            }
        }
        const QString fds = QStringLiteral("/proc/%1/fd").arg(processId());
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {};
            if (::readlink(qPrintable(fds + u'/' + fd), target, sizeof target - 1) > 0 && sockets.contains(target))
                return true;
        }
        return false;
    }

    bool portTaken() const
    {
        const QByteArray errors = standardError().toLower();
        return !isRunning() || errors.contains("in use") || errors.contains("unable to open network port");
    }

    inline static std::atomic<int> s_instances{0};
    QString m_binary;
    QString m_errorFile;
    QByteArray m_earlierErrors;
    QProcess m_process;
};

} // namespace testing_support
