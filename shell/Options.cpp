#include "shell/Options.h"

#include "engine/DisplayMessages.h"
#include "engine/DisplaySettings.h"
#include "net/HostInfo.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace shell {

namespace {

const QString ColourValues = QStringLiteral("black, red, lime, yellow, blue, fuchsia, aqua, white or #RRGGBB");
const QString ModeValues
    = QStringLiteral("full-screen-top, full-screen-middle, full-screen-bottom, letterbox or full-desktop");

// The colours the status report names among those the page offers.
struct NamedColour {
    const char* name;
    engine::Colour colour;
};
constexpr NamedColour NamedColours[] = {
    {"black", engine::rgbColour(0, 0, 0)},
    {"red", engine::rgbColour(255, 0, 0)},
    {"lime", engine::rgbColour(0, 255, 0)},
    {"yellow", engine::rgbColour(255, 255, 0)},
    {"blue", engine::rgbColour(0, 0, 255)},
    {"fuchsia", engine::rgbColour(255, 0, 255)},
    {"aqua", engine::rgbColour(0, 255, 255)},
    {"white", engine::rgbColour(255, 255, 255)},
};

std::optional<engine::Colour> parseColour(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})$"));
    if (const QRegularExpressionMatch match = hex.match(text); match.hasMatch())
        return engine::rgbColour(match.captured(1).toInt(nullptr, 16), match.captured(2).toInt(nullptr, 16),
            match.captured(3).toInt(nullptr, 16));
    // "yellow", and the status report's own spelling "clYellow".
    QString name = text.toLower();
    if (name.startsWith(QLatin1String("cl")) && name.size() > 2)
        name = name.mid(2);
    for (const NamedColour& named : NamedColours)
        if (name == QLatin1String(named.name))
            return named.colour;
    return std::nullopt;
}

std::optional<DisplayMode> parseMode(const QString& text)
{
    const struct {
        const char* name;
        DisplayMode mode;
    } modes[] = {
        {"full-screen-top", DisplayMode::FullScreenTop},
        {"full-screen-middle", DisplayMode::FullScreenMiddle},
        {"full-screen-bottom", DisplayMode::FullScreenBottom},
        {"letterbox", DisplayMode::Letterbox},
        {"full-desktop", DisplayMode::FullDesktop},
    };
    for (const auto& mode : modes)
        if (text == QLatin1String(mode.name))
            return mode.mode;
    return std::nullopt;
}

// A decimal integer within [low, high]; no sign, no blanks.
std::optional<int> parseNumber(const QString& text, int low, int high)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok || text.startsWith(u'+') || text.startsWith(u'-') || number < low || number > high)
        return std::nullopt;
    return number;
}

bool takesValue(const QString& option)
{
    // clang-format off
    static const QStringList withValue = {
        QStringLiteral("--tcp-port"), QStringLiteral("--udp-port"), QStringLiteral("--web-port"),
        QStringLiteral("--lines"), QStringLiteral("--font"), QStringLiteral("--size"),
        QStringLiteral("--text-colour"), QStringLiteral("--background-colour"), QStringLiteral("--mode"),
        QStringLiteral("--allow"), QStringLiteral("--listen"), QStringLiteral("--web-host"),
        QStringLiteral("--transcript"), QStringLiteral("--publish"), QStringLiteral("--ports-file"),
        QStringLiteral("--event"),
    };
    // clang-format on
    return withValue.contains(option);
}

