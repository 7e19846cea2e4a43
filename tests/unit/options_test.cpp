#include "engine/DisplayMessages.h"
#include "engine/DisplaySettings.h"
#include "net/HostInfo.h"
#include "shell/FontNames.h"
#include "shell/Options.h"

#include <QFile>
#include <QFontDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using shell::Options;
using shell::parseOptions;

TEST(Options, DefaultsAndValues)
{
    struct Case {
        QStringList args;
        int tcp, udp, web;
        bool headless;
    };
    const Case cases[] = {
        {{}, 1024, 1025, 8888, false},
        {{"--tcp-port", "2024", "--udp-port=2025", "--web-port", "9999"}, 2024, 2025, 9999, false},
        {{"--headless"}, 1024, 1025, 8888, true},
        {{"--web-port=1", "--tcp-port=65535"}, 65535, 1025, 1, false},
        // 0: any free port (the program then names the ports it opened).
        {{"--tcp-port", "0", "--udp-port=0", "--web-port", "0"}, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        Options options;
        QString error;
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << qPrintable(error);
        EXPECT_EQ(options.ports.tcp, c.tcp);
        EXPECT_EQ(options.ports.udp, c.udp);
        EXPECT_EQ(options.ports.web, c.web);
        EXPECT_EQ(options.headless, c.headless);
    }
}

namespace {

// The text of a file beside the sources (the tests folder is TESSIVAL_TEST_DATA).
QString sourceFile(const QString& path)
{
    QFile file(qEnvironmentVariable("TESSIVAL_TEST_DATA") + QStringLiteral("/../../") + path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The part of `text` from the line `from` up to the next line starting with `until`.
QString section(const QString& text, const QString& from, const QString& until)
{
    const qsizetype start = text.indexOf(from);
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf(until, start + from.size());
    return text.mid(start, end < 0 ? -1 : end - start);
}

// Each option name the pattern's first group finds, sorted, once each.
QStringList namesIn(const QString& text, const QString& pattern)
{
    QStringList names;
    QRegularExpressionMatchIterator match = QRegularExpression(pattern).globalMatch(text);
    while (match.hasNext())
        names << match.next().captured(1);
    names.sort();
    names.removeDuplicates();
    return names;
}

} // namespace

// The options' rows are the one list of start-up options: --help, the man page
// (its synopsis and its OPTIONS items) and the README's synopsis name exactly them.
TEST(Options, EveryPlaceThatListsTheOptionsNamesExactlyTheRows)
{
    QStringList rows = shell::optionNames();
    ASSERT_FALSE(rows.isEmpty());
    rows.sort();
    EXPECT_EQ(rows.size(), QSet<QString>(rows.begin(), rows.end()).size()) << "a name in two rows";

    // The man page with its escaped hyphens read as hyphens.
    const QString manPage
        = sourceFile(QStringLiteral("packaging/tessival.1")).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    const QString readme = sourceFile(QStringLiteral("README.md"));
    ASSERT_FALSE(manPage.isEmpty());
    ASSERT_FALSE(readme.isEmpty());
    const struct {
        const char* place;
        QString text;
        QString pattern;
    } places[] = {
        {"--help", shell::usageText(), QStringLiteral("(?m)^  (--[a-z][a-z0-9-]*)")},
        {"the man page's synopsis", section(manPage, QStringLiteral(".SH SYNOPSIS"), QStringLiteral("\n.SH ")),
            QStringLiteral("(--[a-z][a-z0-9-]*)")},
        // The option each .TP or .TQ item starts with.
        {"the man page's options", section(manPage, QStringLiteral(".SH OPTIONS"), QStringLiteral("\n.SH ")),
            QStringLiteral("(?m)^\\.T[PQ]\\n\\.[BIR]+ (--[a-z][a-z0-9-]*)")},
        // The synopsis: the first code block under the heading.
        {"the README's synopsis",
            section(section(readme, QStringLiteral("\n## Options\n"), QStringLiteral("\n## ")),
                QStringLiteral("tessival ["), QStringLiteral("```")),
            QStringLiteral("(--[a-z][a-z0-9-]*)")},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.place);
        EXPECT_EQ(namesIn(place.text, place.pattern), rows);
    }
}

// Each row parses as --help shows it: a name with a value name needs a value,
// and a switch takes none (and is no value the settings file may hold).
TEST(Options, EachRowParsesAsTheUsageShowsIt)
{
    const QString usage = shell::usageText();
    for (const QString& name : shell::optionNames()) {
        SCOPED_TRACE(name.toStdString());
        const QRegularExpressionMatch line
            = QRegularExpression(QStringLiteral("(?m)^  %1( [^ ]+)?( |$)").arg(QRegularExpression::escape(name)))
                  .match(usage);
        ASSERT_TRUE(line.hasMatch());
        const bool takesValue = !line.captured(1).isEmpty();
        Options options;
        QString error;
        if (takesValue) {
            EXPECT_FALSE(parseOptions({name}, &options, &error));
            EXPECT_EQ(error, name + QStringLiteral(" needs a value"));
        } else {
            EXPECT_TRUE(parseOptions({name}, &options, &error)) << qPrintable(error);
            EXPECT_FALSE(parseOptions({name + QStringLiteral("=1")}, &options, &error));
            EXPECT_EQ(error, name + QStringLiteral(" takes no value"));
            EXPECT_FALSE(shell::applyOptionValue(name, QStringLiteral("1"), &options, &error));
            EXPECT_EQ(error, QStringLiteral("unknown option '%1'").arg(name));
        }
    }
}

TEST(Options, PortsFile)
{
    Options options;
    QString error;
    EXPECT_TRUE(options.portsFile.isEmpty());
    ASSERT_TRUE(parseOptions({"--ports-file", "/run/tessival/ports"}, &options, &error)) << qPrintable(error);
    EXPECT_EQ(options.portsFile, QStringLiteral("/run/tessival/ports"));
}

TEST(Options, WebHostNamesRepeat)
{
    Options options;
    QString error;
    ASSERT_TRUE(parseOptions({"--web-host", "captions.venue.example", "--web-host=display"}, &options, &error))
        << qPrintable(error);
    EXPECT_EQ(options.webHosts, QStringList({"captions.venue.example", "display"}));
}

TEST(Options, BadValuesAreRefusedWithAMessage)
{
    // clang-format off
    const QStringList bad[] = {
        {"--tcp-port"}, {"--tcp-port", "-0"}, {"--udp-port", "65536"}, {"--web-port", "80a"},
        {"--web-port", "-1"}, {"--web-port=+80"}, {"--headless=1"}, {"--colour", "red"}, {"stray"},
        {"--web-host"}, {"--web-host", ""}, {"--web-host", "evil.example/x"}, {"--web-host=a b"},
        {"--ports-file"}, {"--ports-file", ""},
    };
    // clang-format on
    for (const QStringList& args : bad) {
        Options options;
        QString error;
        EXPECT_FALSE(parseOptions(args, &options, &error)) << qPrintable(args.join(' '));
        EXPECT_FALSE(error.isEmpty());
    }
}

// The venue's display options, one row per value that a venue may give.
TEST(Options, DisplayValues)
{
    using shell::DisplayMode;
    struct Case {
        QStringList args;
        std::optional<int> lines;
        std::optional<QString> font;
        std::optional<int> size;
        std::optional<engine::Colour> text;
        std::optional<engine::Colour> back;
        std::optional<DisplayMode> mode;
        std::optional<bool> fill; // none: not given
    };
    const Case cases[] = {
        {{}, {}, {}, {}, {}, {}, {}, {}},
        {{"--lines", "2"}, 2, {}, {}, {}, {}, {}, {}},
        {{"--lines=15"}, 15, {}, {}, {}, {}, {}, {}},
        {{"--font", "DejaVu Sans"}, {}, "DejaVu Sans", {}, {}, {}, {}, {}},
        {{"--size", "8"}, {}, {}, 8, {}, {}, {}, {}},
        {{"--size=80"}, {}, {}, 80, {}, {}, {}, {}},
        {{"--text-colour", "yellow"}, {}, {}, {}, 0x00FFFF, {}, {}, {}},
        {{"--text-colour", "clLime"}, {}, {}, {}, 0x00FF00, {}, {}, {}},
        {{"--text-colour", "WHITE"}, {}, {}, {}, 0xFFFFFF, {}, {}, {}},
        {{"--background-colour", "#000080"}, {}, {}, {}, {}, 0x800000, {}, {}},
        {{"--background-colour", "#66339a"}, {}, {}, {}, {}, 0x9A3366, {}, {}},
        {{"--background-colour", "black"}, {}, {}, {}, {}, 0, {}, {}},
        {{"--text-colour", "red", "--background-colour", "blue"}, {}, {}, {}, 0x0000FF, 0xFF0000, {}, {}},
        {{"--text-colour", "fuchsia", "--background-colour", "aqua"}, {}, {}, {}, 0xFF00FF, 0xFFFF00, {}, {}},
        {{"--mode", "full-screen-top"}, {}, {}, {}, {}, {}, DisplayMode::FullScreenTop, {}},
        {{"--mode", "full-screen-middle"}, {}, {}, {}, {}, {}, DisplayMode::FullScreenMiddle, {}},
        {{"--mode", "full-screen-bottom"}, {}, {}, {}, {}, {}, DisplayMode::FullScreenBottom, {}},
        {{"--mode=letterbox"}, {}, {}, {}, {}, {}, DisplayMode::Letterbox, {}},
        {{"--mode", "full-desktop"}, {}, {}, {}, {}, {}, DisplayMode::FullDesktop, {}},
        {{"--fill-background"}, {}, {}, {}, {}, {}, {}, true},
        {{"--no-fill-background"}, {}, {}, {}, {}, {}, {}, false},
        {{"--fill-background", "--no-fill-background"}, {}, {}, {}, {}, {}, {}, false},
        {{"--mode", "letterbox", "--font", "DejaVu Sans", "--size", "40", "--lines", "4", "--text-colour", "yellow",
             "--background-colour", "#000080"},
            4, "DejaVu Sans", 40, 0x00FFFF, 0x800000, DisplayMode::Letterbox, {}},
    };
    for (const Case& c : cases) {
        Options options;
        QString error;
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << qPrintable(c.args.join(' ') + ": " + error);
        const shell::VenueSettings& venue = options.venue;
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(venue.lines, c.lines);
        EXPECT_EQ(venue.fontName, c.font);
        EXPECT_EQ(venue.fontSize, c.size);
        EXPECT_EQ(venue.textColour, c.text);
        EXPECT_EQ(venue.backColour, c.back);
        EXPECT_EQ(venue.mode, c.mode);
        EXPECT_EQ(venue.fillBackground, c.fill);
    }
}

TEST(Options, NetworkValues)
{
    Options options;
    QString error;
    ASSERT_TRUE(parseOptions(
        {"--allow", "192.168.10.0/24", "--allow=fd00::/8", "--allow", "127.0.0.2/32", "--listen", "127.0.0.1"},
        &options, &error))
        << qPrintable(error);
    ASSERT_EQ(options.allow.size(), 3);
    EXPECT_EQ(options.allow[0], QHostAddress::parseSubnet("192.168.10.0/24"));
    EXPECT_EQ(options.allow[1], QHostAddress::parseSubnet("fd00::/8"));
    EXPECT_EQ(options.allow[2].second, 32);
    EXPECT_EQ(options.ports.address, QHostAddress(QHostAddress::LocalHost));

    Options defaults;
    ASSERT_TRUE(parseOptions({}, &defaults, &error));
    EXPECT_TRUE(defaults.allow.isEmpty());
    EXPECT_EQ(defaults.ports.address, QHostAddress(QHostAddress::AnyIPv4));

    Options ipv6;
    ASSERT_TRUE(parseOptions({"--listen", "::1"}, &ipv6, &error));
    EXPECT_EQ(ipv6.ports.address, QHostAddress(QHostAddress::LocalHostIPv6));
}

// Each bad value is refused with a message naming the option and what it takes.
TEST(Options, BadDisplayAndNetworkValuesNameTheOptionAndTheValuesItTakes)
{
    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{"--lines"}, "--lines needs a value"},
        {{"--lines", "1"}, "--lines: '1' is not a line count (2 to 15)"},
        {{"--lines", "16"}, "--lines: '16' is not a line count (2 to 15)"},
        {{"--lines", "four"}, "--lines: 'four' is not a line count (2 to 15)"},
        {{"--lines=+4"}, "--lines: '+4' is not a line count (2 to 15)"},
        {{"--size", "7"}, "--size: '7' is not a font size in points (8 to 80)"},
        {{"--size", "81"}, "--size: '81' is not a font size in points (8 to 80)"},
        {{"--size", "40pt"}, "--size: '40pt' is not a font size in points (8 to 80)"},
        {{"--font", ""}, "--font: '' is not a font family name"},
        {{"--text-colour", "green"},
            "--text-colour: 'green' is not a colour (black, red, lime, yellow, blue, fuchsia, aqua, white or #RRGGBB)"},
        {{"--text-colour", "#FFF"}, "--text-colour: '#FFF' is not a colour ("},
        {{"--background-colour", "#00008G"}, "--background-colour: '#00008G' is not a colour ("},
        {{"--background-colour", "navy"}, "--background-colour: 'navy' is not a colour ("},
        {{"--mode", "fullscreen"},
            "--mode: 'fullscreen' is not a display mode (full-screen-top, full-screen-middle, full-screen-bottom, "
            "letterbox or full-desktop)"},
        {{"--mode", "Letterbox"}, "--mode: 'Letterbox' is not a display mode ("},
        {{"--mode"}, "--mode needs a value"},
        {{"--fill-background=yes"}, "--fill-background takes no value"},
        {{"--allow", "192.168.1.0"}, "--allow: '192.168.1.0' is not a network (ADDRESS/PREFIX"},
        {{"--allow", "192.168.1.0/33"}, "--allow: '192.168.1.0/33' is not a network (ADDRESS/PREFIX"},
        {{"--allow", "stage/24"}, "--allow: 'stage/24' is not a network (ADDRESS/PREFIX"},
        {{"--allow"}, "--allow needs a value"},
        {{"--listen", "localhost"}, "--listen: 'localhost' is not an IP address of this machine"},
        {{"--listen", "300.1.1.1"}, "--listen: '300.1.1.1' is not an IP address of this machine"},
        {{"--transcript"}, "--transcript needs a value"},
        {{"--transcript="}, "--transcript: '' is not a file name"},
        {{"--publish", "127.0.0.1/captions/publish"}, "--publish: '127.0.0.1/captions/publish' is not an http://"},
        {{"--publish", "ftp://host/pub"}, "--publish: 'ftp://host/pub' is not an http://"},
        {{"--publish", "http:///pub"}, "--publish: 'http:///pub' is not an http://"},
        {{"--publish", "http://user:pw@host/pub"}, "--publish: 'http://user:pw@host/pub' is not an http://"},
        {{"--publish"}, "--publish needs a value"},
        {{"--event", "  "}, "--event: '  ' is not an event name (1 to 80 printable characters)"},
        {{"--event", "two\nlines"}, "--event: 'two\nlines' is not an event name"},
        {{"--event", QString(81, u'x')},
            "--event: 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' is not an "
            "event name"},
        {{"--audience-link=yes"}, "--audience-link takes no value"},
    };
    for (const Case& c : cases) {
        Options options;
        QString error;
        EXPECT_FALSE(parseOptions(c.args, &options, &error)) << qPrintable(c.args.join(' '));
        EXPECT_TRUE(error.startsWith(QLatin1String(c.message)))
            << qPrintable(c.args.join(' ')) << " said: " << qPrintable(error);
    }
}

