#include "shell/Options.h"

#include "engine/DisplayMessages.h"
#include "engine/DisplaySettings.h"
#include "net/HostInfo.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstring>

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

constexpr int MaxOutline = 8;
constexpr int MaxClearAfter = 86400;

bool takesValue(const QString& option)
{
    // clang-format off
    static const QStringList withValue = {
        QStringLiteral("--tcp-port"), QStringLiteral("--udp-port"), QStringLiteral("--web-port"),
        QStringLiteral("--lines"), QStringLiteral("--font"), QStringLiteral("--size"),
        QStringLiteral("--text-colour"), QStringLiteral("--background-colour"), QStringLiteral("--mode"),
        QStringLiteral("--allow"), QStringLiteral("--listen"), QStringLiteral("--web-host"),
        QStringLiteral("--audience"), QStringLiteral("--operator-password-file"), QStringLiteral("--tls-cert"),
        QStringLiteral("--tls-key"),
        QStringLiteral("--transcript"), QStringLiteral("--publish"), QStringLiteral("--ports-file"),
        QStringLiteral("--meeting-captions"), QStringLiteral("--meeting-captions-file"),
        QStringLiteral("--meeting-captions-lang"), QStringLiteral("--stream-captions"),
        QStringLiteral("--stream-captions-file"), QStringLiteral("--obs-websocket"),
        QStringLiteral("--obs-password-file"), QStringLiteral("--obs-text-source"),
        QStringLiteral("--settings"), QStringLiteral("--outline"), QStringLiteral("--outline-colour"),
        QStringLiteral("--clear-after"),
        QStringLiteral("--event"),
    };
    // clang-format on
    return withValue.contains(option);
}

bool applyDestinationValue(const QString& option, const QString& value, Options::Destinations& to, QString* error);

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
    } else if (option == QLatin1String("--audience")) {
        if (value == QLatin1String("any")) {
            options->audienceAny = true;
            return true;
        }
        const Subnet subnet = QHostAddress::parseSubnet(value);
        if (!value.contains(u'/') || subnet.first.isNull() || subnet.second < 0)
            return refuse(QStringLiteral("a network (ADDRESS/PREFIX, for example 192.168.20.0/24 or fd00::/8) "
                                         "or 'any'"));
        options->audience.append(subnet);
    } else if (option == QLatin1String("--operator-password-file")) {
        if (value.isEmpty())
            return refuse(QStringLiteral("a file name"));
        options->operatorPasswordFile = value;
    } else if (option == QLatin1String("--tls-cert")) {
        if (value.isEmpty())
            return refuse(QStringLiteral("a file name (a PEM certificate)"));
        options->tlsCertificate = value;
    } else if (option == QLatin1String("--tls-key")) {
        if (value.isEmpty())
            return refuse(QStringLiteral("a file name (the certificate's PEM private key)"));
        options->tlsKey = value;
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
    } else if (!applyDestinationValue(option, value, options->destinations, error)) {
        return false;
    } else if (option == QLatin1String("--settings")) {
        if (value.isEmpty())
            return refuse(QStringLiteral("a file name"));
        options->settingsFile = value;
    } else if (option == QLatin1String("--outline")) {
        if (!(venue.outline = parseNumber(value, 0, MaxOutline)))
            return refuse(QStringLiteral("an outline width in pixels (0 to %1)").arg(MaxOutline));
    } else if (option == QLatin1String("--outline-colour")) {
        if (!(venue.outlineColour = parseColour(value)))
            return refuse(QStringLiteral("a colour (%1)").arg(ColourValues));
    } else if (option == QLatin1String("--clear-after")) {
        if (!(venue.clearAfter = parseNumber(value, 0, MaxClearAfter)))
            return refuse(QStringLiteral("a number of seconds (1 to %1, or 0 for never)").arg(MaxClearAfter));
    }
    return true;
}

