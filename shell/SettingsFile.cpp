/*
 * Reads the operator's settings from a JSON file, lays them under the command line's options and
 * writes the display's state back when it changes. Values read from the file go through the same
 * parser as the options, and mergeSettings fills only the gaps the command line left.
 * SettingsKeeper compares snapshots made by settingsObject and replaces the whole file when one
 * differs. The key names are shared by reading, givenKeys and settingsObject, so a renamed key has
 * to change in each of them.
 */
#include "shell/SettingsFile.h"

#include "engine/Report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>

#include <cmath>

namespace shell {

namespace {

// The keys that take a value as their option does, and those that are on or off.
const char* const ValueKeys[]
    = {"lines", "font", "size", "text-colour", "background-colour", "mode", "outline", "outline-colour", "clear-after"};
const char* const FlagKeys[] = {"fill-background", "live-line", "shadow"};

// A JSON value as the option's text: numbers whole, strings as they are.
std::optional<QString> optionText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        // Below 1e9 a whole number is printed as an integer, so 48 and 48.0 both give "48". Others
        // take Qt's general format: 2.5 gives "2.5" and 1e9 gives "1e+09".
        const double number = value.toDouble();
        if (std::floor(number) == number && std::abs(number) < 1e9)
            return QString::number(qint64(number));
        return QString::number(number);
    }
    // Booleans, null, arrays and objects have no option text; the caller lists such a key as a
    // problem.
    return std::nullopt;
}

} // namespace

// A missing file returns early with `exists` false and is no error. A file that cannot be opened
// or parsed sets `unreadable` and leaves the values empty. A single bad value only adds to
// `problems`, and the remaining keys are still read.
SettingsRead readSettingsFile(const QString& path)
{
    SettingsRead read;
    QFile file(path);
    if (!file.exists())
        return read;
    read.exists = true;
    if (!file.open(QIODevice::ReadOnly)) {
        read.unreadable = file.errorString();
        return read;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        read.unreadable
            = QStringLiteral("not a complete settings file (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
        return read;
    }
    if (!document.isObject()) {
        read.unreadable = QStringLiteral("not a settings file (no JSON object)");
        return read;
    }
    // The object is kept whole, including values refused below and keys not known here.
    read.stored = document.object();
    for (const char* key : ValueKeys) {
        const QJsonValue value = read.stored.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        QString error;
        const std::optional<QString> text = optionText(value);
        if (!text)
            read.problems << QStringLiteral("\"%1\" is no number or text").arg(QLatin1String(key));
        else if (!applyOptionValue(QStringLiteral("--") + QLatin1String(key), *text, &read.values, &error))
            read.problems << error.mid(2); // without the option's dashes
    }
    for (const char* key : FlagKeys) {
        const QJsonValue value = read.stored.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        // Only JSON true and false count: 1 or "true" is listed as a problem and leaves the flag
        // unset.
        if (!value.isBool()) {
            read.problems << QStringLiteral("\"%1\" is not true or false").arg(QLatin1String(key));
            continue;
        }
        const bool on = value.toBool();
        // The last branch stands for "shadow", so a key added to FlagKeys needs a branch of its
        // own or it would switch the shadow.
        if (qstrcmp(key, "fill-background") == 0)
            read.values.venue.fillBackground = on;
        else if (qstrcmp(key, "live-line") == 0)
            read.values.liveLine = on;
        else
            read.values.venue.shadow = on;
    }
    const QJsonValue left = read.stored.value(QLatin1String("window-left"));
    const QJsonValue top = read.stored.value(QLatin1String("window-top"));
    // With neither key the position stays unset without complaint; with just one of them the pair
    // is a problem, since half a position cannot place a window.
    if (!left.isUndefined() || !top.isUndefined()) {
        // Negative values pass, as -1920 does, while 10.5 is refused. The bound of 100000 keeps
        // the conversion to int in range, and a missing key is no double, so it gives nothing.
        const auto coordinate = [](const QJsonValue& value) -> std::optional<int> {
            if (!value.isDouble() || std::floor(value.toDouble()) != value.toDouble()
                || std::abs(value.toDouble()) > 100000)
                return std::nullopt;
            return int(value.toDouble());
        };
        const std::optional<int> x = coordinate(left);
        const std::optional<int> y = coordinate(top);
        if (x && y)
            read.windowPosition = QPoint(*x, *y);
        else
            read.problems << QStringLiteral("\"window-left\" and \"window-top\" are not both whole numbers of pixels");
    }
    return read;
}

// Has to see the options before mergeSettings fills them: afterwards a value from the file looks
// the same as one given on the command line, and the keeper would hold it back as such.
QStringList givenKeys(const Options& commandLine)
{
    const VenueSettings& venue = commandLine.venue;
    QStringList keys;
    const auto given = [&keys](bool present, const char* key) {
        if (present)
            keys << QLatin1String(key);
    };
    given(venue.lines.has_value(), "lines");
    given(venue.fontName.has_value(), "font");
    given(venue.fontSize.has_value(), "size");
    given(venue.textColour.has_value(), "text-colour");
    given(venue.backColour.has_value(), "background-colour");
    given(venue.mode.has_value(), "mode");
    given(venue.fillBackground.has_value(), "fill-background");
    given(commandLine.liveLine.has_value(), "live-line");
    given(venue.outline.has_value(), "outline");
    given(venue.outlineColour.has_value(), "outline-colour");
    given(venue.shadow.has_value(), "shadow");
    given(venue.clearAfter.has_value(), "clear-after");
    return keys;
}

// An option already set is left alone, so with 2 lines on the command line and 4 in the file the
// result is 2. The window position is not among the options; it stays in `file` for the caller.
void mergeSettings(Options* commandLine, const SettingsRead& file)
{
    VenueSettings& venue = commandLine->venue;
    const VenueSettings& stored = file.values.venue;
    const auto fill = [](auto& mine, const auto& theirs) {
        if (!mine)
            mine = theirs;
    };
    fill(venue.lines, stored.lines);
    fill(venue.fontName, stored.fontName);
    fill(venue.fontSize, stored.fontSize);
    fill(venue.textColour, stored.textColour);
    fill(venue.backColour, stored.backColour);
    fill(venue.mode, stored.mode);
    fill(venue.outline, stored.outline);
    fill(venue.outlineColour, stored.outlineColour);
    fill(venue.clearAfter, stored.clearAfter);
    fill(venue.fillBackground, stored.fillBackground);
    fill(venue.shadow, stored.shadow);
    fill(commandLine->liveLine, file.values.liveLine);
}

// The mode and the window position are left out when unset. For the position, toStore relies on
// that absence to carry over the one last recorded.
QJsonObject settingsObject(const DisplayState& state)
{
    QJsonObject object;
    object.insert(QStringLiteral("font"), state.look.CaptionFontName);
    object.insert(QStringLiteral("size"), state.look.CaptionFontSize);
    object.insert(QStringLiteral("lines"), state.look.CaptionLines);
    object.insert(QStringLiteral("text-colour"), colourName(state.look.CaptionTextColor));
    object.insert(QStringLiteral("background-colour"), colourName(state.look.CaptionBackColor));
    if (state.mode)
        object.insert(QStringLiteral("mode"), modeName(*state.mode));
    if (state.windowPosition) {
        object.insert(QStringLiteral("window-left"), state.windowPosition->x());
        object.insert(QStringLiteral("window-top"), state.windowPosition->y());
    }
    object.insert(QStringLiteral("fill-background"), state.fillBackground);
    object.insert(QStringLiteral("live-line"), state.liveLine);
    object.insert(QStringLiteral("outline"), state.look.OutlineWidth);
    object.insert(QStringLiteral("outline-colour"), colourName(state.look.OutlineColor));
    object.insert(QStringLiteral("shadow"), state.look.Shadow);
    object.insert(QStringLiteral("clear-after"), state.clearAfter);
    return object;
}

bool writeSettingsFile(const QString& path, const QJsonObject& settings, QString* error)
{
    const QFileInfo info(path);
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot make the folder '%1'").arg(info.absolutePath());
        return false;
    }
    // QSaveFile writes a new file beside the old one, and commit() flushes it to the
    // disk before renaming it over the old one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = QJsonDocument(settings).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size()) {
        // After a short write the new file is dropped, so the old settings stay in place.
        file.cancelWriting();
        *error = file.errorString();
        return false;
    }
    // Failures while flushing or renaming show up only here, so success cannot be claimed before
    // commit returns true.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

