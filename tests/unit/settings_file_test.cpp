#include "shell/Options.h"
#include "shell/SettingsFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using shell::Options;
using shell::parseOptions;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void putBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

shell::DisplayState sampleState()
{
    shell::DisplayState state;
    state.look.CaptionFontName = QStringLiteral("DejaVu Sans");
    state.look.CaptionFontSize = 30;
    state.look.CaptionLines = 4;
    state.look.CaptionTextColor = engine::rgbColour(255, 255, 0);
    state.look.CaptionBackColor = engine::rgbColour(0, 0, 128);
    state.look.OutlineWidth = 2;
    state.look.OutlineColor = engine::rgbColour(0, 0, 0);
    state.look.Shadow = true;
    state.mode = shell::DisplayMode::FullScreenBottom;
    state.windowPosition = QPoint(40, 300);
    state.fillBackground = true;
    state.liveLine = true;
    state.clearAfter = 20;
    return state;
}

// A command line's options with the sample settings file filling in the rest; GIVEN
// gets the settings the command line gave, before the file was read.
Options overSampleFile(const QStringList& arguments, QStringList* given)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QString why;
    EXPECT_TRUE(shell::writeSettingsFile(path, shell::settingsObject(sampleState()), &why)) << qPrintable(why);
    Options options;
    EXPECT_TRUE(parseOptions(arguments, &options, &why)) << qPrintable(why);
    *given = shell::givenKeys(options);
    shell::mergeSettings(&options, shell::readSettingsFile(path));
    return options;
}

} // namespace

// The text look and clearing options, and their refusals.
TEST(SettingsOptions, ValuesAndRefusals)
{
    Options options;
    QString error;
    ASSERT_TRUE(parseOptions(
        {"--outline", "3", "--outline-colour=#102030", "--shadow", "--clear-after", "45", "--settings", "/tmp/x.json"},
        &options, &error))
        << qPrintable(error);
    EXPECT_EQ(options.venue.outline, 3);
    EXPECT_EQ(options.venue.outlineColour, engine::rgbColour(0x10, 0x20, 0x30));
    EXPECT_EQ(options.venue.shadow, true);
    EXPECT_EQ(options.venue.clearAfter, 45);
    EXPECT_EQ(options.settingsFile, QStringLiteral("/tmp/x.json"));

    Options none;
    ASSERT_TRUE(parseOptions({}, &none, &error));
    EXPECT_FALSE(none.venue.outline || none.venue.outlineColour || none.venue.clearAfter || none.venue.shadow);
    EXPECT_TRUE(none.settingsFile.isEmpty());

    // clang-format off
    const QStringList bad[] = {
        {"--outline", "9"}, {"--outline", "-1"}, {"--outline", "thick"}, {"--outline-colour", "grey"},
        {"--clear-after", "86401"}, {"--clear-after", "1.5"}, {"--shadow=yes"}, {"--settings", ""}, {"--settings"},
    };
    // clang-format on
    for (const QStringList& args : bad) {
        Options refused;
        QString message;
        EXPECT_FALSE(parseOptions(args, &refused, &message)) << qPrintable(args.join(' '));
        EXPECT_TRUE(message.startsWith(args[0].section(u'=', 0, 0))) << qPrintable(message);
    }
}

// What is written is read back as the same options; the file holds one JSON object.
TEST(SettingsFile, WrittenSettingsReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("folder/made/settings.json"));
    const QJsonObject written = shell::settingsObject(sampleState());
    QString why;
    ASSERT_TRUE(shell::writeSettingsFile(path, written, &why)) << qPrintable(why);
    const shell::SettingsRead read = shell::readSettingsFile(path);
    ASSERT_TRUE(read.exists);
    ASSERT_FALSE(read.unreadable) << qPrintable(*read.unreadable);
    EXPECT_TRUE(read.problems.isEmpty()) << qPrintable(read.problems.join('\n'));
    EXPECT_EQ(read.stored, written);
    const shell::VenueSettings& venue = read.values.venue;
    EXPECT_EQ(venue.fontName, QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(venue.fontSize, 30);
    EXPECT_EQ(venue.lines, 4);
    EXPECT_EQ(venue.textColour, engine::rgbColour(255, 255, 0));
    EXPECT_EQ(venue.backColour, engine::rgbColour(0, 0, 128));
    EXPECT_EQ(venue.mode, shell::DisplayMode::FullScreenBottom);
    EXPECT_EQ(venue.fillBackground, true);
    EXPECT_EQ(venue.outline, 2);
    EXPECT_EQ(venue.outlineColour, engine::rgbColour(0, 0, 0));
    EXPECT_EQ(venue.shadow, true);
    EXPECT_EQ(venue.clearAfter, 20);
    EXPECT_EQ(read.values.liveLine, true);
    EXPECT_EQ(read.windowPosition, QPoint(40, 300));
    // Nothing is left beside it.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("folder/made"))).entryList(QDir::Files).size(), 1);

    const shell::SettingsRead missing = shell::readSettingsFile(dir.filePath(QStringLiteral("none.json")));
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.unreadable);
}