// One option with its value; false with the message for the user.
bool applyValue(const QString& option, const QString& value, Options* options, QString* error)
{
    const auto refuse = [&](const QString& accepted) {
        *error = QStringLiteral("%1: '%2' is not %3").arg(option, value, accepted);
        return false;
    };
    VenueSettings& venue = options->venue;
    if (option == QLatin1String("--tcp-port") || option == QLatin1String("--udp-port")
        || option == QLatin1String("--web-port")) {
        // 0: any free port, which the start-up line and --ports-file then name.
        const std::optional<int> port = parseNumber(value, 0, 65535);
        if (!port)
            return refuse(QStringLiteral("a port number (1 to 65535, or 0 for any free port)"));
        (option == QLatin1String("--tcp-port")          ? options->ports.tcp
                : option == QLatin1String("--udp-port") ? options->ports.udp
                                                        : options->ports.web)
            = *port;
    } else if (option == QLatin1String("--lines")) {
        if (!(venue.lines = parseNumber(value, 2, 15)))
            return refuse(QStringLiteral("a line count (2 to 15)"));
    } else if (option == QLatin1String("--size")) {
        if (!(venue.fontSize = parseNumber(value, 8, 80)))
            return refuse(QStringLiteral("a font size in points (8 to 80)"));
    } else if (option == QLatin1String("--font")) {
        if (value.trimmed().isEmpty())
            return refuse(QStringLiteral("a font family name (an installed family, as 'fc-list : family' lists)"));
        venue.fontName = value;
    } else if (option == QLatin1String("--text-colour")) {
        if (!(venue.textColour = parseColour(value)))
            return refuse(QStringLiteral("a colour (%1)").arg(ColourValues));
    } else if (option == QLatin1String("--background-colour")) {
        if (!(venue.backColour = parseColour(value)))
            return refuse(QStringLiteral("a colour (%1)").arg(ColourValues));
    } else if (option == QLatin1String("--mode")) {
        if (!(venue.mode = parseMode(value)))
            return refuse(QStringLiteral("a display mode (%1)").arg(ModeValues));
    } else if (option == QLatin1String("--allow")) {
        const Subnet subnet = QHostAddress::parseSubnet(value);
        if (!value.contains(u'/') || subnet.first.isNull() || subnet.second < 0)
            return refuse(QStringLiteral("a network (ADDRESS/PREFIX, for example 192.168.10.0/24, "
                                         "10.1.2.3/32 or fd00::/8)"));
        options->allow.append(subnet);
    } else if (option == QLatin1String("--listen")) {
        const QHostAddress address(value);
        if (address.isNull())
            return refuse(QStringLiteral("an IP address of this machine (for example 192.168.10.5, "
                                         "127.0.0.1 or ::1)"));
        options->ports.address = address;
    } else if (option == QLatin1String("--web-host")) {
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9.])?$"));
        if (!name.match(value).hasMatch())
            return refuse(QStringLiteral("a host name (letters, digits, dots and hyphens)"));
        options->webHosts << value;
    } else if (option == QLatin1String("--transcript")) {
        if (value.isEmpty())
            return refuse(QStringLiteral("a file name"));
        options->transcript = value;
    } else if (option == QLatin1String("--publish")) {
        const QUrl url(value, QUrl::StrictMode);
        const QString scheme = url.scheme();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment())
            return refuse(QStringLiteral("an http:// or https:// URL (for example "
                                         "http://127.0.0.1/captions/publish)"));
        options->publish = url;
    } else if (option == QLatin1String("--event")) {
        // Shown in file names: printable, one line, not too long.
        const bool printable = std::all_of(value.begin(), value.end(), [](QChar c) { return c.isPrint(); });
        if (value.trimmed().isEmpty() || value.size() > 80 || !printable)
            return refuse(QStringLiteral("an event name (1 to 80 printable characters)"));
        options->event = value.trimmed();
    } else if (option == QLatin1String("--ports-file")) {
        if (value.isEmpty())
            return refuse(QStringLiteral("a file name"));
        options->portsFile = value;
    }
    return true;
}

} // namespace

std::optional<DisplayMode> VenueSettings::effectiveMode() const
{
    if (mode)
        return mode;
    if (lines || fontName || fontSize)
        return DisplayMode::Letterbox;
    return std::nullopt;
}

