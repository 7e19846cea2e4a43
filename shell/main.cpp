#include "engine/CaptionFeed.h"
#include "engine/CaptionFollower.h"
#include "engine/CaptionText.h"
#include "engine/TranscriptWriter.h"
#include "net/CaptionPublisher.h"
#include "net/HostInfo.h"
#include "shell/BackgroundForm.h"
#include "shell/DisplayForm.h"
#include "shell/FontNames.h"
#include "shell/Options.h"
#include "shell/Platform.h"
#include "shell/PortsFile.h"
#include "shell/WebLauncher.h"
#include "web/LiveFrames.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the program like a quit request.
void watchSignals(QObject* parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, [notifier] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        shell::requestQuit(0);
    });
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The offscreen platform says so, once per call, for every window operation it
// lacks (raising, size hints); those are no faults of a headless display.
void quietPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    shell::Options options;
    QString error;
    if (!shell::parseOptions(args, &options, &error)) {
        std::fprintf(stderr, "tessival: %s\n%s", qPrintable(error), qPrintable(shell::usageHint()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(shell::usageText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tessival %s\n", TESSIVAL_VERSION);
        return 0;
    }

    shell::choosePlatform(options.headless);
    qInstallMessageHandler(quietPlatformNotes);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexmora Tessival"));
    QApplication::setQuitOnLastWindowClosed(false);
    // A font is known only once the font database can be asked.
    QString fontNote;
    if (!shell::checkFontName(&options.venue, QFontDatabase::families(), shell::fontconfigFamily, &error, &fontNote)) {
        std::fprintf(stderr, "tessival: %s\n%s", qPrintable(error), qPrintable(shell::usageHint()));
        return 2;
    }
    if (!fontNote.isEmpty())
        std::fprintf(stderr, "tessival: %s\n", qPrintable(fontNote));
    if (options.headless)
        std::fprintf(stderr, "tessival: running headless, as --headless asks\n");
    else if (shell::isHeadless())
        std::fprintf(stderr, "tessival: no display; running headless\n");
    watchSignals(&app);

    // Who may send and configure; refusals are reported at most once a minute. A
    // refusal left for later arms a single report; nothing runs while none waits.
    shell::AllowList allowList(options.allow);
    QTimer refusalReport;
    refusalReport.setSingleShot(true);
    QObject::connect(&refusalReport, &QTimer::timeout, [&allowList] { allowList.reportRefusals(); });
    allowList.setLaterReportHandler([&refusalReport, &allowList] {
        QMetaObject::invokeMethod(&refusalReport, [&refusalReport, &allowList] {
            if (!refusalReport.isActive())
                refusalReport.start(allowList.untilNextReport() + std::chrono::milliseconds(10));
        });
    });

    // Every line drawn, as text, for the audience's devices and the transcript. The
    // feed hands the drawing thread's events over without ever making it wait.
    // Its numbers start at the time of start-up in milliseconds: a run draws far fewer
    // than one line a millisecond, so they go on past those of any earlier run, and a
    // reader back from before a restart, with its last id, is given every line of this
    // one.
    // With a transcript and a publisher, the lines a crash kept from the fan-out server
    // are in the transcript after the mark the publisher left (see PublishMark); they
    // are posted first, numbered on from the last one posted.
    const bool markPublishing = !options.transcript.isEmpty() && !options.publish.isEmpty();
    const QString markPath = options.transcript + QStringLiteral(".posted");
    std::optional<engine::PublishMark::Saved> earlierMark;
    QList<engine::CaptionEvent> unposted;
    if (markPublishing) {
        earlierMark = engine::PublishMark::load(markPath);
        if (earlierMark)
            unposted = engine::PublishMark::unposted(options.transcript, *earlierMark);
    }
    std::uint64_t firstSequence = quint64(QDateTime::currentMSecsSinceEpoch());
    if (!unposted.isEmpty())
        firstSequence = std::max(firstSequence, unposted.back().sequence + 1);
    engine::CaptionLog captionLog(engine::CaptionLog::DefaultCapacity, firstSequence);
    auto captionFeed = std::make_unique<engine::CaptionFeed>(captionLog);

    // The transcript file and the fan-out server follow the log on threads of their
    // own: the disk and the network stay off the drawing thread.
    std::unique_ptr<engine::PublishMark> publishMark;
    if (markPublishing)
        publishMark = std::make_unique<engine::PublishMark>(markPath);
    std::unique_ptr<engine::TranscriptWriter> transcriptWriter;
    if (!options.transcript.isEmpty()) {
        transcriptWriter = std::make_unique<engine::TranscriptWriter>(captionLog, [](const QString& message) {
            std::fprintf(stderr, "tessival: --transcript: %s\n", qPrintable(message));
        });
        engine::TranscriptWriter::Synced synced;
        if (publishMark)
            synced = [mark = publishMark.get()](const auto& sizes) { mark->written(sizes); };
        if (const std::optional<QString> why = transcriptWriter->start(options.transcript, 0, std::move(synced))) {
            std::fprintf(stderr, "tessival: --transcript: cannot write '%s': %s\n", qPrintable(options.transcript),
                qPrintable(*why));
            return 2;
        }
    }
    std::unique_ptr<net::CaptionPublisher> publisher;
    std::unique_ptr<engine::CaptionFollower> publishing;
    if (!options.publish.isEmpty()) {
        publisher = std::make_unique<net::CaptionPublisher>(options.publish);
        if (publishMark) {
            // The transcript as it is now (a torn line dropped) is where this run starts;
            // what followed the earlier mark is posted first and moves the mark on.
            const qint64 size = QFileInfo(options.transcript).size();
            publishMark->reset(earlierMark.value_or(engine::PublishMark::Saved{size, 0}));
            if (!unposted.isEmpty()) {
                std::fprintf(stderr, "tessival: --publish: posting %lld line(s) of '%s' not posted before\n",
                    static_cast<long long>(unposted.size()), qPrintable(options.transcript));
                std::vector<std::pair<std::uint64_t, qint64>> sizes;
                sizes.reserve(std::size_t(unposted.size()));
                qint64 at = earlierMark->offset;
                for (const engine::CaptionEvent& event : std::as_const(unposted)) {
                    at += (event.kind == engine::CaptionEventKind::Line ? event.text.toUtf8().size() : 0) + 1;
                    sizes.emplace_back(event.sequence, std::min(at, size));
                }
                publishMark->written(sizes);
            }
            publisher->OnDelivered = [mark = publishMark.get()](std::uint64_t sequence) { mark->posted(sequence); };
        }
        for (const engine::CaptionEvent& event : std::as_const(unposted))
            publisher->publish(event);
        unposted.clear();
        publishing = std::make_unique<engine::CaptionFollower>(
            captionLog, [target = publisher.get()](const engine::CaptionEvent& event) {
                // Queued calls to one object run in the order they were made.
                QMetaObject::invokeMethod(
                    target, [target, event] { target->publish(event); }, Qt::QueuedConnection);
            });
    }

    // The caption window first: it is the main window. Creating it shows it. The
    // background window, created hidden after it, is handed to it once it exists.
    // How captions look (the web pages write it too) and the captions waiting to be
    // shown; both outlive the windows and the web server.
    engine::TDisplaySettings displaySettings;
    engine::TCaptionQueue captionQueue;
    shell::TDisplayForm display(options.ports, displaySettings, captionQueue);
    if (!options.allow.isEmpty()) // before the event loop: no peer has been accepted yet
        display.network().setPeerFilter([&allowList](const QHostAddress& peer) { return allowList.allows(peer); });
    display.engine().setCaptionFeed(captionFeed.get()); // before the event loop draws the first line
    display.engine().setLiveLine(options.liveLine);
    if (!display.isVisible())
        display.show();
    shell::TBackgroundForm background;
    display.setBackgroundForm(&background);
    // Showing the window posted WM_STARTUPINFO; the venue's settings follow the
    // start-up lines it queues, before the first line is drawn.
    QMetaObject::invokeMethod(
        &display,
        [&display, venue = options.venue] { shell::applyVenueSettings(venue, display.engine().settings(), display); },
        Qt::QueuedConnection);

    // Frames for browsers watching the live view; the only way to see the captions
    // on a machine without a screen.
    web::LiveFrames liveFrames;
    display.setLiveFrames(&liveFrames);

    // The web server, then the event loop that drives everything else.
    web::WebServerConfig webConfig;
    webConfig.controller.Port = options.ports.web;
    webConfig.host = options.ports.address.toString().toStdString();
    webConfig.liveFrames = &liveFrames;
    if (!options.allow.isEmpty())
        webConfig.peerAllowed = [&allowList](const std::string& peer) { return allowList.allows(peer); };
    for (const QString& name : options.webHosts)
        webConfig.hostNames.push_back(name.toStdString());
    webConfig.captionLog = &captionLog;
    web::WebContext webContext;
    webContext.display = &display;
    webContext.settings = &displaySettings;
    webContext.installedFonts = shell::installedFontFamilies();
    std::unique_ptr<web::WebServer> webServer = shell::startWebServer(std::move(webConfig), std::move(webContext));
    const bool webRunning = webServer != nullptr;
    if (webRunning)
        display.setWebPort(webServer->port()); // before the start-up lines name it
    // The ports as opened (a port of 0 asks for any free one), for whoever started
    // the program. Without the TCP port the program is ending already.
    const net::NetworkInput& network = display.network();
    if (network.WSocketServer1.isListening()) {
        const shell::OpenPorts open{network.WSocketServer1.port(),
            network.WSocketUDP.isListening() ? network.WSocketUDP.port() : 0, webRunning ? webServer->port() : 0};
        std::fprintf(stderr, "%s\n", qPrintable(shell::portsLine(open)));
        if (!options.portsFile.isEmpty()) {
            if (const std::optional<QString> why = shell::writePortsFile(options.portsFile, open)) {
                std::fprintf(stderr, "tessival: --ports-file: cannot write '%s': %s\n", qPrintable(options.portsFile),
                    qPrintable(*why));
                shell::requestQuit(2);
            }
        }
    }
    if (shell::isHeadless() && webRunning)
        std::fprintf(stderr, "tessival: headless: watch the captions at http://%s:%d/live (as text: /captions)\n",
            qPrintable(shell::pageAddress(options.ports)), webServer->port());
    const int code = QApplication::exec();
    display.setLiveFrames(nullptr);
    display.engine().setCaptionFeed(nullptr);
    captionFeed.reset();      // every line drawn is in the log now
    transcriptWriter.reset(); // and in the transcript file, as far as the disk allowed
    publishing.reset();       // before the publisher it posts to
    if (publisher)
        publisher->OnDelivered = nullptr;

    liveFrames.close(); // viewers' streams end, so the web server can stop
    webServer.reset();
    display.setBackgroundForm(nullptr); // the background window goes first
    allowList.setLaterReportHandler({});
    allowList.reportRefusals();
    return code;
}
