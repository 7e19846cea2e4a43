/*
 * Turns the command line into an Options object through one table: a row holds an option's
 * spelling, its help text and a function that checks and stores its value. parseOptions and
 * applyOptionValue go through these rows, and usageText, optionNames and hideSecretArguments read
 * the same table, so a new row reaches them together. Font names and files are only recorded while
 * parsing; checkFontName and loadDestinationFiles examine them afterwards, and applyVenueSettings
 * hands the display choices on in a fixed order. AllowList stands apart: it decides by address who
 * may use which door, and reports refusals at a limited pace.
 */
#include "shell/Options.h"

#include "engine/DisplayMessages.h"
#include "engine/DisplaySettings.h"
#include "net/HostInfo.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace shell {

namespace {

// Used in the message for a refused colour. It repeats the names in NamedColours by hand, so a
// colour added there belongs here and in the help rows too.
const QString ColourValues = QStringLiteral("black, red, lime, yellow, blue, fuchsia, aqua, white or #RRGGBB");
const QString ModeValues
    = QStringLiteral("full-screen-top, full-screen-middle, full-screen-bottom, letterbox or full-desktop");

// The colours the status report names among those the page offers.
struct NamedColour {
    // In lower case, because parseColour lowers the text before it compares.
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
    // Exactly six hex digits after the #, in either case: #00ff7F gives 0, 255 and 127, while the
    // short form #0F7 falls through to the names and is refused.
    static const QRegularExpression hex(QStringLiteral("^#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})$"));
    if (const QRegularExpressionMatch match = hex.match(text); match.hasMatch())
        return engine::rgbColour(match.captured(1).toInt(nullptr, 16), match.captured(2).toInt(nullptr, 16),
            match.captured(3).toInt(nullptr, 16));
    // "yellow", and the status report's own spelling "clYellow".
    QString name = text.toLower();
    // Only a prefix with something after it is cut: "clYellow" becomes "clyellow" and then
    // "yellow", but a bare "cl" stays as it is and matches no name.
    if (name.startsWith(QLatin1String("cl")) && name.size() > 2)
        name = name.mid(2);
    for (const NamedColour& named : NamedColours)
        if (name == QLatin1String(named.name))
            return named.colour;
    return std::nullopt;
}

// A decimal integer within [low, high]; no sign, no blanks.
std::optional<int> parseNumber(const QString& text, int low, int high)
{
    bool ok = false;
    // toInt reports text that is no number, and a number too large for an int, through ok. It does
    // accept a sign, so signs are refused separately below: "-0" would otherwise pass as 0
    // wherever the range starts at 0.
    const int number = text.toInt(&ok, 10);
    if (!ok || text.startsWith(u'+') || text.startsWith(u'-') || number < low || number > high)
        return std::nullopt;
    return number;
}

constexpr int MaxOutline = 8;
// In seconds, so the longest wait is 24 hours (24 * 60 * 60). The refusal text for --clear-after
// takes its limit from here.
constexpr int MaxClearAfter = 86400;

// What a row's apply function is given: the option as written, its value, and
// where a refusal's message goes.
struct OptionValue {
    // References and a pointer into the caller's variables: an OptionValue is good only during the
    // apply call it is made for. The error pointer must not be null, since refuse writes through
    // it without asking.
    const QString& option;
    const QString& value;
    QString* error;

    // "--lines: '99' is not a line count (2 to 15)"; always false.
    bool refuse(const QString& accepted) const
    {
        *error = QStringLiteral("%1: '%2' is not %3").arg(option, value, accepted);
        // Returning false lets an apply function refuse in a single return statement. The three
        // texts go into one arg call, so a % sequence typed by the user is not taken for a
        // placeholder.
        return false;
    }
    // A file name: anything but nothing.
    bool fileName(QString& to, const QString& accepted = QStringLiteral("a file name")) const
    {
        if (value.isEmpty())
            return refuse(accepted);
        to = value;
        return true;
    }
};

// One start-up option: how --help shows it and what it does. A switch has no
// value name; its apply function is given an empty value.
struct OptionRow {
    // With its dashes, exactly as typed. findRow compares it case for case, and
    // hideSecretArguments looks for it in the raw arguments.
    const char* name;
    const char* valueName; // "": a switch
    // The usage text before the row (a heading, a note), each line closed by LF.
    const char* intro;
    // The help, one line of the usage text each (LF between), from the help column.
    const char* help;
    // Checks the value and stores it; false with the message for the user.
    bool (*apply)(Options& options, const OptionValue& value);
    // The help starts on the line after the name (a name too long for the column).
    bool helpBelow = false;
    // The value may hold a key: overwritten in the program's own command line.
    bool secret = false;
    // Another spelling the parser takes, not shown in the usage text.
    const char* alias = nullptr;

