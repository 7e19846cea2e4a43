#pragma once

#include "engine/Canvas.h"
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
class DisplayControl;
class TDisplaySettings;
} // namespace engine

namespace shell {

enum class DisplayMode { FullScreenTop, FullScreenMiddle, FullScreenBottom, Letterbox, FullDesktop };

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
    bool fillBackground = false;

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
    bool headless = false;
    // The line being written is drawn as it grows, not only at its line end.
    bool liveLine = false;
    // Further names under which browsers reach the web configuration.
    QStringList webHosts;
    // Each line drawn is appended to this file (none: no transcript file).
    QString transcript;
    // Each caption event is posted here, to a fan-out server (empty: not published).
    QUrl publish;
    // The open ports are written here once all are open (empty: not written).
    QString portsFile;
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

// The line after an option error.
QString usageHint();

QString usageText();

// The address the web page is reached at, as a URL writes it: the --listen
// address when one was given, else the machine's own address.
QString pageAddress(const Ports& ports);

// The lines the caption window shows at start-up: who it is, its ports and the web
// page's address.
QStringList startupLines(const Ports& ports, const QString& address);

// Stores the venue's settings and posts the display-control message, in the
// order the usage text gives:
//   1. text and background colour (as a palette click stores them);
//   2. line count, font and size; letterbox takes "Arial" and 26 points for a
//      font or size not given, as the page's letterbox choice does;
//   3. with --fill-background, the background window in the background colour,
//      shown;
//   4. the mode's message (full screen and full desktop fit the size).
void applyVenueSettings(
    const VenueSettings& venue, engine::TDisplaySettings& settings, engine::DisplayControl& display);

// Who may send captions and use the web page. Called from the main thread (TCP,
// UDP) and from web workers; refusals are counted and reported on standard error
// at most once a minute.
class AllowList {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Writer = std::function<void(const QString& line)>;

    AllowList(QList<Subnet> subnets, Clock clock = std::chrono::steady_clock::now, Writer writer = {});

    // Empty list: everyone. A refusal is counted (and maybe reported).
    bool allows(const QHostAddress& peer);
    bool allows(const std::string& peer) { return allows(QHostAddress(QString::fromStdString(peer))); }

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
    bool inList(const QHostAddress& peer) const;

    QList<Subnet> m_subnets;
    Clock m_clock;
    Writer m_writer;
    std::function<void()> m_onLaterReport;
    std::atomic<quint64> m_refusals{0};
    std::mutex m_reportMutex;
    quint64 m_reported = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastReport;
};

} // namespace shell