TEST(Options, CaptionTextValues)
{
    Options none;
    QString error;
    ASSERT_TRUE(parseOptions({}, &none, &error));
    EXPECT_TRUE(none.transcript.isEmpty());
    EXPECT_TRUE(none.publish.isEmpty());
    EXPECT_TRUE(none.event.isEmpty());
    EXPECT_FALSE(none.audienceLink);

    Options options;
    ASSERT_TRUE(parseOptions(
        {"--transcript", "/var/log/talk one.txt", "--publish=https://relay.example:8443/captions/publish?id=hall"},
        &options, &error))
        << qPrintable(error);
    EXPECT_EQ(options.transcript, QStringLiteral("/var/log/talk one.txt"));
    EXPECT_EQ(options.publish, QUrl(QStringLiteral("https://relay.example:8443/captions/publish?id=hall")));

    Options audience;
    ASSERT_TRUE(parseOptions({"--event", " Keynote: Day 1 ", "--audience-link"}, &audience, &error))
        << qPrintable(error);
    EXPECT_EQ(audience.event, QStringLiteral("Keynote: Day 1"));
    EXPECT_TRUE(audience.audienceLink);
}

TEST(Options, FontMustBeAnInstalledFamily)
{
    const QStringList families = {"Arial", "DejaVu Sans", "DejaVu Sans Mono", "Liberation Serif"};
    const shell::FontResolver nothing = [](const QString&) { return std::nullopt; };
    shell::VenueSettings venue;
    QString error;
    QString note;
    EXPECT_TRUE(shell::checkFontName(&venue, families, nothing, &error, &note)) << "no --font, nothing to check";

    venue.fontName = QStringLiteral("dejavu sans");
    ASSERT_TRUE(shell::checkFontName(&venue, families, nothing, &error, &note));
    EXPECT_EQ(venue.fontName, QStringLiteral("DejaVu Sans")) << "the family's own spelling is kept";
    EXPECT_TRUE(note.isEmpty());

    venue.fontName = QStringLiteral("DejaVu");
    EXPECT_FALSE(shell::checkFontName(&venue, families, nothing, &error, &note));
    EXPECT_EQ(error,
        QStringLiteral("--font: 'DejaVu' is not an installed font family nor a name fontconfig puts one in place of "
                       "(see 'fc-list : family' and 'fc-match NAME')"));
}