    // This decides how the parser treats the row: with a value name the next argument may be
    // consumed, without one even --name=value is refused. The usage text follows the same test.
    bool takesValue() const { return *valueName != '\0'; }
};

bool setSwitch(bool& to)
{
    to = true;
    return true;
}

// A switch that has a --no- form: given either way, it wins over the settings file.
bool setSwitch(std::optional<bool>& to, bool on)
{
    // A stored false is not the same as no value: it records that the --no- form was given, while
    // an empty optional means neither form was.
    to = on;
    return true;
}

bool applyPort(int& port, const OptionValue& v)
{
    // 0: any free port, which the start-up line and --ports-file then name.
    const std::optional<int> number = parseNumber(v.value, 0, 65535);
    // This asks whether a number was parsed, not whether it is nonzero, so port 0 gets through.
    if (!number)
        return v.refuse(QStringLiteral("a port number (1 to 65535, or 0 for any free port)"));
    port = *number;
    return true;
}

bool applyNetwork(QList<Subnet>& to, const OptionValue& v, const QString& accepted)
{
    const Subnet subnet = QHostAddress::parseSubnet(v.value);
    if (!v.value.contains(u'/') || subnet.first.isNull() || subnet.second < 0)
        return v.refuse(accepted);
    // Appended rather than assigned, which is what makes the option repeatable.
    to.append(subnet);
    return true;
}

// A number within [low, high], kept as given; a refused one leaves none.
bool applyNumber(std::optional<int>& to, const OptionValue& v, int low, int high, const QString& accepted)
{
    // The assignment's result is tested for holding a value, so an accepted 0 (no outline, never
    // clear) counts as given and is not refused.
    if (!(to = parseNumber(v.value, low, high)))
        return v.refuse(accepted);
    return true;
}

bool applyColour(std::optional<engine::Colour>& to, const OptionValue& v)
{
    if (!(to = parseColour(v.value)))
        return v.refuse(QStringLiteral("a colour (%1)").arg(ColourValues));
    return true;
}

// An http:// or https:// URL with a host and no user or fragment.
bool isPostUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasFragment();
}

// A caption destination's URL, from an option or the first line of a file; none
// unless it is an http:// or https:// URL with a host and no user or fragment.
std::optional<QUrl> destinationUrl(const QString& value)
{
    // Strict mode refuses a malformed URL where the default mode would try to repair it. Blanks
    // around the text are dropped first, as pasted text may carry them.
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    if (!isPostUrl(url))
        return std::nullopt;
    return url;
}

// A caption destination's URL holds its key: a bad one is not repeated in the message.
bool applyDestinationUrl(QUrl& to, const OptionValue& v)
{
    const std::optional<QUrl> url = destinationUrl(v.value);
    if (!url) {
        *v.error = QStringLiteral("%1: the value is not an http:// or https:// URL (it is not shown here: it may "
                                  "hold a key)")
                       .arg(v.option);
        return false;
    }
    to = *url;
    return true;
}

