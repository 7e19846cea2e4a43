#pragma once

// The built program as a test runs it: on any free ports (port 0), which it names
// in its ports file once all are open; with the test's options, its standard
// error captured, stopped at the end. Its standard error goes to a file, read when
// asked and passed on when the test is done: a pipe nobody reads could fill and
// stop the program.

#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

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
        , m_errorFile(tempPath(QStringLiteral("err")))
        , m_portsFile(tempPath(QStringLiteral("ports")))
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
        expectNoSanitizerReport();
        std::fputs(standardError().constData(), stderr);
        QFile::remove(m_errorFile);
        QFile::remove(m_portsFile);
    }
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    // Starts the program on the ports as they are (0: any free one; a test that
    // holds a port itself sets it first) without waiting for them; true once it
    // runs.
    bool startOnce(const QStringList& options = {})
    {
        if (QFile::exists(m_errorFile)) { // a run before this one
            expectNoSanitizerReport();
            std::fputs(standardError().constData(), stderr);
        }
        QFile::remove(m_errorFile);
        QFile::remove(m_portsFile);
        m_process.setStandardErrorFile(m_errorFile, QIODevice::Append);
        m_process.start(m_binary,
            QStringList{QStringLiteral("--tcp-port"), QString::number(tcpPort), QStringLiteral("--udp-port"),
                QString::number(udpPort), QStringLiteral("--web-port"), QString::number(webPort),
                QStringLiteral("--ports-file"), m_portsFile}
                + options);
        return m_process.waitForStarted(5000);
    }

    // Starts the program on any free ports and waits until they are all open;
    // false when it never came up.
    bool start(const QStringList& options = {})
    {
        tcpPort = udpPort = webPort = 0;
        return startOnce(options) && waitForPorts();
    }

    // Waits for the ports file and takes the ports from it (0 for a port that did
    // not open); false when the program ended or never wrote it.
    bool waitForPorts(int timeoutMs = 20000)
    {
        QFile file(m_portsFile);
        if (!waitUntil([&] { return file.exists() || !isRunning(); }, timeoutMs, 20) || !file.open(QIODevice::ReadOnly))
            return false;
        tcpPort = udpPort = webPort = 0;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> nameAndPort = line.split('=');
            if (nameAndPort.size() != 2)
                continue;
            const int port = nameAndPort[1].toInt();
            if (nameAndPort[0] == "tcp")
                tcpPort = port;
            else if (nameAndPort[0] == "udp")
                udpPort = port;
            else if (nameAndPort[0] == "web")
                webPort = port;
        }
        return tcpPort > 0;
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

    // The ports it is started on (0: any free one) and, once waitForPorts() has
    // read them, the ports it opened.
    int tcpPort = 0;
    int udpPort = 0;
    int webPort = 0;

private:
    // In a sanitizer build the program looks for leaks as it ends: a report fails
    // the test that started it.
    void expectNoSanitizerReport() const
    {
        const QByteArray errors = standardError();
        EXPECT_FALSE(errors.contains("ERROR: LeakSanitizer")) << "the program leaked";
        EXPECT_FALSE(errors.contains("ERROR: AddressSanitizer")) << "the program's memory went wrong";
    }

    static QString tempPath(const QString& suffix)
    {
        return QDir::temp().filePath(QStringLiteral("tessival-test-%1-%2.%3")
                                         .arg(QCoreApplication::applicationPid())
                                         .arg(++s_instances)
                                         .arg(suffix));
    }

    inline static std::atomic<int> s_instances{0};
    QString m_binary;
    QString m_errorFile;
    QString m_portsFile;
    QProcess m_process;
};

} // namespace testing_support
