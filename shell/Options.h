#pragma once

#include "engine/Report.h"

#include "engine/Canvas.h"
#include "engine/DisplayMessages.h"
#include "shell/Ports.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace engine {
class TDisplaySettings;
} // namespace engine

namespace shell {

using engine::DisplayMode;

// How the venue wants the display, from the command line; stored nowhere. Each
// value is applied once, after the start-up lines, as the configuration page
// would apply it (see applyVenueSettings).
struct VenueSettings {
    std::optional<int> lines;
    std::optional<QString> fontName;
    std::optional<int> fontSize;
    std::optional<engine::Colour> textColour;
    std::optional<engine::Colour> backColour;
    std::optional<DisplayMode> mode;
    // On or off as given (--fill-background, --no-fill-background); none: not given.
    std::optional<bool> fillBackground;
    // Outline, shadow and clearing after silence (see TextLook in applyTextLook).
    std::optional<int> outline;
    std::optional<engine::Colour> outlineColour;
    std::optional<bool> shadow;
    std::optional<int> clearAfter; // seconds; 0: never

    // The mode the display ends in: the one asked for, or letterbox when font,
    // size or line count need a new layout (as the advanced page's commit does).
    std::optional<DisplayMode> effectiveMode() const;
};

using Subnet = QPair<QHostAddress, int>;

struct Options {
    Ports ports;
    VenueSettings venue;
    // Empty: every peer may send and configure.
    QList<Subnet> allow;
    // Further peers that may use the audience doors only (read the captions);
    // audienceAny: every address.
    QList<Subnet> audience;
    bool audienceAny = false;
    // The operator password is read from this file (empty: no password).
    QString operatorPasswordFile;
    // The web port speaks HTTPS with this certificate and key (PEM files).
    QString tlsCertificate;
    QString tlsKey;
    bool headless = false;
    // The line being written is drawn as it grows, not only at its line end (none:
    // not given, off).
    std::optional<bool> liveLine;
    // Further names under which browsers reach the web configuration.
    QStringList webHosts;
    // Each line drawn is appended to this file (none: no transcript file).
    QString transcript;
    // Each caption event is posted here, to a fan-out server (empty: not published).
    QUrl publish;
    // The open ports are written here once all are open (empty: not written).
    QString portsFile;
    // Where finished caption lines are sent besides the room (each empty: not
    // sent). The URLs may hold keys: given as files, they are read at start-up
    // (loadDestinationFiles) and never named on the command line.
    struct Destinations {
        QUrl meeting;
        QString meetingFile;
        QString meetingLanguage = QStringLiteral("en-US");
        QUrl stream;
        QString streamFile;
        QUrl controlLink; // ws://HOST:PORT
        QString controlLinkPasswordFile;
        QString controlLinkPassword;
        QString controlLinkTextSource;
    } destinations;
    // The operator's settings are restored from and saved to this file (empty: none).
    QString settingsFile;
    // The audience's way in: while no caption shows, the caption area shows the
    // /captions address and its QR code.
    bool audienceLink = false;
    // The event's name, in the names of the transcripts' downloads.
    QString event;
    bool help = false;
    bool version = false;
};

// Parses the command line (without the program name). On a bad option or value
// returns false with a message that names the option and the values it takes.
bool parseOptions(const QStringList& args, Options* options, QString* error);

// What fontconfig draws a font name with (FontNames.h), or none.
using FontResolver = std::function<std::optional<QString>(const QString& name)>;

// --font must name an installed family (matched without regard to case; the
// family's own spelling is kept) or a name fontconfig resolves to an installed face
// (the name is kept, as the default "Arial" is kept; `note` then says which face
// draws it). False with a message otherwise.
bool checkFontName(
    VenueSettings* venue, const QStringList& families, const FontResolver& resolve, QString* error, QString* note);

// Reads the destination URLs and the password from the files the options name.
// False with a message (naming the file, never what it holds) when one cannot be
// read or holds no usable URL.
bool loadDestinationFiles(Options* options, QString* error);

// Overwrites the values of the options that may hold keys in the program's own
// argument strings, so that its command line (/proc/PID/cmdline, ps) shows no key.
void hideSecretArguments(int argc, char** argv);

// The line after an option error.
QString usageHint();

// The options' own text for --help, made from their rows.
QString usageText();
// Every start-up option's name, in the order --help lists them.
QStringList optionNames();

// The address the web page is reached at, as a URL writes it: the --listen
// address when one was given, else the machine's own address.
QString pageAddress(const Ports& ports);

// The lines the caption window shows at start-up: who it is, its ports and the web
// page's address, and whether the page asks for a password (never the password).
QStringList startupLines(const Ports& ports, const QString& address);

// Stores the venue's settings and asks for the layout, in the order the usage
// text gives:
//   1. text and background colour (as a palette click stores them);
//   2. line count, font and size (engine::storeLayoutFace: letterbox takes
//      "Arial" and 26 points for a font or size not given, as the page's
//      letterbox choice does);
//   3. with --fill-background, the background window in the background colour,
//      shown;
//   4. the layout (full screen and full desktop fit the size).
void applyVenueSettings(
    const VenueSettings& venue, engine::TDisplaySettings& settings, engine::DisplayControl& display);

// The option's own spelling of a colour and a mode, as the settings file keeps them.
QString colourName(engine::Colour colour);
using engine::modeName;

// One option with its value, as on the command line ("--lines", "3"); false with
// the message for the user. The settings file's values are read with it.
bool applyOptionValue(const QString& option, const QString& value, Options* options, QString* error);

// The doors a peer may knock at: stations send captions (TCP, UDP), operators
// configure (the web pages that change the display), the audience reads (the
// captions as text and the live view).
enum class Role { Station, Operator, Audience };

// Who may use which door. Called from the main thread (TCP, UDP) and from web
// workers; refusals are counted by role and reported (the program's messages, or the
// given writer) at most once a minute.
class AllowList {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Writer = std::function<void(const QString& line)>;