// The start-up options in the order --help lists them.
const OptionRow OptionRows[] = {
    {"--tcp-port", "N", "Ports:\n", "TCP caption port (default 1024)",
        [](Options& o, const OptionValue& v) { return applyPort(o.ports.tcp, v); }},
    {"--udp-port", "N", "", "UDP caption port (default 1025)",
        [](Options& o, const OptionValue& v) { return applyPort(o.ports.udp, v); }},
    {"--web-port", "N", "",
        "web configuration port (default 8888)\n"
        "Each port may be 0: any free port, named on\n"
        "standard error and in --ports-file.",
        [](Options& o, const OptionValue& v) { return applyPort(o.ports.web, v); }},
    {"--ports-file", "FILE", "",
        "once the ports are open, write them to FILE\n"
        "(tcp=N, udp=N, web=N, one a line; replaced\n"
        "whole, never half written)",
        [](Options& o, const OptionValue& v) { return v.fileName(o.portsFile); }},
    {"--listen", "ADDRESS", "",
        "open all three ports on this address only\n"
        "(default: every IPv4 interface)",
        [](Options& o, const OptionValue& v) {
            // Takes an address literal only. A host name is not looked up: it gives a null address
            // and is refused.
            const QHostAddress address(v.value);
            if (address.isNull())
                return v.refuse(QStringLiteral("an IP address of this machine (for example 192.168.10.5, "
                                               "127.0.0.1 or ::1)"));
            o.ports.address = address;
            return true;
        }},
    {"--allow", "NETWORK/PREFIX", "",
        "only these peers may send captions or use the\n"
        "web page (repeatable; IPv4 and IPv6); others\n"
        "are refused and counted",
        [](Options& o, const OptionValue& v) {
            return applyNetwork(o.allow, v,
                QStringLiteral("a network (ADDRESS/PREFIX, for example 192.168.10.0/24, 10.1.2.3/32 or fd00::/8)"));
        }},
    {"--web-host", "NAME", "",
        "a further name the web page answers to (besides\n"
        "IP addresses, localhost and the host name);\n"
        "repeatable",
        [](Options& o, const OptionValue& v) {
            // Starts with a letter or digit and ends with one or with a dot, so "display", "a" and
            // the fully qualified "display.example." pass, while "-display", "host:8888" and
            // "my_host" do not.
            static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9.])?$"));
            if (!name.match(v.value).hasMatch())
                return v.refuse(QStringLiteral("a host name (letters, digits, dots and hyphens)"));
            o.webHosts << v.value;
            return true;
        }},
    {"--audience", "NETWORK/PREFIX",
        "\n"
        "Doors: stations send captions (TCP, UDP), operators use the configuration\n"
        "pages, the audience reads (/captions, /live, their streams, transcripts):\n",
        "further peers that may use the audience doors\n"
        "only (repeatable; 'any' for every address);\n"
        "with --allow, which keeps every door to its\n"
        "peers",
        [](Options& o, const OptionValue& v) {
            // Matched in lower case only. It sets a flag and leaves the list alone, so networks
            // given before or after it are kept, though the flag alone already admits every
            // address to the audience doors.
            if (v.value == QLatin1String("any")) {
                o.audienceAny = true;
                return true;
            }
            return applyNetwork(o.audience, v,
                QStringLiteral("a network (ADDRESS/PREFIX, for example 192.168.20.0/24 or fd00::/8) or 'any'"));
        }},
    {"--operator-password-file", "FILE", "",
        "the operator doors ask for the password on\n"
        "FILE's one line (HTTP Digest, user name\n"
        "'operator'); FILE is readable by its owner only",
        [](Options& o, const OptionValue& v) { return v.fileName(o.operatorPasswordFile); }, true},
    {"--tls-cert", "FILE", "", "the web port speaks HTTPS (TLS 1.2 and 1.3) with",
        [](Options& o, const OptionValue& v) {
            return v.fileName(o.tlsCertificate, QStringLiteral("a file name (a PEM certificate)"));
        }},
    {"--tls-key", "FILE", "", "this PEM certificate and its key (both needed)",
        [](Options& o, const OptionValue& v) {
            return v.fileName(o.tlsKey, QStringLiteral("a file name (the certificate's PEM private key)"));
        }},
    {"--lines", "N",
        "\n"
        "Display, set once after the start-up lines as the web page would:\n",
        "caption lines, 2 to 15",
        [](Options& o, const OptionValue& v) {
            return applyNumber(o.venue.lines, v, 2, 15, QStringLiteral("a line count (2 to 15)"));
        }},
    {"--font", "NAME", "", "an installed font family",
        [](Options& o, const OptionValue& v) {
            // The trimmed copy serves only this test; the name is stored as typed. Whether such a
            // family exists is settled later by checkFontName, which needs the list of installed
            // ones.
            if (v.value.trimmed().isEmpty())
                return v.refuse(
                    QStringLiteral("a font family name (an installed family, as 'fc-list : family' lists)"));
            o.venue.fontName = v.value;
            return true;
        }},
    {"--size", "PT", "",
        "font size in points, 8 to 80 (letterbox only;\n"
        "full screen and full desktop fit the size)",
        [](Options& o, const OptionValue& v) {
            return applyNumber(o.venue.fontSize, v, 8, 80, QStringLiteral("a font size in points (8 to 80)"));
        }},
    {"--text-colour", "COLOUR", "", "black, red, lime, yellow, blue, fuchsia, aqua,",
        [](Options& o, const OptionValue& v) { return applyColour(o.venue.textColour, v); }},
    {"--background-colour", "COLOUR", "", "white, or #RRGGBB",
        [](Options& o, const OptionValue& v) { return applyColour(o.venue.backColour, v); }},
    {"--mode", "MODE", "",
        "full-screen-top, full-screen-middle,\n"
        "full-screen-bottom, letterbox or full-desktop",
        [](Options& o, const OptionValue& v) {
            // parseModeName gives no value for a name it does not know, and that result is both
            // stored and tested here.
            if (!(o.venue.mode = engine::parseModeName(v.value)))
                return v.refuse(QStringLiteral("a display mode (%1)").arg(ModeValues));
            return true;
        }},
    {"--fill-background", "", "",
        "fill the screen behind the captions with the\n"
        "background colour",
        [](Options& o, const OptionValue&) { return setSwitch(o.venue.fillBackground, true); }},
    {"--no-fill-background", "", "", "no background window, whatever the settings\nfile holds (for this run)",
        [](Options& o, const OptionValue&) { return setSwitch(o.venue.fillBackground, false); }},
    {"--live-line", "",
        "  They act in this order: colours; then lines, font and size (letterbox\n"
        "  takes \"Arial\" and 26 points for those not given); then the background\n"
        "  window; then the mode. --lines, --font or --size without --mode means\n"
        "  letterbox.\n"
        "\n",
        "show each word as it is written: the line being\n"
        "written is drawn at the bottom as it grows",
        [](Options& o, const OptionValue&) { return setSwitch(o.liveLine, true); }},
    {"--no-live-line", "", "", "each line drawn at its line end only (for this\nrun)",
        [](Options& o, const OptionValue&) { return setSwitch(o.liveLine, false); }},
    {"--settings", "FILE",
        "\n"
        "Settings kept, text look, clearing:\n",
        "restore the display's settings from FILE at\n"
        "start and save them there on every change\n"
        "(JSON, replaced whole); options given here win\n"
        "for this run; an unreadable FILE is reported\n"
        "and ignored",
        [](Options& o, const OptionValue& v) { return v.fileName(o.settingsFile); }},
    {"--outline", "PX", "", "an outline PX pixels wide around the text, 0 to 8",
        [](Options& o, const OptionValue& v) {
            return applyNumber(o.venue.outline, v, 0, MaxOutline,
                QStringLiteral("an outline width in pixels (0 to %1)").arg(MaxOutline));
        }},
    {"--outline-colour", "COLOUR", "", "colour of the outline and shadow (default black)",
        [](Options& o, const OptionValue& v) { return applyColour(o.venue.outlineColour, v); }},
    {"--shadow", "", "", "a drop shadow under the text",
        [](Options& o, const OptionValue&) { return setSwitch(o.venue.shadow, true); }},
    {"--no-shadow", "", "", "no drop shadow (for this run)",
        [](Options& o, const OptionValue&) { return setSwitch(o.venue.shadow, false); }},
    {"--clear-after", "SECONDS", "",
        "clear the captions after SECONDS without a new\n"
        "one, as a form feed does (default 0: never)",
        [](Options& o, const OptionValue& v) {
            return applyNumber(o.venue.clearAfter, v, 0, MaxClearAfter,
                QStringLiteral("a number of seconds (1 to %1, or 0 for never)").arg(MaxClearAfter));
        }},
    {"--transcript", "FILE",
        "\n"
        "Captions as text (the web page's /captions view is always on):\n",
        "append each line drawn to FILE as it is drawn\n"
        "(plain text, on the disk at once)",
        [](Options& o, const OptionValue& v) { return v.fileName(o.transcript); }},
    {"--publish", "URL", "",
        "post each caption event (JSON) to a fan-out\n"
        "server's publisher URL, e.g. nginx with nchan:\n"
        "http://127.0.0.1:8080/captions/publish",
        [](Options& o, const OptionValue& v) {
            const QUrl url(v.value, QUrl::StrictMode);
            if (!isPostUrl(url))
                return v.refuse(
                    QStringLiteral("an http:// or https:// URL (for example http://127.0.0.1/captions/publish)"));
            o.publish = url;
            return true;
        }},
    {"--event", "NAME", "",
        "name the transcripts' downloads after the event\n"
        "(NAME_YYYY-MM-DD_HH-MM.txt, the first line's time)",
        [](Options& o, const OptionValue& v) {
            // Shown in file names: printable, one line, not too long.
            const bool printable = std::all_of(v.value.begin(), v.value.end(), [](QChar c) { return c.isPrint(); });
            // The blank test is needed beside the printable one, because all_of is true for an
            // empty text. The length is taken before trimming, so surrounding blanks count towards
            // the 80.
            if (v.value.trimmed().isEmpty() || v.value.size() > 80 || !printable)
                return v.refuse(QStringLiteral("an event name (1 to 80 printable characters)"));
            o.event = v.value.trimmed();
            return true;
        }},
    {"--audience-link", "", "",
        "while no caption is shown (after the start-up\n"
        "lines, then after 30 s without one), show the\n"
        "/captions address and its QR code instead",
        [](Options& o, const OptionValue&) { return setSwitch(o.audienceLink); }},
    {"--meeting-captions", "URL",
        "\n"
        "Caption destinations (each finished line, once, in order, with its draw\n"
        "time; a destination that is slow or away never holds up the display):\n",
        "a video meeting's caption API token URL",
        [](Options& o, const OptionValue& v) { return applyDestinationUrl(o.destinations.meeting, v); }, false, true},
    {"--meeting-captions-file", "FILE", "",
        "the same, the URL read from FILE (keeps the\n"
        "key off the command line)",
        [](Options& o, const OptionValue& v) { return v.fileName(o.destinations.meetingFile); }},
    {"--meeting-captions-lang", "LANG", "", "the captions' language tag (default en-US)",
        [](Options& o, const OptionValue& v) {
            // Two or three letters, then any number of parts of 2 to 8 letters or digits, each
            // after a hyphen: "de" and "zh-Hant-TW" pass, "en_US" and "english" do not. Only the
            // shape is checked, not whether the language exists.
            static const QRegularExpression tag(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$"));
            if (!tag.match(v.value).hasMatch())
                return v.refuse(QStringLiteral("a language tag (for example en-US, de-DE or fr-CA)"));
            o.destinations.meetingLanguage = v.value;
            return true;
        }},
    {"--stream-captions", "URL", "", "a live stream's caption ingestion URL",
        [](Options& o, const OptionValue& v) { return applyDestinationUrl(o.destinations.stream, v); }, false, true},
    {"--stream-captions-file", "FILE", "", "the same, the URL read from FILE",
        [](Options& o, const OptionValue& v) { return v.fileName(o.destinations.streamFile); }},
    {"--obs-websocket", "ws://HOST:PORT", "",
        "streaming software's WebSocket control\n"
        "link (protocol version 5): each line as a\n"
        "stream caption",
        [](Options& o, const OptionValue& v) {
            const QUrl url(v.value, QUrl::StrictMode);
            const QString scheme = url.scheme();
            // A user or password inside the address is refused; the link's password has an option
            // of its own, --obs-password-file.
            if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))
                || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment())
                return v.refuse(QStringLiteral("a ws:// or wss:// address (for example ws://127.0.0.1:4455)"));
            o.destinations.controlLink = url;
            return true;
        }},
    {"--obs-password-file", "FILE", "", "the control link's password, read from FILE",
        [](Options& o, const OptionValue& v) { return v.fileName(o.destinations.controlLinkPasswordFile); }},
    {"--obs-text-source", "NAME", "", "also write each line into this text source",
        [](Options& o, const OptionValue& v) {
            if (v.value.trimmed().isEmpty())
                return v.refuse(QStringLiteral("the name of a text source"));
            // Stored with any blanks around it, since they may be part of the source's name; only
            // a name made of nothing but blanks is refused.
            o.destinations.controlLinkTextSource = v.value;
            return true;
        }},
    {"--headless", "",
        "\n"
        "Other:\n",
        "run without a screen (also chosen when no\n"
        "display opens)",
        [](Options& o, const OptionValue&) { return setSwitch(o.headless); }},
    {"--help", "", "", "show this text", [](Options& o, const OptionValue&) { return setSwitch(o.help); }, false, false,
        "-h"},
    {"--version", "", "", "show the version", [](Options& o, const OptionValue&) { return setSwitch(o.version); }},
};