// What fontconfig itself answers for a name, from the command line.
QString fcMatchFamily(const QString& name)
{
    QProcess fcMatch;
    fcMatch.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{family[0]}"), name});
    fcMatch.waitForFinished(10000);
    return QString::fromUtf8(fcMatch.readAllStandardOutput()).trimmed();
}

TEST(Options, FontNamesFontconfigResolvesAreTaken)
{
    // The families Qt lists are those installed; the names below are not among them.
    const QStringList installed = QFontDatabase::families();
    const QString fallback = fcMatchFamily(QStringLiteral("No Such Face 42"));
    struct Case {
        const char* name;
        bool taken;
    };
    const Case cases[] = {
        {"Arial", true},           // metric twin: Liberation Sans (fonts-liberation)
        {"Helvetica", true},       // metric twin of Arial's kind
        {"Times New Roman", true}, // Liberation Serif
        {"Courier New", true},     // Liberation Mono
        {"sans-serif", true},      // a generic name stands for a face
        {"monospace", true},
        {"No Such Face 42", false}, // only fontconfig's last resort would draw it
        {"Verdana Nonexistent", false},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        if (installed.contains(name, Qt::CaseInsensitive))
            continue; // taken as an installed family, without fontconfig's help
        shell::VenueSettings venue;
        venue.fontName = name;
        QString error;
        QString note;
        const bool taken = shell::checkFontName(&venue, installed, shell::fontconfigFamily, &error, &note);
        EXPECT_EQ(taken, c.taken) << c.name << ": " << qPrintable(error);
        if (!taken)
            continue;
        const QString drawn = fcMatchFamily(name);
        EXPECT_EQ(venue.fontName, name) << "the name is kept, as the default Arial is";
        EXPECT_EQ(note, QStringLiteral("--font: '%1' is drawn with the installed face '%2'").arg(name, drawn));
        // Qt names a family several foundries make with the foundry too: "Name [Foundry]".
        EXPECT_TRUE(std::any_of(installed.begin(), installed.end(),
            [&](const QString& family) { return family == drawn || family.startsWith(drawn + QStringLiteral(" [")); }))
            << c.name << " drawn with " << qPrintable(drawn);
        if (name != QLatin1String("sans-serif") && name != QLatin1String("monospace"))
            EXPECT_NE(drawn, fallback) << c.name << " is no more than the last resort";
    }
}