QString usageText()
{
    return QStringLiteral("Usage: tessival [options]\n"
                          "Live caption display: captions arrive over TCP and UDP and glide up a\n"
                          "borderless window; the web page configures the display.\n"
                          "\n"
                          "Ports:\n"
                          "  --tcp-port N               TCP caption port (default 1024)\n"
                          "  --udp-port N               UDP caption port (default 1025)\n"
                          "  --web-port N               web configuration port (default 8888)\n"
                          "                             Each port may be 0: any free port, named on\n"
                          "                             standard error and in --ports-file.\n"
                          "  --ports-file FILE          once the ports are open, write them to FILE\n"
                          "                             (tcp=N, udp=N, web=N, one a line; replaced\n"
                          "                             whole, never half written)\n"
                          "  --listen ADDRESS           open all three ports on this address only\n"
                          "                             (default: every IPv4 interface)\n"
                          "  --allow NETWORK/PREFIX     only these peers may send captions or use the\n"
                          "                             web page (repeatable; IPv4 and IPv6); others\n"
                          "                             are refused and counted\n"
                          "  --web-host NAME            a further name the web page answers to (besides\n"
                          "                             IP addresses, localhost and the host name);\n"
                          "                             repeatable\n"
                          "\n"
                          "Display, set once after the start-up lines as the web page would:\n"
                          "  --lines N                  caption lines, 2 to 15\n"
                          "  --font NAME                an installed font family\n"
                          "  --size PT                  font size in points, 8 to 80 (letterbox only;\n"
                          "                             full screen and full desktop fit the size)\n"
                          "  --text-colour COLOUR       black, red, lime, yellow, blue, fuchsia, aqua,\n"
                          "  --background-colour COLOUR white, or #RRGGBB\n"
                          "  --mode MODE                full-screen-top, full-screen-middle,\n"
                          "                             full-screen-bottom, letterbox or full-desktop\n"
                          "  --fill-background          fill the screen behind the captions with the\n"
                          "                             background colour\n"
                          "  They act in this order: colours; then lines, font and size (letterbox\n"
                          "  takes \"Arial\" and 26 points for those not given); then the background\n"
                          "  window; then the mode. --lines, --font or --size without --mode means\n"
                          "  letterbox.\n"
                          "\n"
                          "  --live-line                show each word as it is written: the line being\n"
                          "                             written is drawn at the bottom as it grows\n"
                          "\n"
                          "Captions as text (the web page's /captions view is always on):\n"
                          "  --transcript FILE          append each line drawn to FILE as it is drawn\n"
                          "                             (plain text, on the disk at once)\n"
                          "  --publish URL              post each caption event (JSON) to a fan-out\n"
                          "                             server's publisher URL, e.g. nginx with nchan:\n"
                          "                             http://127.0.0.1:8080/captions/publish\n"
                          "  --event NAME               name the transcripts' downloads after the event\n"
                          "                             (NAME_YYYY-MM-DD_HH-MM.txt, the first line's time)\n"
                          "  --audience-link            while no caption is shown (after the start-up\n"
                          "                             lines, then after 30 s without one), show the\n"
                          "                             /captions address and its QR code instead\n"
                          "\n"
                          "Other:\n"
                          "  --headless                 run without a screen (also chosen when no\n"
                          "                             display opens)\n"
                          "  --help                     show this text\n"
                          "  --version                  show the version\n"
                          "\n"
                          "Exit status: 0 after q, a confirmed close, SIGINT or SIGTERM; 1 when the\n"
                          "TCP port cannot be opened; 2 for a bad option or a --ports-file that\n"
                          "cannot be written.\n");
}

QString pageAddress(const Ports& ports)
{
    if (ports.address == QHostAddress(QHostAddress::AnyIPv4))
        return net::machineAddress();
    if (ports.address.protocol() == QAbstractSocket::IPv6Protocol)
        return QLatin1Char('[') + ports.address.toString() + QLatin1Char(']');
    return ports.address.toString();
}

QStringList startupLines(const Ports& ports, const QString& address)
{
    return {
        QStringLiteral("Vexmora Captioning\r"),
        QStringLiteral("TCP Port %1 - UDP Port %2\r").arg(ports.tcp).arg(ports.udp),
        QStringLiteral("Web config. address http://%1:%2 \r").arg(address).arg(ports.web),
    };
}

bool parseOptions(const QStringList& args, Options* options, QString* error)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        QString value;
        bool hasValue = false;
        const qsizetype eq = arg.indexOf(u'=');
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
            hasValue = true;
        }
        if (takesValue(arg)) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("%1 needs a value").arg(arg);
                    return false;
                }
                value = args[++i];
            }
            if (!applyValue(arg, value, options, error))
                return false;
        } else if (hasValue) {
            *error = QStringLiteral("%1 takes no value").arg(arg);
            return false;
        } else if (arg == QLatin1String("--fill-background")) {
            options->venue.fillBackground = true;
        } else if (arg == QLatin1String("--live-line")) {
            options->liveLine = true;
        } else if (arg == QLatin1String("--audience-link")) {
            options->audienceLink = true;
        } else if (arg == QLatin1String("--headless")) {
            options->headless = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            options->help = true;
        } else if (arg == QLatin1String("--version")) {
            options->version = true;
        } else {
            *error = QStringLiteral("unknown option '%1'").arg(arg);
            return false;
        }
    }
    return true;
}