// The row of an option as written (its name or alias); none for an unknown one.
const OptionRow* findRow(const QString& option)
{
    // An exact, case-sensitive match over the static table, so the pointer returned stays good for
    // the whole run and callers need not copy the row.
    for (const OptionRow& row : OptionRows)
        if (option == QLatin1String(row.name) || (row.alias && option == QLatin1String(row.alias)))
            return &row;
    return nullptr;
}

// The row of an option that takes a value. A switch gives none, just as an unknown name does, so
// applyOptionValue answers "unknown option" for --headless.
const OptionRow* findValueRow(const QString& option)
{
    const OptionRow* row = findRow(option);
    return row && row->takesValue() ? row : nullptr;
}

// The usage text's column the help starts in.
constexpr qsizetype HelpColumn = 29;

// Writes the row's intro, its name and its help. The intro comes first because headings belong to
// the row they precede: moving a row in the table moves its heading with it.
void appendUsage(QString& out, const OptionRow& row)
{
    out += QLatin1String(row.intro);
    QString head = QStringLiteral("  ") + QLatin1String(row.name);
    if (row.takesValue())
        head += u' ' + QLatin1String(row.valueName);
    // One entry for each line of the help. An empty help text would still give one empty entry, so
    // first() below has something to return.
    const QStringList help = QString::fromUtf8(row.help).split(u'\n');
    const QString indent(HelpColumn, u' ');
    qsizetype first = 0;
    // "  --tcp-port N" is 14 characters long and is padded to 29, where its help begins. "
    // --meeting-captions-lang LANG" has 30, past the column, so it is padded to 32 and its help
    // starts there. A row with helpBelow leaves its name alone on the line, and its whole help
    // follows indented.
    if (row.helpBelow) {
        out += head + u'\n';
    } else {
        // A name that reaches the help column is followed by two blanks.
        out += head.leftJustified(head.size() < HelpColumn ? HelpColumn : head.size() + 2) + help.first() + u'\n';
        // The first help line already stands beside the name, so the loop goes on from the second.
        first = 1;
    }
    for (qsizetype i = first; i < help.size(); ++i)
        out += indent + help[i] + u'\n';
}