// A file cut off anywhere (a write torn by a power cut on a file system that does
// not order it) is reported and nothing of it is used.
TEST(SettingsFile, TornFileIsReportedAndIgnored)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QByteArray whole = QJsonDocument(shell::settingsObject(sampleState())).toJson();
    const int closing = int(whole.lastIndexOf('}'));
    QRandomGenerator random(20261214);
    QList<int> cuts = {0, 1, closing};
    for (int i = 0; i < 40; ++i)
        cuts << random.bounded(closing);
    for (const int cut : cuts) {
        putBytes(path, whole.left(cut));
        const shell::SettingsRead read = shell::readSettingsFile(path);
        EXPECT_TRUE(read.exists);
        ASSERT_TRUE(read.unreadable) << "cut at " << cut;
        EXPECT_TRUE(read.stored.isEmpty());
        EXPECT_FALSE(read.values.venue.lines || read.values.venue.mode || read.values.venue.textColour);
        EXPECT_FALSE(read.windowPosition);
    }
    // Not an object, or not JSON at all.
    for (const QByteArray& other : {QByteArray("[1, 2]"), QByteArray("lines=4\n"), QByteArray("\xff\xfe{}")}) {
        putBytes(path, other);
        EXPECT_TRUE(shell::readSettingsFile(path).unreadable) << other.constData();
    }
}

// Values that the options would refuse are named and left out; the rest are used.
TEST(SettingsFile, BadValuesAreLeftOut)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    putBytes(path, R"({"lines": 40, "size": 20, "text-colour": "mauve", "mode": "letterbox", "shadow": "yes",
                      "outline": 2.5, "window-left": 10, "font": ["x"], "clear-after": 30, "unknown": 1})");
    const shell::SettingsRead read = shell::readSettingsFile(path);
    ASSERT_FALSE(read.unreadable);
    EXPECT_EQ(read.problems.size(), 6) << qPrintable(read.problems.join('\n'));
    EXPECT_FALSE(read.values.venue.lines);
    EXPECT_EQ(read.values.venue.fontSize, 20);
    EXPECT_FALSE(read.values.venue.textColour);
    EXPECT_EQ(read.values.venue.mode, shell::DisplayMode::Letterbox);
    EXPECT_FALSE(read.values.venue.shadow);
    EXPECT_FALSE(read.values.venue.outline);
    EXPECT_FALSE(read.windowPosition);
    EXPECT_EQ(read.values.venue.clearAfter, 30);
}

// The command line wins for the run; the file fills in the rest.
TEST(SettingsFile, CommandLineWins)
{
    QStringList given;
    const Options options = overSampleFile({"--lines", "6", "--text-colour", "white", "--outline", "0"}, &given);
    EXPECT_EQ(given, QStringList({"lines", "text-colour", "outline"}));
    EXPECT_EQ(options.venue.lines, 6);
    EXPECT_EQ(options.venue.textColour, engine::rgbColour(255, 255, 255));
    EXPECT_EQ(options.venue.outline, 0);
    EXPECT_EQ(options.venue.fontSize, 30);
    EXPECT_EQ(options.venue.backColour, engine::rgbColour(0, 0, 128));
    EXPECT_EQ(options.venue.mode, shell::DisplayMode::FullScreenBottom);
    EXPECT_EQ(options.venue.shadow, true);
    EXPECT_EQ(options.liveLine, true);
}