namespace {

// Records what the options ask of the caption window, in order.
class RecordingDisplay : public engine::DisplayControl {
public:
    void requestLayout(engine::DisplayMode mode) override
    {
        calls << QStringLiteral("layout ") + engine::modeName(mode);
    }
    void setBackgroundWindow(engine::Colour colour, bool shown) override
    {
        calls << QStringLiteral("background %1 %2").arg(colour, 6, 16, QLatin1Char('0')).arg(shown);
    }
    QStringList calls;
};

} // namespace

// The order in which the options act makes every venue's combination reachable:
// the layout comes last and reads what was stored before it.
TEST(Options, VenueSettingsActLikeThePageThenSwitchTheMode)
{
    struct Case {
        const char* name;
        QStringList args;
        QString font;
        int size, lines;
        engine::Colour text, back;
        QStringList calls;
    };
    // The start-up state they act on: "Arial" at 70 points, 3 lines, white on black.
    const Case cases[] = {
        {"nothing given: nothing changes", {}, "Arial", 70, 3, 0xFFFFFF, 0, {}},
        {"colours alone are stored, as a palette click stores them", {"--text-colour", "yellow"}, "Arial", 70, 3,
            0x00FFFF, 0, {}},
        {"letterbox in the venue's face, size and colours",
            {"--mode", "letterbox", "--font", "DejaVu Sans", "--size", "40", "--lines", "4", "--text-colour", "yellow",
                "--background-colour", "#000080"},
            "DejaVu Sans", 40, 4, 0x00FFFF, 0x800000, {"layout letterbox"}},
        {"letterbox alone takes the page's Arial 26", {"--mode", "letterbox"}, "Arial", 26, 3, 0xFFFFFF, 0,
            {"layout letterbox"}},
        {"lines alone lay out a letterbox, like the advanced commit", {"--lines", "5"}, "Arial", 26, 5, 0xFFFFFF, 0,
            {"layout letterbox"}},
        {"a font alone: letterbox at 26", {"--font", "DejaVu Sans"}, "DejaVu Sans", 26, 3, 0xFFFFFF, 0,
            {"layout letterbox"}},
        {"full screen at the bottom in yellow, size left to the fitting",
            {"--mode", "full-screen-bottom", "--text-colour", "yellow"}, "Arial", 70, 3, 0x00FFFF, 0,
            {"layout full-screen-bottom"}},
        {"full screen at the top in a chosen face", {"--mode", "full-screen-top", "--font", "DejaVu Sans"},
            "DejaVu Sans", 70, 3, 0xFFFFFF, 0, {"layout full-screen-top"}},
        {"full screen in the middle, 2 lines", {"--mode", "full-screen-middle", "--lines", "2"}, "Arial", 70, 2,
            0xFFFFFF, 0, {"layout full-screen-middle"}},
        {"full desktop filled with the background colour",
            {"--mode", "full-desktop", "--background-colour", "blue", "--fill-background"}, "Arial", 70, 3, 0xFFFFFF,
            0xFF0000, {"background ff0000 1", "layout full-desktop"}},
        {"background window alone, no new layout", {"--fill-background", "--background-colour", "#102030"}, "Arial", 70,
            3, 0xFFFFFF, 0x302010, {"background 302010 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        QString error;
        ASSERT_TRUE(parseOptions(c.args, &options, &error)) << qPrintable(error);
        engine::TDisplaySettings settings;
        settings.setCaptionFontName(QStringLiteral("Arial"));
        settings.setCaptionFontSize(70);
        settings.setCaptionLines(3);
        settings.setCaptionTextColor(0xFFFFFF);
        settings.setCaptionBackColor(0);
        RecordingDisplay display;
        shell::applyVenueSettings(options.venue, settings, display);
        EXPECT_EQ(settings.CaptionFontName(), c.font);
        EXPECT_EQ(settings.CaptionFontSize(), c.size);
        EXPECT_EQ(settings.CaptionLines(), c.lines);
        EXPECT_EQ(settings.CaptionTextColor(), c.text);
        EXPECT_EQ(settings.CaptionBackColor(), c.back);
        EXPECT_EQ(display.calls, c.calls);
    }
}

TEST(Options, AllowListMatchesNetworksOfBothFamilies)
{
    QStringList written;
    shell::AllowList allow({QHostAddress::parseSubnet("192.168.10.0/24"), QHostAddress::parseSubnet("fd00::/8"),
                               QHostAddress::parseSubnet("127.0.0.2/32")},
        std::chrono::steady_clock::now, [&](const QString& line) { written << line; });
    struct Case {
        const char* peer;
        bool allowed;
    };
    // clang-format off
    const Case cases[] = {
        {"192.168.10.1", true},
        {"192.168.10.255", true},
        {"192.168.11.1", false},
        {"::ffff:192.168.10.7", true}, // an IPv4 peer on a dual-stack socket
        {"fd12:3456::1", true},
        {"fe80::1", false},
        {"127.0.0.2", true},
        {"127.0.0.1", false},
        {"", false}, // no address at all
    };
    // clang-format on
    int refused = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(allow.allows(std::string(c.peer)), c.allowed) << c.peer;
        refused += c.allowed ? 0 : 1;
    }
    EXPECT_EQ(allow.refusals(), quint64(refused));

    shell::AllowList everyone({});
    EXPECT_TRUE(everyone.allows(QHostAddress("203.0.113.9")));
    EXPECT_EQ(everyone.refusals(), 0u);
}

TEST(Options, RefusalsAreReportedAtMostOnceAMinute)
{
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    QStringList written;
    shell::AllowList allow(
        {QHostAddress::parseSubnet("10.0.0.0/8")}, [&] { return now; }, [&](const QString& line) { written << line; });
    int laterReports = 0;
    allow.setLaterReportHandler([&] { ++laterReports; });
    const QHostAddress stranger("192.0.2.1");

    EXPECT_FALSE(allow.allows(stranger));
    ASSERT_EQ(written.size(), 1) << "the first refusal is reported at once";
    EXPECT_TRUE(written[0].startsWith(QLatin1String("tessival: 1 refused so far"))) << qPrintable(written[0]);
    EXPECT_EQ(laterReports, 0) << "nothing left for later";

    now += 10s;
    EXPECT_FALSE(allow.allows(stranger));
    EXPECT_FALSE(allow.allows(stranger));
    EXPECT_EQ(laterReports, 2) << "each refusal left for later asks for a report";
    EXPECT_EQ(allow.untilNextReport(), 50s);
    now += 40s;
    allow.reportRefusals();
    EXPECT_EQ(written.size(), 1) << "not within the minute";

    now += 10s;
    allow.reportRefusals();
    ASSERT_EQ(written.size(), 2);
    EXPECT_TRUE(written[1].startsWith(QLatin1String("tessival: 3 refused so far"))) << qPrintable(written[1]);

    now += 5min;
    allow.reportRefusals();
    EXPECT_EQ(written.size(), 2) << "nothing new, nothing written";
    EXPECT_TRUE(allow.allows(QHostAddress("10.1.2.3")));
    EXPECT_EQ(allow.refusals(), 3u);
}

// The start-up line and the headless note name the address the page listens on.
TEST(Options, PageAddressFollowsListen)
{
    const struct {
        const char* listen;
        const char* shown;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"192.168.10.5", "192.168.10.5"},
        {"::1", "[::1]"},
        {"fd00::5", "[fd00::5]"},
    };
    for (const auto& c : cases) {
        shell::Ports ports;
        ports.address = QHostAddress(QString::fromLatin1(c.listen));
        EXPECT_EQ(shell::pageAddress(ports), QString::fromLatin1(c.shown)) << c.listen;
    }
    EXPECT_EQ(shell::pageAddress(shell::Ports{}), net::machineAddress()) << "every interface: the machine's own";
}