const char* const UsageHead = "Usage: tessival [options]\n"
                              "Live caption display: captions arrive over TCP and UDP and glide up a\n"
                              "borderless window; the web page configures the display.\n"
                              "\n";
const char* const UsageTail = "\n"
                              "Exit status: 0 after q, a confirmed close, SIGINT or SIGTERM; 1 when the\n"
                              "TCP port cannot be opened; 2 for a bad option, a --ports-file that\n"
                              "cannot be written, or a password file, certificate or key that cannot\n"
                              "serve.\n";

// The first line of a key-holding file, without its line end (an editor may have
// added one).
bool readSecretFile(const QString& path, QString* content, QString* why)
{
    // Returns false, with the reason in why, only when the file cannot be opened. An empty file
    // counts as read and gives an empty text.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return false;
    }
    // The limit keeps a wrongly named device or huge file from being read without end. Only the
    // part before the first line feed is used, or all of it when there is none, and trimming also
    // removes the carriage return of a CR LF line end.
    const QByteArray bytes = file.read(64 * 1024);
    const qsizetype end = bytes.indexOf('\n');
    *content = QString::fromUtf8(bytes.left(end < 0 ? bytes.size() : end)).trimmed();
    return true;
}

} // namespace

// Applies a single option outside the command line, with the same checks and messages. It does not
// do what parseOptions does after its last argument: the pairing of certificate and key, and the
// webTls and webPassword flags, are left as they were.
bool applyOptionValue(const QString& option, const QString& value, Options* options, QString* error)
{
    const OptionRow* row = findValueRow(option);
    if (!row) {
        *error = QStringLiteral("unknown option '%1'").arg(option);
        return false;
    }
    return row->apply(*options, OptionValue{option, value, error});
}

