#include "engine/CaptionFeed.h"
#include "engine/CaptionText.h"
#include "engine/Report.h"
#include "engine/TranscriptWriter.h"
#include "net/CaptionDestinations.h"
#include "net/CaptionPublisher.h"
#include "net/HostInfo.h"
#include "shell/BackgroundForm.h"
#include "shell/DisplayForm.h"
#include "shell/FontNames.h"
#include "shell/Options.h"
#include "shell/Platform.h"
#include "shell/PortsFile.h"
#include "shell/SettingsFile.h"
#include "shell/WebLauncher.h"
#include "web/feeds/LiveFrames.h"
#include "web/http/HttpServer.h"

#include <QApplication>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSocketNotifier>
#include <QTimer>

#include <malloc.h>

#ifdef TESSIVAL_JEMALLOC
// The allocator's own thread gives pages freed a while ago back to the system, also
// while the program is quiet and allocates nothing.
extern "C" const char* malloc_conf;
const char* malloc_conf = "background_thread:true";
#endif
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    engine::report(qFormatLogMessage(type, context, message));
}

// The operator password: the first line of a file only its owner may read. An
// error names what is wrong, never the password.
bool readPasswordFile(const QString& name, std::string* password, QString* error)
{
    const auto fail = [error](const QString& why) {
        *error = why;
        return false;
    };
    const QByteArray path = QFile::encodeName(name);
    struct stat info { };
    if (::stat(path.constData(), &info) != 0)
        return fail(QStringLiteral("'%1' cannot be read: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISREG(info.st_mode))
        return fail(QStringLiteral("'%1' is not a file").arg(name));
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return fail(
            QStringLiteral("'%1' may be read by other users; make it the owner's only (chmod 600 '%1')").arg(name));
    std::ifstream in(path.constData());
    if (!in)
        return fail(QStringLiteral("'%1' cannot be read: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    std::getline(in, *password);
    if (!password->empty() && password->back() == '\r')
        password->pop_back();
    if (password->empty())
        return fail(QStringLiteral("'%1' holds no password on its first line").arg(name));
    return true;
}

// A bad option ends the program: the reason, then where the right ones are found.
int refuseOptions(const QString& error)
{
    engine::report(QStringLiteral("tessival: ") + error);
    engine::report(shell::usageHint().trimmed());
    return 2;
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
        return refuseOptions(error);
    }
    if (options.help) {
        std::fputs(qPrintable(shell::usageText()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tessival %s\n", TESSIVAL_VERSION);
        return 0;
    }
    // The destinations' keys stay off the command line others can read.
    shell::hideSecretArguments(argc, argv);
    if (!shell::loadDestinationFiles(&options, &error)) {
        return refuseOptions(error);
    }

    // The doors' keys, before anything opens: a bad one ends the program at once.
    web::http::ServerSecurity security;
    if (!options.operatorPasswordFile.isEmpty()) {
        if (QString why; !readPasswordFile(options.operatorPasswordFile, &security.password, &why)) {
            engine::report(QStringLiteral("tessival: --operator-password-file: ") + why);
            return 2;
        }
    }
    if (!options.tlsCertificate.isEmpty()) {
        std::string why;
        if (!web::http::loadTlsPair(
                options.tlsCertificate.toStdString(), options.tlsKey.toStdString(), &security, &why)) {
            engine::report(QStringLiteral("tessival: --tls-cert/--tls-key: ") + QString::fromStdString(why));
            return 2;
        }
    }

    shell::choosePlatform(options.headless);
    qInstallMessageHandler(quietPlatformNotes);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexmora Tessival"));
    QApplication::setQuitOnLastWindowClosed(false);
    // A font is known only once the font database can be asked.
    QString fontNote;
    if (!shell::checkFontName(&options.venue, QFontDatabase::families(), shell::fontconfigFamily, &error, &fontNote)) {
        return refuseOptions(error);
    }
    if (!fontNote.isEmpty())
        engine::report(QStringLiteral("tessival: ") + fontNote);

    // The operator's settings from the last run: the command line's options win for
    // this run. A file that cannot be read is left as it is until a setting changes.
    const QStringList commandLineKeys = shell::givenKeys(options);
    shell::SettingsRead storedSettings;
    if (!options.settingsFile.isEmpty()) {
        const QString& path = options.settingsFile;
        storedSettings = shell::readSettingsFile(path);
        if (storedSettings.unreadable)
            engine::report(QStringLiteral("tessival: --settings: cannot read '%1': %2; starting without it (the file "
                                          "is left as it is until a setting changes)")
                               .arg(path, *storedSettings.unreadable));
        shell::VenueSettings& stored = storedSettings.values.venue;
        if (stored.fontName) {
            QString fontError;
            if (!shell::checkFontName(
                    &stored, QFontDatabase::families(), shell::fontconfigFamily, &fontError, nullptr)) {
                storedSettings.problems << fontError.mid(2);
                stored.fontName.reset();
            }
        }
        for (const QString& problem : storedSettings.problems)
            engine::report(
                QStringLiteral("tessival: --settings: '%1': %2; that setting is left out").arg(path, problem));
        shell::mergeSettings(&options, storedSettings);
    }
    if (options.headless)
        engine::report(QStringLiteral("tessival: running headless, as --headless asks"));
    else if (shell::isHeadless())
        engine::report(QStringLiteral("tessival: no display; running headless"));
    watchSignals(&app);

    // Who may send and configure; refusals are reported at most once a minute. A
    // refusal left for later arms a single report; nothing runs while none waits.
    shell::AllowList allowList(options.allow);
    allowList.setAudience(options.audience, options.audienceAny);
    if (options.allow.isEmpty() && (options.audienceAny || !options.audience.isEmpty()))
        engine::report(QStringLiteral("tessival: --audience without --allow changes nothing: every address may use "
                                      "every door"));
    engine::report(QStringLiteral("tessival: operator doors %1; the web port speaks %2")
                       .arg(QLatin1String(security.password.empty() ? "ask for no password"
                                                                    : "ask for the operator password (HTTP Digest)"),
                           QLatin1String(security.certificatePem.empty() ? "plain HTTP" : "HTTPS (TLS 1.2 and 1.3)")));
#ifndef TESSIVAL_JEMALLOC
    // Without the program's own allocator (a sanitizer build), what the program has
    // freed goes back to the system once a minute: each web worker thread allocates
    // from an arena of its own, and what connections that came and went left free
    // there would otherwise stay counted as ours all day.
    QTimer memoryTrim;
    QObject::connect(&memoryTrim, &QTimer::timeout, [] { malloc_trim(0); });
    memoryTrim.start(std::chrono::minutes(1));
#endif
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
        transcriptWriter
            = std::make_unique<engine::TranscriptWriter>(captionLog, QStringLiteral("tessival: --transcript: "));
        engine::TranscriptWriter::Synced synced;
        if (publishMark)
            synced = [mark = publishMark.get()](const auto& sizes) { mark->written(sizes); };
        QString why;
        if (!transcriptWriter->start(options.transcript, &why, 0, std::move(synced))) {
            engine::report(
                QStringLiteral("tessival: --transcript: cannot write '%1': %2").arg(options.transcript, why));
            return 2;
        }
    }
    std::unique_ptr<net::CaptionPublisher> publisher;
    if (!options.publish.isEmpty()) {
        net::CaptionPublisher::Delivered delivered;
        if (publishMark) {
            // The transcript as it is now (a torn line dropped) is where this run starts;
            // what followed the earlier mark is posted first and moves the mark on.
            const qint64 size = QFileInfo(options.transcript).size();
            publishMark->reset(earlierMark.value_or(engine::PublishMark::Saved{size, 0}));
            if (!unposted.isEmpty()) {
                engine::report(QStringLiteral("tessival: --publish: posting %1 line(s) of '%2' not posted before")
                                   .arg(QString::number(unposted.size()), options.transcript));
                std::vector<std::pair<std::uint64_t, qint64>> sizes;
                sizes.reserve(std::size_t(unposted.size()));
                qint64 at = earlierMark->offset;
                for (const engine::CaptionEvent& event : std::as_const(unposted)) {
                    at += (event.kind == engine::CaptionEventKind::Line ? event.text.toUtf8().size() : 0) + 1;
                    sizes.emplace_back(event.sequence, std::min(at, size));
                }
                publishMark->written(sizes);
            }
            delivered = [mark = publishMark.get()](std::uint64_t sequence) { mark->posted(sequence); };
        }
        publisher = std::make_unique<net::CaptionPublisher>(
            options.publish, net::CaptionPublisher::defaultOptions(), std::move(delivered));
        // Before the log's events, which come numbered after them.
        for (const engine::CaptionEvent& event : std::as_const(unposted))
            publisher->forward(event);
        unposted.clear();
        publisher->start(captionLog);
    }

    // The caption destinations beyond the room: each follows the log and talks to
    // the network on threads of its own.
    std::vector<std::unique_ptr<net::CaptionDestination>> destinations;
    const shell::Options::Destinations& to = options.destinations;
    if (!to.meeting.isEmpty())
        destinations.push_back(std::make_unique<net::MeetingCaptions>(to.meeting, to.meetingLanguage));
    if (!to.stream.isEmpty())
        destinations.push_back(std::make_unique<net::StreamCaptions>(to.stream));
    if (!to.controlLink.isEmpty())
        destinations.push_back(std::make_unique<net::ControlLinkCaptions>(
            to.controlLink, to.controlLinkPassword, to.controlLinkTextSource));
    for (const auto& destination : destinations)
        destination->start(captionLog);

    // The caption window first: it is the main window. Creating it shows it. The
    // background window, created hidden after it, is handed to it once it exists.
    // How captions look (the web pages write it too) and the captions waiting to be
    // shown; both outlive the windows and the web server.
    // The settings file follows every change, written on this thread once the change
    // is made (several at once are written once).
    std::unique_ptr<shell::SettingsKeeper> settingsKeeper;
    if (!options.settingsFile.isEmpty())
        settingsKeeper
            = std::make_unique<shell::SettingsKeeper>(options.settingsFile, storedSettings.stored, commandLineKeys);
    QTimer settingsSave;
    settingsSave.setSingleShot(true);
    const auto saveSettingsSoon = [&settingsSave] {
        QMetaObject::invokeMethod(
            &settingsSave,
            [&settingsSave] {
                if (!settingsSave.isActive())
                    settingsSave.start(0);
            },
            Qt::QueuedConnection);
    };
    engine::TDisplaySettings displaySettings;
    displaySettings.setTextEffects(
        options.venue.outline.value_or(0), options.venue.outlineColour.value_or(engine::clBlack),
        options.venue.shadow.value_or(false));
    engine::TCaptionQueue captionQueue;
    shell::TDisplayForm display(options.ports, displaySettings, captionQueue);
    display.setClearAfter(options.venue.clearAfter.value_or(0));
    if (!options.allow.isEmpty()) // before the event loop: no peer has been accepted yet
        display.network().setPeerFilter(
            [&allowList](const QHostAddress& peer) { return allowList.allows(peer, shell::Role::Station); });
    display.engine().setCaptionFeed(captionFeed.get()); // before the event loop draws the first line
    display.setLiveLine(options.liveLine.value_or(false));
    if (!display.isVisible())
        display.show();
    shell::TBackgroundForm background;
    display.setBackgroundForm(&background);
    // Showing the window posted WM_STARTUPINFO; the venue's settings follow the
    // start-up lines it queues, before the first line is drawn.
    const auto displayState = [&display, &displaySettings] {
        shell::DisplayState state;
        state.look = displaySettings.snapshot();
        state.mode = display.displayMode();
        state.windowPosition = display.placedPosition();
        state.fillBackground = display.backgroundShown();
        state.liveLine = display.engine().liveLine();
        state.clearAfter = display.clearAfter();
        return shell::settingsObject(state);
    };
    QMetaObject::invokeMethod(
        &display,
        [&, venue = options.venue, position = storedSettings.windowPosition] {
            shell::applyVenueSettings(venue, display.engine().settings(), display);
            // Once the mode's message is handled, the window goes back where the
            // operator put it, and from then on every change is saved.
            QMetaObject::invokeMethod(
                &display,
                [&, position] {
                    if (position && display.placedPosition())
                        display.move(*position);
                    if (!settingsKeeper)
                        return;
                    settingsKeeper->start(displayState());
                    QObject::connect(&settingsSave, &QTimer::timeout, [&] { settingsKeeper->update(displayState()); });
                    displaySettings.setChangeHandler(saveSettingsSoon);
                    display.setVenueChangeHandler(saveSettingsSoon);
                },
                Qt::QueuedConnection);
        },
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
    if (!options.allow.isEmpty()) {
        webConfig.peerAllowed = [&allowList](const std::string& peer, web::Door door) {
            return allowList.allows(peer, door == web::Door::Audience ? shell::Role::Audience : shell::Role::Operator);
        };
        webConfig.mayOperate = [&allowList](const std::string& peer) { return allowList.mayOperate(peer); };
    } else if (!security.password.empty()) {
        // Anyone may knock, so the kept connections go to those who gave the password.
        webConfig.mayOperate = [](const std::string&) { return false; };
    }
    webConfig.security = std::move(security);
    for (const QString& name : options.webHosts)
        webConfig.hostNames.push_back(name.toStdString());
    webConfig.captionLog = &captionLog;
    if (!destinations.empty())
        webConfig.destinationStatus = [&destinations] {
            QList<const net::CaptionDestination*> all;
            for (const auto& destination : destinations)
                all.append(destination.get());
            return net::CaptionDestination::statusJson(all).toStdString();
        };
    webConfig.captionEventName = options.event.toStdString();
    web::WebContext webContext;
    webContext.display = &display;
    webContext.settings = &displaySettings;
    webContext.installedFonts = shell::installedFontFamilies();
    webContext.settingsKept = !options.settingsFile.isEmpty();
    std::unique_ptr<web::WebServer> webServer = shell::startWebServer(std::move(webConfig), std::move(webContext));
    const bool webRunning = webServer != nullptr;
    if (webRunning)
        display.setWebPort(webServer->port()); // before the start-up lines name it
    if (webRunning && options.audienceLink)
        display.showAudienceLink(QStringLiteral("%1://%2:%3/captions")
                .arg(options.ports.webTls ? QStringLiteral("https") : QStringLiteral("http"),
                    shell::pageAddress(options.ports))
                .arg(webServer->port()));
    // The ports as opened (a port of 0 asks for any free one), for whoever started
    // the program. Without the TCP port the program is ending already.
    const net::NetworkInput& network = display.network();
    if (network.WSocketServer1.isListening()) {
        const shell::OpenPorts open{network.WSocketServer1.port(),
            network.WSocketUDP.isListening() ? network.WSocketUDP.port() : 0, webRunning ? webServer->port() : 0};
        engine::report(shell::portsLine(open));
        if (!options.portsFile.isEmpty()) {
            if (QString why; !shell::writePortsFile(options.portsFile, open, &why)) {
                engine::report(
                    QStringLiteral("tessival: --ports-file: cannot write '%1': %2").arg(options.portsFile, why));
                shell::requestQuit(2);
            }
        }
    }
    if (shell::isHeadless() && webRunning)
        engine::report(QStringLiteral("tessival: headless: watch the captions at %1://%2:%3/live (as text: /captions)")
                           .arg(QLatin1String(options.ports.webTls ? "https" : "http"),
                               shell::pageAddress(options.ports), QString::number(webServer->port())));
    const int code = QApplication::exec();
    // A change made just before the end is saved too.
    displaySettings.setChangeHandler({});
    display.setVenueChangeHandler({});
    if (settingsKeeper && settingsKeeper->started())
        settingsKeeper->update(displayState());
    settingsSave.stop();
    display.setLiveFrames(nullptr);
    display.engine().setCaptionFeed(nullptr);
    captionFeed.reset();      // every line drawn is in the log now
    transcriptWriter.reset(); // and in the transcript file, as far as the disk allowed
    publisher.reset();        // posts nothing more

    liveFrames.close(); // viewers' streams end, so the web server can stop
    webServer.reset();
    destinations.clear();               // after the web server that reports their status
    display.setBackgroundForm(nullptr); // the background window goes first
    allowList.setLaterReportHandler({});
    allowList.reportRefusals();
    return code;
}