TEST(Options, CaptionDestinationValues)
{
    Options options;
    QString error;
    ASSERT_TRUE(parseOptions(
        {"--meeting-captions", "https://captions.example/closedcaption?id=1&ns=a%2Bb", "--meeting-captions-lang=de-DE",
            "--stream-captions-file", "/etc/stream.url", "--obs-websocket", "ws://127.0.0.1:4455",
            "--obs-password-file", "/etc/pw", "--obs-text-source", "Live captions"},
        &options, &error))
        << qPrintable(error);
    const Options::Destinations& to = options.destinations;
    EXPECT_EQ(to.meeting.toEncoded(), "https://captions.example/closedcaption?id=1&ns=a%2Bb");
    EXPECT_EQ(to.meetingLanguage, QStringLiteral("de-DE"));
    EXPECT_EQ(to.streamFile, QStringLiteral("/etc/stream.url"));
    EXPECT_EQ(to.controlLink, QUrl(QStringLiteral("ws://127.0.0.1:4455")));
    EXPECT_EQ(to.controlLinkPasswordFile, QStringLiteral("/etc/pw"));
    EXPECT_EQ(to.controlLinkTextSource, QStringLiteral("Live captions"));
    Options none;
    ASSERT_TRUE(parseOptions({}, &none, &error));
    EXPECT_TRUE(none.destinations.meeting.isEmpty() && none.destinations.stream.isEmpty()
        && none.destinations.controlLink.isEmpty());
    EXPECT_EQ(none.destinations.meetingLanguage, QStringLiteral("en-US"));

    // A bad URL is not repeated in the message: it may hold a key.
    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{"--meeting-captions", "ftp://host/key-Secret"},
            "--meeting-captions: the value is not an http:// or https://"},
        {{"--stream-captions", "host/key-Secret"}, "--stream-captions: the value is not an http:// or https://"},
        {{"--stream-captions", "http://user:key-Secret@host/"}, "--stream-captions: the value is not an http://"},
        {{"--meeting-captions"}, "--meeting-captions needs a value"},
        {{"--meeting-captions-file="}, "--meeting-captions-file: '' is not a file name"},
        {{"--meeting-captions-lang", "english"}, "--meeting-captions-lang: 'english' is not a language tag"},
        {{"--obs-websocket", "http://127.0.0.1:4455"}, "--obs-websocket: 'http://127.0.0.1:4455' is not a ws://"},
        {{"--obs-websocket", "ws://:4455"}, "--obs-websocket: 'ws://:4455' is not a ws://"},
        {{"--obs-text-source", " "}, "--obs-text-source: ' ' is not the name of a text source"},
    };
    for (const Case& c : cases) {
        Options bad;
        EXPECT_FALSE(parseOptions(c.args, &bad, &error)) << qPrintable(c.args.join(' '));
        EXPECT_TRUE(error.startsWith(QLatin1String(c.message)))
            << qPrintable(c.args.join(' ')) << " said: " << qPrintable(error);
        EXPECT_FALSE(error.contains(QLatin1String("Secret"))) << qPrintable(error);
    }
}