// The main spelling of each row, switches included, in the order of the usage text. Aliases such
// as -h are not listed.
QStringList optionNames()
{
    QStringList names;
    for (const OptionRow& row : OptionRows)
        names << QLatin1String(row.name);
    return names;
}

// Writes a colour in the #RRGGBB form that parseColour reads. Each channel is padded to two
// digits: red 255, green 0 and blue 10 give "#FF000A".
QString colourName(engine::Colour colour)
{
    const QRgb rgb = engine::toQRgb(colour);
    return QStringLiteral("#%1%2%3")
        .arg(qRed(rgb), 2, 16, QLatin1Char('0'))
        .arg(qGreen(rgb), 2, 16, QLatin1Char('0'))
        .arg(qBlue(rgb), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// The layout to ask for at the start. No value means that nothing about the layout was given, and
// applyVenueSettings then leaves it alone; colours, outline and shadow do not count as a layout
// choice.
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
    QString text = QLatin1String(UsageHead);
    for (const OptionRow& row : OptionRows)
        appendUsage(text, row);
    return text + QLatin1String(UsageTail);
}

QString pageAddress(const Ports& ports)
{
    if (ports.address == QHostAddress(QHostAddress::AnyIPv4))
        return net::machineAddress();
    // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
    // port: [::1]:8888.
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

// Expects the arguments without the program's name, as the first one is already read as an option.
// Parsing stops at the first error, and what earlier arguments stored stays in options. A repeated
// option that holds one value keeps the last one given. --help and --version only set their flags,
// so a bad option after them is still an error.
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
            // Remembered apart from the value, because "--font=" gives an empty one: it must reach
            // the row's own check and not pull in the next argument instead.
            hasValue = true;
        }
        const OptionRow* row = findRow(arg);
        if (row && row->takesValue()) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    *error = QStringLiteral("%1 needs a value").arg(arg);
                    return false;
                }
                // The next argument is taken whatever it looks like, even one that starts with
                // dashes, and the step of i keeps it from being read as an option.
                value = args[++i];
            }
        } else if (hasValue) {
            *error = QStringLiteral("%1 takes no value").arg(arg);
            return false;
        } else if (!row) {
            *error = QStringLiteral("unknown option '%1'").arg(arg);
            return false;
        }
        if (!row->apply(*options, OptionValue{arg, value, error}))
            return false;
    }
    // The two differ only when exactly one file was named. This waits until the loop is over so
    // that the options may come in either order.
    if (options->tlsCertificate.isEmpty() != options->tlsKey.isEmpty()) {
        *error = QStringLiteral("--tls-cert and --tls-key go together: give the certificate and its key");
        return false;
    }
    // Worked out here from the file names so that startupLines can tell https from http and
    // mention the password with nothing but the ports in hand.
    options->ports.webTls = !options->tlsCertificate.isEmpty();
    options->ports.webPassword = !options->operatorPasswordFile.isEmpty();
    return true;
}