// The command line turns off for its run what the file turns on: an outline or
// clearing of 0, and the switches' --no- forms (the last of a pair counts).
TEST(SettingsFile, CommandLineTurnsOffForItsRun)
{
    QStringList given;
    const Options options = overSampleFile(
        {"--outline", "0", "--clear-after=0", "--shadow", "--no-shadow", "--no-fill-background", "--no-live-line"},
        &given);
    EXPECT_EQ(given, QStringList({"fill-background", "live-line", "outline", "shadow", "clear-after"}));
    EXPECT_EQ(options.venue.outline, 0);
    EXPECT_EQ(options.venue.clearAfter, 0);
    EXPECT_EQ(options.venue.shadow, false);
    EXPECT_EQ(options.venue.fillBackground, false);
    EXPECT_EQ(options.liveLine, false);
    EXPECT_EQ(options.venue.outlineColour, engine::rgbColour(0, 0, 0)) << "not given: the file's";

    // Nothing given and no file: all off.
    QTemporaryDir dir;
    Options plain;
    QString error;
    ASSERT_TRUE(parseOptions({}, &plain, &error));
    shell::mergeSettings(&plain, shell::readSettingsFile(dir.filePath(QStringLiteral("none.json"))));
    EXPECT_FALSE(plain.venue.shadow.value_or(false) || plain.venue.fillBackground.value_or(false)
        || plain.liveLine.value_or(false) || plain.venue.outline.value_or(0) || plain.venue.clearAfter.value_or(0));
}

// Outline, its colour, shadow, clearing after silence and the live line, changed
// while the display runs (by the configuration page), are saved and come back at the
// next start as the options would give them; also when the command line had given
// that setting for the changing run, and when the file had none of them.
TEST(SettingsKeeper, TextLookClearingAndLiveLineRoundTrip)
{
    struct Case {
        const char* name;
        std::function<void(shell::DisplayState&)> change;
        std::function<void(const Options&)> check;
    };
    const Case cases[] = {
        {"outline", [](shell::DisplayState& s) { s.look.OutlineWidth = 6; },
            [](const Options& o) { EXPECT_EQ(o.venue.outline, 6); }},
        {"outline-colour", [](shell::DisplayState& s) { s.look.OutlineColor = engine::rgbColour(255, 0, 0); },
            [](const Options& o) { EXPECT_EQ(o.venue.outlineColour, engine::rgbColour(255, 0, 0)); }},
        {"shadow", [](shell::DisplayState& s) { s.look.Shadow = !s.look.Shadow; },
            [](const Options& o) { EXPECT_TRUE(o.venue.shadow.has_value()); }},
        {"clear-after", [](shell::DisplayState& s) { s.clearAfter = 300; },
            [](const Options& o) { EXPECT_EQ(o.venue.clearAfter, 300); }},
        {"live-line", [](shell::DisplayState& s) { s.liveLine = !s.liveLine; },
            [](const Options& o) { EXPECT_TRUE(o.liveLine.has_value()); }},
    };
    for (const bool givenOnCommandLine : {false, true}) {
        for (const bool emptyFile : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + (givenOnCommandLine ? ", given on the command line" : "")
                    + (emptyFile ? ", no file before" : ""));
                QTemporaryDir dir;
                const QString path = dir.filePath(QStringLiteral("settings.json"));
                shell::DisplayState run = sampleState();
                if (!emptyFile) {
                    QString why;
                    ASSERT_TRUE(shell::writeSettingsFile(path, shell::settingsObject(run), &why)) << qPrintable(why);
                }
                const QStringList commandLine = givenOnCommandLine ? QStringList{QLatin1String(c.name)} : QStringList{};
                shell::SettingsKeeper keeper(path, shell::readSettingsFile(path).stored, commandLine);
                keeper.start(shell::settingsObject(run));
                c.change(run);
                ASSERT_TRUE(keeper.update(shell::settingsObject(run)));

                // The next start, with nothing on the command line.
                const shell::SettingsRead read = shell::readSettingsFile(path);
                ASSERT_FALSE(read.unreadable);
                EXPECT_TRUE(read.problems.isEmpty()) << qPrintable(read.problems.join('\n'));
                Options next;
                shell::mergeSettings(&next, read);
                c.check(next);
                EXPECT_EQ(next.venue.shadow, run.look.Shadow);
                EXPECT_EQ(next.liveLine, run.liveLine);
                EXPECT_EQ(read.stored, shell::settingsObject(run)) << "the whole state";
            }
        }
    }
}