TEST(Options, DestinationKeysComeFromFilesAndLeaveTheCommandLine)
{
    using shell::hideSecretArguments;
    using shell::loadDestinationFiles;
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& content) {
        QFile file(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    };
    Options options;
    QString error;
    ASSERT_TRUE(parseOptions(
        {"--meeting-captions-file", write("meeting", "https://m.example/cc?key=K1\n"), "--stream-captions-file",
            write("stream", "  http://s.example/cc?cid=K2  \r\n"), "--obs-websocket", "ws://127.0.0.1:4455",
            "--obs-password-file", write("pw", "pass word\nsecond line")},
        &options, &error));
    ASSERT_TRUE(loadDestinationFiles(&options, &error)) << qPrintable(error);
    EXPECT_EQ(options.destinations.meeting.toEncoded(), "https://m.example/cc?key=K1");
    EXPECT_EQ(options.destinations.stream.toEncoded(), "http://s.example/cc?cid=K2");
    EXPECT_EQ(options.destinations.controlLinkPassword, QStringLiteral("pass word"));

    Options both;
    ASSERT_TRUE(parseOptions({"--meeting-captions", "https://m.example/cc?key=K1", "--meeting-captions-file",
                                 write("again", "https://m.example/cc?key=K1")},
        &both, &error));
    EXPECT_FALSE(loadDestinationFiles(&both, &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("--meeting-captions and --meeting-captions-file: give one")));

    char program[] = "tessival";
    char option[] = "--meeting-captions";
    char url[] = "https://m.example/cc?key=K1";
    char joined[] = "--stream-captions=http://s.example/cc?cid=K2";
    char other[] = "--lines";
    char four[] = "4";
    char* argv[] = {program, option, url, joined, other, four};
    hideSecretArguments(6, argv);
    EXPECT_STREQ(url, "***************************");
    EXPECT_STREQ(joined, "--stream-captions=**************************");
    EXPECT_STREQ(four, "4");
}