    AllowList(QList<Subnet> subnets, Clock clock = std::chrono::steady_clock::now, Writer writer = {});
    // The further peers that may use the audience doors only; any: every address.
    void setAudience(QList<Subnet> audience, bool any);

    // Empty list: everyone, every door. Otherwise the listed peers every door, the
    // audience's peers the audience doors. A refusal is counted (and maybe reported).
    bool allows(const QHostAddress& peer, Role role = Role::Station);
    bool allows(const std::string& peer, Role role = Role::Station)
    {
        return allows(QHostAddress(QString::fromStdString(peer)), role);
    }
    // Whether the peer may use every door, counting nothing.
    bool mayOperate(const std::string& peer) const;
    quint64 refusals(Role role) const { return m_byRole[int(role)].load(); }

    // Reports refusals not yet reported once a minute has passed since the last
    // report.
    void reportRefusals();
    // Called, from the refusing thread, when a refusal is left for a later report:
    // the program then calls reportRefusals() after untilNextReport().
    void setLaterReportHandler(std::function<void()> handler) { m_onLaterReport = std::move(handler); }
    std::chrono::milliseconds untilNextReport();
    quint64 refusals() const { return m_refusals.load(); }

    static constexpr std::chrono::seconds ReportInterval{60};

private:
    static bool inList(const QList<Subnet>& subnets, const QHostAddress& peer);

    QList<Subnet> m_subnets;
    QList<Subnet> m_audience;
    bool m_audienceAny = false;
    std::atomic<quint64> m_byRole[3]{};
    Clock m_clock;
    Writer m_writer;
    std::function<void()> m_onLaterReport;
    std::atomic<quint64> m_refusals{0};
    std::mutex m_reportMutex;
    quint64 m_reported = 0;
    engine::RateLimitedReport m_pace; // under m_reportMutex
};

} // namespace shell