// A caption destination's URL holds its key: a bad one is not repeated in the message.
std::optional<QUrl> destinationUrl(const QString& value)
{
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()
        || !url.userInfo().isEmpty() || url.hasFragment())
        return std::nullopt;
    return url;
}

QString badDestinationUrl(const QString& option)
{
    return QStringLiteral("%1: the value is not an http:// or https:// URL (it is not shown here: it may hold a "
                          "key)")
        .arg(option);
}

bool applyDestinationValue(const QString& option, const QString& value, Options::Destinations& to, QString* error)
{
    const auto refuse = [&](const QString& accepted) {
        *error = QStringLiteral("%1: '%2' is not %3").arg(option, value, accepted);
        return false;
    };
    if (option == QLatin1String("--meeting-captions") || option == QLatin1String("--stream-captions")) {
        const std::optional<QUrl> url = destinationUrl(value);
        if (!url) {
            *error = badDestinationUrl(option);
            return false;
        }
        (option == QLatin1String("--meeting-captions") ? to.meeting : to.stream) = *url;
    } else if (option == QLatin1String("--meeting-captions-file") || option == QLatin1String("--stream-captions-file")
        || option == QLatin1String("--obs-password-file")) {
        if (value.isEmpty())
            return refuse(QStringLiteral("a file name"));
        if (option == QLatin1String("--meeting-captions-file"))
            to.meetingFile = value;
        else if (option == QLatin1String("--stream-captions-file"))
            to.streamFile = value;
        else
            to.controlLinkPasswordFile = value;
    } else if (option == QLatin1String("--meeting-captions-lang")) {
        static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$"));
        if (!tag.match(value).hasMatch())
            return refuse(QStringLiteral("a language tag (for example en-US, de-DE or fr-CA)"));
        to.meetingLanguage = value;
    } else if (option == QLatin1String("--obs-websocket")) {
        const QUrl url(value, QUrl::StrictMode);
        const QString scheme = url.scheme();
        if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) || url.host().isEmpty()
            || !url.userInfo().isEmpty() || url.hasFragment())
            return refuse(QStringLiteral("a ws:// or wss:// address (for example ws://127.0.0.1:4455)"));
        to.controlLink = url;
    } else if (option == QLatin1String("--obs-text-source")) {
        if (value.trimmed().isEmpty())
            return refuse(QStringLiteral("the name of a text source"));
        to.controlLinkTextSource = value;
    }
    return true;
}

std::optional<QString> readSecretFile(const QString& path, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return std::nullopt;
    }
    const QByteArray content = file.read(64 * 1024);
    // The first line, without its line end: an editor may have added one.
    return QString::fromUtf8(content.left(content.indexOf('\n') < 0 ? content.size() : content.indexOf('\n')))
        .trimmed();
}

} // namespace

bool applyOptionValue(const QString& option, const QString& value, Options* options, QString* error)
{
    if (!takesValue(option)) {
        *error = QStringLiteral("unknown option '%1'").arg(option);
        return false;
    }
    return applyValue(option, value, options, error);
}

