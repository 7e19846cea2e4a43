// CPU use of the caption window with its animation timer, as the program runs it:
// first idle (everything shown, the animation asleep), then
// scrolling without pause (a new caption line queued whenever the last is taken).
// On an X server the server's own CPU use is given too.
//   display_cpu [seconds per phase]
#include "bench/BenchSupport.h"
#include "shell/BackgroundForm.h"
#include "shell/DisplayForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

namespace {

// The X server of this display: the one started beside this program (as
// tools/with-xvfb.sh does), or the one named with the display on its command line;
// 0 when there is none.
qint64 xServerPid()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return 0;
    const qint64 parent = getppid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (!args[0].endsWith("Xvfb") && !args[0].endsWith("Xorg"))
            continue;
        const QByteArray text = stat.readAll();
        const qint64 ppid = text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
        if (ppid == parent || (args.size() > 1 && args[1] == display))
            return pid;
    }
    return 0;
}

double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid == 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Runs the event loop, sleeping while there is nothing to do, as the program does.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void measure(const char* phase, int seconds, qint64 xServer)
{
    QElapsedTimer clock;
    clock.start();
    const double ownBefore = bench::cpuSeconds();
    const double xBefore = processCpuSeconds(xServer);
    spin(seconds * 1000);
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const double own = bench::cpuSeconds() - ownBefore;
    std::printf("%-9s %5.1f s: program %6.1f ms CPU = %5.2f%% of one core", phase, wall, own * 1000, 100 * own / wall);
    if (xServer != 0) {
        const double x = processCpuSeconds(xServer) - xBefore;
        std::printf("; X server %6.1f ms = %5.2f%%", x * 1000, 100 * x / wall);
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    const shell::Ports ports{0, 0, 0}; // any free ports
    shell::TBackgroundForm background;
    engine::TDisplaySettings settings;
    engine::TCaptionQueue queue;
    shell::TDisplayForm display(ports, settings, queue, &background);
    if (!display.isVisible())
        display.show();

    // Let the settings line and the start-up lines scroll in.
    QElapsedTimer clock;
    clock.start();
    while ((!queue.isEmpty() || display.engine().ScrollInImage.height() > 0) && clock.elapsed() < 30000)
        spin(100);
    spin(500);

    const qint64 xServer = xServerPid();
    std::printf("platform %s, caption surface %dx%d at %d points\n", qPrintable(QGuiApplication::platformName()),
        display.engine().CaptionImage.width(), display.engine().CaptionImage.height(),
        display.engine().settings().CaptionFontSize());
    measure("idle", seconds, xServer);

    // Scrolling without pause: a line is always waiting.
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        if (queue.count() < 2)
            queue.append(QStringLiteral("The quick brown fox jumps over the lazy dog\r"));
    });
    feeder.start(20);
    measure("scrolling", seconds, xServer);
    feeder.stop();
    display.AnimateTimer().stop();
    return 0;
}