// Checks the --font name against the installed families and may correct its spelling. Without a
// name there is nothing to check. The note may be null, but error is written on failure and must
// not be.
bool checkFontName(
    VenueSettings* venue, const QStringList& families, const FontResolver& resolve, QString* error, QString* note)
{
    if (!venue->fontName)
        return true;
    for (const QString& family : families) {
        if (QString::compare(family, *venue->fontName, Qt::CaseInsensitive) == 0) {
            // Takes over the installed family's own spelling, so "arial" becomes "Arial" where
            // that family is listed.
            venue->fontName = family;
            return true;
        }
    }
    // The resolver is optional: an empty one counts as finding nothing, where calling it would
    // throw. When it names another face, the requested name is kept in venue and only the note
    // tells which face will be drawn.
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

// Reads the files named by the destination options into the fields the options themselves would
// fill. Run it once, after parseOptions: a second run would find the URL set beside its file name
// and refuse the pair.
bool loadDestinationFiles(Options* options, QString* error)
{
    Options::Destinations& to = options->destinations;
    // The entries refer to the fields in options, so assigning entry.url below stores the URL
    // there. The file's option and the URL's option stand side by side for the message when both
    // are given.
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
        // Checked before the file is opened, so a conflict is reported even when the file could
        // not be read.
        if (!entry.url.isEmpty()) {
            *error = QStringLiteral("%1 and %2: give one of the two")
                         .arg(QLatin1String(entry.urlOption), QLatin1String(entry.option));
            return false;
        }
        QString content;
        QString why;
        if (!readSecretFile(entry.file, &content, &why)) {
            *error = QStringLiteral("%1: cannot read '%2': %3").arg(QLatin1String(entry.option), entry.file, why);
            return false;
        }
        const std::optional<QUrl> url = destinationUrl(content);
        if (!url) {
            *error = QStringLiteral("%1: '%2' does not hold an http:// or https:// URL on its first line")
                         .arg(QLatin1String(entry.option), entry.file);
            return false;
        }
        entry.url = *url;
    }
    if (!to.controlLinkPasswordFile.isEmpty()) {
        QString why;
        if (!readSecretFile(to.controlLinkPasswordFile, &to.controlLinkPassword, &why)) {
            *error = QStringLiteral("--obs-password-file: cannot read '%1': %2").arg(to.controlLinkPasswordFile, why);
            return false;
        }
    }
    // A password or a text source means nothing without the control link. Tested after parsing, so
    // the three options may come in any order.
    if (to.controlLink.isEmpty() && (!to.controlLinkPasswordFile.isEmpty() || !to.controlLinkTextSource.isEmpty())) {
        *error = QStringLiteral("--obs-password-file and --obs-text-source need --obs-websocket");
        return false;
    }
    return true;
}