QString colourName(engine::Colour colour)
{
    const QRgb rgb = engine::toQRgb(colour);
    return QStringLiteral("#%1%2%3")
        .arg(qRed(rgb), 2, 16, QLatin1Char('0'))
        .arg(qGreen(rgb), 2, 16, QLatin1Char('0'))
        .arg(qBlue(rgb), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString modeName(DisplayMode mode)
{
    switch (mode) {
    case DisplayMode::FullScreenTop: return QStringLiteral("full-screen-top");
    case DisplayMode::FullScreenMiddle: return QStringLiteral("full-screen-middle");
    case DisplayMode::FullScreenBottom: return QStringLiteral("full-screen-bottom");
    case DisplayMode::Letterbox: return QStringLiteral("letterbox");
    case DisplayMode::FullDesktop: return QStringLiteral("full-desktop");
    }
    return {};
}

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
                          "Doors: stations send captions (TCP, UDP), operators use the configuration\n"
                          "pages, the audience reads (/captions, /live, their streams, transcripts):\n"
                          "  --audience NETWORK/PREFIX  further peers that may use the audience doors\n"
                          "                             only (repeatable; 'any' for every address);\n"
                          "                             with --allow, which keeps every door to its\n"
                          "                             peers\n"
                          "  --operator-password-file FILE\n"
                          "                             the operator doors ask for the password on\n"
                          "                             FILE's one line (HTTP Digest, user name\n"
                          "                             'operator'); FILE is readable by its owner only\n"
                          "  --tls-cert FILE            the web port speaks HTTPS (TLS 1.2 and 1.3) with\n"
                          "  --tls-key FILE             this PEM certificate and its key (both needed)\n"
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
                          "Settings kept, text look, clearing:\n"
                          "  --settings FILE            restore the display's settings from FILE at\n"
                          "                             start and save them there on every change\n"
                          "                             (JSON, replaced whole); options given here win\n"
                          "                             for this run; an unreadable FILE is reported\n"
                          "                             and ignored\n"
                          "  --outline PX               an outline PX pixels wide around the text, 0 to 8\n"
                          "  --outline-colour COLOUR    colour of the outline and shadow (default black)\n"
                          "  --shadow                   a drop shadow under the text\n"
                          "  --clear-after SECONDS      clear the captions after SECONDS without a new\n"
                          "                             one, as a form feed does (default 0: never)\n"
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
                          "Caption destinations (each finished line, once, in order, with its draw\n"
                          "time; a destination that is slow or away never holds up the display):\n"
                          "  --meeting-captions URL     a video meeting's caption API token URL\n"
                          "  --meeting-captions-file FILE  the same, the URL read from FILE (keeps the\n"
                          "                             key off the command line)\n"
                          "  --meeting-captions-lang LANG  the captions' language tag (default en-US)\n"
                          "  --stream-captions URL      a live stream's caption ingestion URL\n"
                          "  --stream-captions-file FILE  the same, the URL read from FILE\n"
                          "  --obs-websocket ws://HOST:PORT  streaming software's WebSocket control\n"
                          "                             link (protocol version 5): each line as a\n"
                          "                             stream caption\n"
                          "  --obs-password-file FILE   the control link's password, read from FILE\n"
                          "  --obs-text-source NAME     also write each line into this text source\n"
                          "\n"
                          "Other:\n"
                          "  --headless                 run without a screen (also chosen when no\n"
                          "                             display opens)\n"
                          "  --help                     show this text\n"
                          "  --version                  show the version\n"
                          "\n"
                          "Exit status: 0 after q, a confirmed close, SIGINT or SIGTERM; 1 when the\n"
                          "TCP port cannot be opened; 2 for a bad option, a --ports-file that\n"
                          "cannot be written, or a password file, certificate or key that cannot\n"
                          "serve.\n");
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
    QStringList lines{
        QStringLiteral("Vexmora Captioning\r"),
        QStringLiteral("TCP Port %1 - UDP Port %2\r").arg(ports.tcp).arg(ports.udp),
        QStringLiteral("Web config. address %1://%2:%3 \r")
            .arg(ports.webTls ? QStringLiteral("https") : QStringLiteral("http"), address)
            .arg(ports.web),
    };
    if (ports.webPassword)
        lines << QStringLiteral("Web config. asks for the operator password\r");
    return lines;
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
        } else if (arg == QLatin1String("--shadow")) {
            options->venue.shadow = true;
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
    if (options->tlsCertificate.isEmpty() != options->tlsKey.isEmpty()) {
        *error = QStringLiteral("--tls-cert and --tls-key go together: give the certificate and its key");
        return false;
    }
    options->ports.webTls = !options->tlsCertificate.isEmpty();
    options->ports.webPassword = !options->operatorPasswordFile.isEmpty();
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

bool loadDestinationFiles(Options* options, QString* error)
{
    Options::Destinations& to = options->destinations;
    const struct {
        const char* option;
        const QString& file;
        const char* urlOption;
        QUrl& url;
    } urlFiles[] = {
        {"--meeting-captions-file", to.meetingFile, "--meeting-captions", to.meeting},
        {"--stream-captions-file", to.streamFile, "--stream-captions", to.stream},
    };
    for (const auto& entry : urlFiles) {
        if (entry.file.isEmpty())
            continue;
        if (!entry.url.isEmpty()) {
            *error = QStringLiteral("%1 and %2: give one of the two")
                         .arg(QLatin1String(entry.urlOption), QLatin1String(entry.option));
            return false;
        }
        QString why;
        const std::optional<QString> content = readSecretFile(entry.file, &why);
        if (!content) {
            *error = QStringLiteral("%1: cannot read '%2': %3").arg(QLatin1String(entry.option), entry.file, why);
            return false;
        }
        const std::optional<QUrl> url = destinationUrl(*content);
        if (!url) {
            *error = QStringLiteral("%1: '%2' does not hold an http:// or https:// URL on its first line")
                         .arg(QLatin1String(entry.option), entry.file);
            return false;
        }
        entry.url = *url;
    }
    if (!to.controlLinkPasswordFile.isEmpty()) {
        QString why;
        const std::optional<QString> password = readSecretFile(to.controlLinkPasswordFile, &why);
        if (!password) {
            *error = QStringLiteral("--obs-password-file: cannot read '%1': %2").arg(to.controlLinkPasswordFile, why);
            return false;
        }
        to.controlLinkPassword = *password;
    }
    if (to.controlLink.isEmpty() && (!to.controlLinkPasswordFile.isEmpty() || !to.controlLinkTextSource.isEmpty())) {
        *error = QStringLiteral("--obs-password-file and --obs-text-source need --obs-websocket");
        return false;
    }
    return true;
}

void hideSecretArguments(int argc, char** argv)
{
    const auto blank = [](char* text) {
        for (; *text; ++text)
            *text = '*';
    };
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"--meeting-captions", "--stream-captions"}) {
            const std::size_t length = std::strlen(option);
            if (std::strcmp(argv[i], option) == 0 && i + 1 < argc)
                blank(argv[i + 1]);
            else if (std::strncmp(argv[i], option, length) == 0 && argv[i][length] == '=')
                blank(argv[i] + length + 1);
        }
    }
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