TEST(Options, DoorOptions)
{
    Options options;
    QString error;
    ASSERT_TRUE(parseOptions({"--allow", "10.0.0.0/8", "--audience", "192.0.2.0/24", "--audience=fd00::/8",
                                 "--operator-password-file", "/etc/tessival/pw", "--tls-cert", "c.pem", "--tls-key",
                                 "k.pem"},
        &options, &error))
        << qPrintable(error);
    ASSERT_EQ(options.audience.size(), 2);
    EXPECT_EQ(options.audience[0], QHostAddress::parseSubnet("192.0.2.0/24"));
    EXPECT_FALSE(options.audienceAny);
    EXPECT_EQ(options.operatorPasswordFile, "/etc/tessival/pw");
    EXPECT_EQ(options.tlsCertificate, "c.pem");
    EXPECT_EQ(options.tlsKey, "k.pem");
    EXPECT_TRUE(options.ports.webTls);
    EXPECT_EQ(shell::startupLines(options.ports, "192.0.2.5").at(2), "Web config. address https://192.0.2.5:8888 \r");
    EXPECT_EQ(shell::startupLines(options.ports, "192.0.2.5").value(3), "Web config. asks for the operator password\r");

    Options any;
    ASSERT_TRUE(parseOptions({"--audience", "any"}, &any, &error));
    EXPECT_TRUE(any.audienceAny);
    EXPECT_TRUE(any.audience.isEmpty());
    EXPECT_FALSE(any.ports.webTls);
    EXPECT_EQ(shell::startupLines(any.ports, "192.0.2.5").at(2), "Web config. address http://192.0.2.5:8888 \r");
    EXPECT_EQ(shell::startupLines(any.ports, "192.0.2.5").size(), 3) << "no password, no line about one";

    const struct {
        QStringList args;
        const char* message;
    } bad[] = {
        {{"--audience", "everyone"}, "--audience: 'everyone' is not a network"},
        {{"--audience", "192.0.2.1"}, "--audience: '192.0.2.1' is not a network"},
        {{"--operator-password-file", ""}, "--operator-password-file: '' is not a file name"},
        {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
        {{"--tls-key", "k.pem"}, "--tls-cert and --tls-key go together"},
    };
    for (const auto& c : bad) {
        Options refused;
        QString message;
        EXPECT_FALSE(parseOptions(c.args, &refused, &message)) << qPrintable(c.args.join(' '));
        EXPECT_TRUE(message.startsWith(QLatin1String(c.message))) << qPrintable(message);
    }
}

TEST(Options, EachRoleHasItsDoorsAndItsRefusalsAreCountedByRole)
{
    using shell::Role;
    QStringList written;
    shell::AllowList doors({QHostAddress::parseSubnet("10.0.0.0/8")}, std::chrono::steady_clock::now,
        [&](const QString& line) { written << line; });
    doors.setAudience({QHostAddress::parseSubnet("192.0.2.0/24")}, false);
    const struct {
        const char* peer;
        Role role;
        bool allowed;
    } cases[] = {
        {"10.1.2.3", Role::Station, true},
        {"10.1.2.3", Role::Operator, true},
        {"10.1.2.3", Role::Audience, true},
        {"192.0.2.9", Role::Audience, true},
        {"::ffff:192.0.2.9", Role::Audience, true},
        {"192.0.2.9", Role::Operator, false},
        {"192.0.2.9", Role::Station, false},
        {"198.51.100.1", Role::Audience, false},
        {"198.51.100.1", Role::Operator, false},
        {"198.51.100.1", Role::Station, false},
        {"198.51.100.1", Role::Station, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doors.allows(std::string(c.peer), c.role), c.allowed) << c.peer << " as " << int(c.role);
    EXPECT_EQ(doors.refusals(Role::Station), 3u);
    EXPECT_EQ(doors.refusals(Role::Operator), 2u);
    EXPECT_EQ(doors.refusals(Role::Audience), 1u);
    EXPECT_EQ(doors.refusals(), 6u);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0], "tessival: 1 refused so far (stations' connections and datagrams: 0, operator requests: 1, "
                          "audience requests: 0; from addresses outside --allow and --audience)");
    EXPECT_TRUE(doors.mayOperate("10.9.9.9"));
    EXPECT_FALSE(doors.mayOperate("192.0.2.9"));
    EXPECT_EQ(doors.refusals(), 6u) << "asking whether an address may operate counts nothing";

    doors.setAudience({}, true);
    EXPECT_TRUE(doors.allows(std::string("198.51.100.1"), Role::Audience)) << "--audience any";
    EXPECT_FALSE(doors.allows(std::string("198.51.100.1"), Role::Operator));

    shell::AllowList everyone({});
    everyone.setAudience({QHostAddress::parseSubnet("192.0.2.0/24")}, false);
    EXPECT_TRUE(everyone.allows(std::string("198.51.100.1"), Role::Operator)) << "without --allow, every door";
    EXPECT_TRUE(everyone.mayOperate("198.51.100.1"));
}