// Nothing is written until a setting changes; then the whole state is. A value the
// command line gave stays out of the file until the operator changes that setting.
TEST(SettingsKeeper, WritesChangesOnlyAndKeepsTheFilesValuesForCommandLineKeys)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QJsonObject fileState = shell::settingsObject(sampleState());
    QString why;
    ASSERT_TRUE(shell::writeSettingsFile(path, fileState, &why)) << qPrintable(why);

    // This run: --lines 6 on the command line.
    shell::DisplayState run = sampleState();
    run.look.CaptionLines = 6;
    shell::SettingsKeeper keeper(path, shell::readSettingsFile(path).stored, {QStringLiteral("lines")});
    EXPECT_FALSE(keeper.update(shell::settingsObject(run))) << "written before the start";
    keeper.start(shell::settingsObject(run));
    EXPECT_FALSE(keeper.update(shell::settingsObject(run)));
    EXPECT_EQ(keeper.writes(), 0);

    // A colour changes: written, with the file's own line count.
    run.look.CaptionTextColor = engine::rgbColour(0, 255, 0);
    EXPECT_TRUE(keeper.update(shell::settingsObject(run)));
    QJsonObject onDisk = shell::readSettingsFile(path).stored;
    EXPECT_EQ(onDisk.value(QStringLiteral("text-colour")).toString(), QStringLiteral("#00FF00"));
    EXPECT_EQ(onDisk.value(QStringLiteral("lines")).toInt(), 4);

    // The line count changes too: now it is the operator's.
    run.look.CaptionLines = 3;
    EXPECT_TRUE(keeper.update(shell::settingsObject(run)));
    EXPECT_EQ(shell::readSettingsFile(path).stored.value(QStringLiteral("lines")).toInt(), 3);

    // A mode that places the window keeps the place the window had.
    run.windowPosition.reset();
    run.mode = shell::DisplayMode::FullDesktop;
    EXPECT_TRUE(keeper.update(shell::settingsObject(run)));
    onDisk = shell::readSettingsFile(path).stored;
    EXPECT_EQ(onDisk.value(QStringLiteral("window-left")).toInt(), 40);
    EXPECT_EQ(onDisk.value(QStringLiteral("mode")).toString(), QStringLiteral("full-desktop"));
    EXPECT_EQ(keeper.writes(), 3);
}

// An unreadable file stays as it is until a setting changes; then it is replaced.
TEST(SettingsKeeper, UnreadableFileIsReplacedOnlyByAChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QByteArray torn = R"({"lines": 4, "text-col)";
    putBytes(path, torn);
    const shell::SettingsRead read = shell::readSettingsFile(path);
    ASSERT_TRUE(read.unreadable);
    shell::DisplayState run = sampleState();
    shell::SettingsKeeper keeper(path, read.stored, {});
    keeper.start(shell::settingsObject(run));
    EXPECT_FALSE(keeper.update(shell::settingsObject(run)));
    EXPECT_EQ(fileBytes(path), torn);
    run.look.CaptionBackColor = engine::rgbColour(0, 0, 0);
    EXPECT_TRUE(keeper.update(shell::settingsObject(run)));
    EXPECT_EQ(shell::readSettingsFile(path).stored, shell::settingsObject(run));
}

// A file that cannot be written is reported once, and the display goes on.
TEST(SettingsKeeper, WriteFailureIsReportedOnce)
{
    QTemporaryDir dir;
    putBytes(dir.filePath(QStringLiteral("plain")), "a file, not a folder");
    const QString path = dir.filePath(QStringLiteral("plain/settings.json"));
    QStringList said;
    shell::SettingsKeeper keeper(path, {}, {}, [&said](const QString& line) { said << line; });
    shell::DisplayState run = sampleState();
    keeper.start(shell::settingsObject(run));
    for (int lines = 5; lines < 8; ++lines) {
        run.look.CaptionLines = lines;
        EXPECT_FALSE(keeper.update(shell::settingsObject(run)));
    }
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains(path)) << qPrintable(said[0]);
}