void AllowList::setAudience(QList<Subnet> audience, bool any)
{
    m_audience = std::move(audience);
    m_audienceAny = any;
}

bool AllowList::mayOperate(const std::string& peer) const
{
    return m_subnets.isEmpty() || inList(m_subnets, QHostAddress(QString::fromStdString(peer)));
}

bool AllowList::inList(const QList<Subnet>& subnets, const QHostAddress& peer)
{
    // A dual-stack socket names an IPv4 peer as ::ffff:a.b.c.d.
    QHostAddress address = peer;
    bool mapped = false;
    const quint32 ipv4 = peer.toIPv4Address(&mapped);
    if (mapped && peer.protocol() == QAbstractSocket::IPv6Protocol)
        address = QHostAddress(ipv4);
    for (const Subnet& subnet : subnets)
        if (address.isInSubnet(subnet))
            return true;
    return false;
}

bool AllowList::allows(const QHostAddress& peer, Role role)
{
    if (m_subnets.isEmpty() || inList(m_subnets, peer))
        return true;
    if (role == Role::Audience && (m_audienceAny || inList(m_audience, peer)))
        return true;
    ++m_byRole[int(role)];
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
    m_writer(QStringLiteral("tessival: %1 refused so far (stations' connections and datagrams: %2, operator "
                            "requests: %3, audience requests: %4; from addresses outside --allow%5)")
                 .arg(count)
                 .arg(m_byRole[int(Role::Station)].load())
                 .arg(m_byRole[int(Role::Operator)].load())
                 .arg(m_byRole[int(Role::Audience)].load())
                 .arg(m_audience.isEmpty() && !m_audienceAny ? QString() : QStringLiteral(" and --audience")));
}

} // namespace shell
