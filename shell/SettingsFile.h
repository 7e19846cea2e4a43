#pragma once

#include "engine/DisplaySettings.h"
#include "shell/Options.h"

#include <QJsonObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

namespace shell {

// The operator's settings in a file of their own: a JSON object whose keys are the
// start-up options' names without the dashes ("lines": 4, "text-colour":
// "#FFFF00", "shadow": true), and "window-left"/"window-top" for where the window
// was placed. Each value is read as the option would read it.
struct SettingsRead {
    // The values the file gives, as if given as options.
    Options values;
    std::optional<QPoint> windowPosition;
    // The file as read: its values are kept for the keys that the command line
    // gives for this run only. Empty for a file missing or unreadable.
    QJsonObject stored;
    bool exists = false;
    // The file cannot be read or is no settings file: nothing of it is used.
    std::optional<QString> unreadable;
    // Values that were left out, each with the reason.
    QStringList problems;
};

SettingsRead readSettingsFile(const QString& path);

// The keys whose values the command line gives.
QStringList givenKeys(const Options& commandLine);

// The file's values fill in what the command line does not give.
void mergeSettings(Options* commandLine, const SettingsRead& file);

// What the display is at one instant, as the file keeps it.
struct DisplayState {
    engine::TDisplaySettings::Snapshot look;
    std::optional<DisplayMode> mode;
    std::optional<QPoint> windowPosition; // none: the mode places the window
    bool fillBackground = false;
    bool liveLine = false;
    int clearAfter = 0;
};
QJsonObject settingsObject(const DisplayState& state);

// Replaces the file whole: written to a new file beside it, flushed to the disk and
// renamed over it, so that after a power cut the old or the new file is there,
// never a part of one. The folder is made where missing. False, with the reason in
// `error`, on failure.
bool writeSettingsFile(const QString& path, const QJsonObject& settings, QString* error);

// Keeps the file in step with the display. Nothing is written until a setting
// changes from what the display was once started (so an unreadable file stays as it
// is for the operator to look at); the keys the command line gave keep the file's
// values while their setting stays as the command line made it.
class SettingsKeeper {
public:
    using Writer = std::function<void(const QString& line)>;
    SettingsKeeper(QString path, QJsonObject stored, QStringList commandLineKeys, Writer writer = {});

    // The display as started: what later states are compared with.
    void start(const QJsonObject& current);
    bool started() const { return m_started; }
    // The display now; written when it differs from what the file holds. Returns
    // whether the file was written.
    bool update(const QJsonObject& current);
    // What the file holds (or would, had a write not failed).
    const QJsonObject& written() const { return m_written; }
    int writes() const { return m_writes; }

private:
    QJsonObject toStore(const QJsonObject& current) const;

    QString m_path;
    QJsonObject m_stored;
    QStringList m_commandLineKeys;
    Writer m_writer;
    QJsonObject m_startState;
    QJsonObject m_written;
    bool m_started = false;
    bool m_failureReported = false;
    int m_writes = 0;
};

} // namespace shell