bool checkFontName(
    VenueSettings* venue, const QStringList& families, const FontResolver& resolve, QString* error, QString* note)
{
    if (!venue->fontName)
        return true;
    for (const QString& family : families) {
        if (QString::compare(family, *venue->fontName, Qt::CaseInsensitive) == 0) {
            venue->fontName = family;
            return true;
        }
    }
    if (const std::optional<QString> drawn = resolve ? resolve(*venue->fontName) : std::nullopt) {
        // Installed under that very name (Qt lists some families with their foundry).
        if (QString::compare(*drawn, *venue->fontName, Qt::CaseInsensitive) == 0)
            venue->fontName = *drawn;
        else if (note)
            *note = QStringLiteral("--font: '%1' is drawn with the installed face '%2'").arg(*venue->fontName, *drawn);
        return true;
    }
    *error = QStringLiteral("--font: '%1' is not an installed font family nor a name fontconfig puts one in "
                            "place of (see 'fc-list : family' and 'fc-match NAME')")
                 .arg(*venue->fontName);
    return false;
}

QString usageHint()
{
    return QStringLiteral("Try 'tessival --help' for the options and the values they take.\n");
}

void applyVenueSettings(const VenueSettings& venue, engine::TDisplaySettings& settings, engine::DisplayControl& display)
{
    // 1. Colours.
    if (venue.textColour)
        settings.setCaptionTextColor(*venue.textColour);
    if (venue.backColour)
        settings.setCaptionBackColor(*venue.backColour);

    // 2. Lines, font and size; letterbox fills in the page's letterbox face and size.
    const std::optional<DisplayMode> mode = venue.effectiveMode();
    const bool letterbox = mode == DisplayMode::Letterbox;
    if (venue.lines)
        settings.setCaptionLines(*venue.lines);
    if (venue.fontName || letterbox)
        settings.setCaptionFontName(venue.fontName.value_or(QStringLiteral("Arial")));
    if (venue.fontSize || letterbox)
        settings.setCaptionFontSize(venue.fontSize.value_or(26));

    // 3. The background window changes before the mode's message is handled.
    if (venue.fillBackground)
        display.setBackgroundWindow(settings.CaptionBackColor(), true);

    // 4. The mode.
    if (!mode)
        return;
    switch (*mode) {
    case DisplayMode::FullScreenTop: display.postMessage(engine::WM_FULLSCREEN, 0, 0); break;
    case DisplayMode::FullScreenMiddle: display.postMessage(engine::WM_FULLSCREEN, 1, 0); break;
    case DisplayMode::FullScreenBottom: display.postMessage(engine::WM_FULLSCREEN, 2, 0); break;
    case DisplayMode::Letterbox: display.postMessage(engine::WM_LETTERBOX, 0, 0); break;
    case DisplayMode::FullDesktop: display.postMessage(engine::WM_FULLDESKTOP, 0, 0); break;
    }
}

AllowList::AllowList(QList<Subnet> subnets, Clock clock, Writer writer)
    : m_subnets(std::move(subnets))
    , m_clock(std::move(clock))
    , m_writer(std::move(writer))
{
    if (!m_writer)
        m_writer = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
}

bool AllowList::inList(const QHostAddress& peer) const
{
    // A dual-stack socket names an IPv4 peer as ::ffff:a.b.c.d.
    QHostAddress address = peer;
    bool mapped = false;
    const quint32 ipv4 = peer.toIPv4Address(&mapped);
    if (mapped && peer.protocol() == QAbstractSocket::IPv6Protocol)
        address = QHostAddress(ipv4);
    for (const Subnet& subnet : m_subnets)
        if (address.isInSubnet(subnet))
            return true;
    return false;
}

bool AllowList::allows(const QHostAddress& peer)
{
    if (m_subnets.isEmpty() || inList(peer))
        return true;
    ++m_refusals;
    reportRefusals();
    bool later = false;
    {
        std::lock_guard lock(m_reportMutex);
        later = m_refusals.load() != m_reported;
    }
    if (later && m_onLaterReport)
        m_onLaterReport();
    return false;
}

std::chrono::milliseconds AllowList::untilNextReport()
{
    std::lock_guard lock(m_reportMutex);
    if (!m_lastReport)
        return std::chrono::milliseconds(0);
    const auto left = *m_lastReport + ReportInterval - m_clock();
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

void AllowList::reportRefusals()
{
    std::lock_guard lock(m_reportMutex);
    const quint64 count = m_refusals.load();
    if (count == m_reported)
        return;
    const auto now = m_clock();
    if (m_lastReport && now - *m_lastReport < ReportInterval)
        return;
    m_lastReport = now;
    m_reported = count;
    m_writer(QStringLiteral("tessival: %1 refused so far (connections, datagrams and web requests "
                            "from addresses outside --allow)")
                 .arg(count));
}

} // namespace shell