SettingsKeeper::SettingsKeeper(QString path, QJsonObject stored, QStringList commandLineKeys, Writer writer)
    : m_path(std::move(path))
    , m_stored(std::move(stored))
    , m_commandLineKeys(std::move(commandLineKeys))
    , m_writer(std::move(writer))
{
    if (!m_writer)
        m_writer = [](const QString& line) { engine::report(line); };
}

// Turns the display's state into what the file should hold. Say the file has "lines" 4 and the
// command line gave 2: while the display shows 2, 4 is stored; once the operator picks 3, 3 is
// stored; going back to 2 stores 4 again.
QJsonObject SettingsKeeper::toStore(const QJsonObject& current) const
{
    QJsonObject out = current;
    // A value the command line gave for this run only: the file keeps its own
    // until the operator changes that setting.
    for (const QString& key : m_commandLineKeys) {
        if (current.value(key) != m_startState.value(key))
            continue;
        // A key the file never had is removed, so that a value given for one run does not slip
        // into the file.
        if (m_stored.contains(key))
            out.insert(key, m_stored.value(key));
        else
            out.remove(key);
    }
    // The window's place is kept while a mode places the window.
    for (const char* key : {"window-left", "window-top"}) {
        const QString name = QLatin1String(key);
        if (!out.contains(name) && m_written.contains(name))
            out.insert(name, m_written.value(name));
    }
    return out;
}

void SettingsKeeper::start(const QJsonObject& current)
{
    m_startState = current;
    // toStore looks in m_written for the window's place, so the file's own content has to be there
    // before the call. Its result then becomes the baseline, and an update with an unchanged state
    // writes nothing.
    m_written = m_stored;
    m_written = toStore(current);
    m_started = true;
}

bool SettingsKeeper::update(const QJsonObject& current)
{
    // Before start there is no baseline to compare with, and writing could replace the file with a
    // half-prepared state.
    if (!m_started)
        return false;
    const QJsonObject out = toStore(current);
    if (out == m_written)
        return false;
    // Recorded before the write, so after a failure the same state is not tried again at every
    // call; the next differing state is.
    m_written = out;
    if (QString why; !writeSettingsFile(m_path, out, &why)) {
        // A run of failures is reported once; a successful write clears the flag, so a later
        // failure is reported anew.
        if (!m_failureReported)
            m_writer(QStringLiteral("tessival: --settings: cannot write '%1': %2; the settings are not saved")
                         .arg(m_path, why));
        m_failureReported = true;
        return false;
    }
    m_failureReported = false;
    ++m_writes;
    return true;
}

} // namespace shell