// Overwrites the values of rows marked secret in the process's own argument memory. Whoever still
// needs these values must have copied them before this call, as parseOptions does into options.
void hideSecretArguments(int argc, char** argv)
{
    // Writes in place up to the terminator, so the length stays the same and no memory beyond the
    // argument is touched.
    const auto blank = [](char* text) {
        for (; *text; ++text)
            *text = '*';
    };
    for (int i = 1; i < argc; ++i) {
        for (const OptionRow& row : OptionRows) {
            if (!row.secret)
                continue;
            const char* option = row.name;
            // The character just past the name must be '=' for the joined form. That keeps
            // --meeting-captions from matching --meeting-captions-file=FILE, whose value is only a
            // file name. Reading that character is within bounds, as it is at worst the
            // terminator.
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

// Passes on the colours, the face, the background window and the layout. The order matters: the
// background window is given the colour just stored in settings, and the layout is requested once
// its face is stored. Outline, shadow and the clearing time are not handled here.
void applyVenueSettings(const VenueSettings& venue, engine::TDisplaySettings& settings, engine::DisplayControl& display)
{
    // 1. Colours.
    if (venue.textColour)
        settings.setCaptionTextColor(*venue.textColour);
    if (venue.backColour)
        settings.setCaptionBackColor(*venue.backColour);

    // 2. Lines, font and size; letterbox fills in the page's letterbox face and size.
    const std::optional<DisplayMode> mode = venue.effectiveMode();
    if (mode)
        engine::storeLayoutFace(settings, *mode, {venue.fontName, venue.fontSize, venue.lines});

    // 3. The background window changes before the layout is handled.
    if (venue.fillBackground.value_or(false))
        display.setBackgroundWindow(settings.CaptionBackColor(), true);

    // 4. The layout.
    if (mode)
        display.requestLayout(*mode);
}

AllowList::AllowList(QList<Subnet> subnets, Clock clock, Writer writer)
    : m_subnets(std::move(subnets))
    , m_clock(std::move(clock))
    , m_writer(std::move(writer))
    , m_pace(ReportInterval, m_clock, [this](const QString& line) { m_writer(line); })
{
    // Setting the default this late works because the function given to m_pace looks m_writer up
    // through this each time it writes. For the same reason the object must stay where it was
    // built.
    if (!m_writer)
        m_writer = [](const QString& line) { engine::report(line); };
}

// Takes no lock, and allows reads both fields without one, so set the audience before other
// threads start asking.
void AllowList::setAudience(QList<Subnet> audience, bool any)
{
    m_audience = std::move(audience);
    m_audienceAny = any;
}

// The same rule as for a station or an operator in allows, but a question only: a "no" is neither
// counted nor reported. A text that is no address gives a null address, which lies in no network
// and is refused unless the list is empty.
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

// Decides for one peer and counts a refusal. An empty --allow list admits everyone to every door,
// so the audience list matters only once --allow is given, and it opens the audience doors alone.
bool AllowList::allows(const QHostAddress& peer, Role role)
{
    if (m_subnets.isEmpty() || inList(m_subnets, peer))
        return true;
    if (role == Role::Audience && (m_audienceAny || inList(m_audience, peer)))
        return true;
    // The role's counter goes up before the total, and reportRefusals reads the total first. A
    // report from another thread may therefore show parts that add up to more than the total, but
    // not to less.
    ++m_byRole[int(role)];
    ++m_refusals;
    reportRefusals();
    bool later = false;
    {
        std::lock_guard lock(m_reportMutex);
        // Still different when the pace held the report back. The handler runs after the lock is
        // released, because untilNextReport and reportRefusals take the same lock.
        later = m_refusals.load() != m_reported;
    }
    if (later && m_onLaterReport)
        m_onLaterReport();
    return false;
}

// How long to wait before calling reportRefusals again, for whoever schedules a report that was
// held back.
std::chrono::milliseconds AllowList::untilNextReport()
{
    std::lock_guard lock(m_reportMutex);
    return m_pace.untilDue();
}

void AllowList::reportRefusals()
{
    std::lock_guard lock(m_reportMutex);
    const quint64 count = m_refusals.load();
    // Nothing new since the last line, so a late call stays silent.
    if (count == m_reported)
        return;
    // Returning before m_reported changes keeps the new refusals outstanding. If 1 was reported
    // and 4 more come too soon, m_reported stays 1, and the next line that may be written says 5.
    if (!m_pace.due())
        return;
    m_reported = count;
    m_pace.say(QStringLiteral("tessival: %1 refused so far (stations' connections and datagrams: %2, operator "
                            "requests: %3, audience requests: %4; from addresses outside --allow%5)")
                 .arg(count)
                 .arg(m_byRole[int(Role::Station)].load())
                 .arg(m_byRole[int(Role::Operator)].load())
                 .arg(m_byRole[int(Role::Audience)].load())
                 .arg(m_audience.isEmpty() && !m_audienceAny ? QString() : QStringLiteral(" and --audience")));
}

} // namespace shell
