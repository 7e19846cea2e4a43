#pragma once

#include "engine/Canvas.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

namespace engine {

// The face captions are drawn in until another is chosen, and where a request names none.
inline const QString DefaultFontName = QStringLiteral("Arial");

// How captions look. The program has one, made in main and handed to the engine
// and the web pages. The pages write it from their worker threads while the main
// thread reads; every read and write is under one lock, so a snapshot never shows
// half of a change made by one of the combined setters.
class TDisplaySettings {
public:
    struct Snapshot {
        QString CaptionFontName;
        std::int32_t CaptionFontSize = 0;
        std::int32_t CaptionLines = 0;
        Colour CaptionTextColor = 0;
        Colour CaptionBackColor = 0;
        // Text effects: an outline this many pixels wide around each glyph (0: none)
        // and a drop shadow, both in the outline colour.
        std::int32_t OutlineWidth = 0;
        Colour OutlineColor = 0;
        bool Shadow = false;
    };
    // Every field at one instant: what a line is drawn with.
    Snapshot snapshot() const;

    QString CaptionFontName() const { return get(&Snapshot::CaptionFontName); }
    void setCaptionFontName(const QString& name) { set(&Snapshot::CaptionFontName, name); }
    std::int32_t CaptionFontSize() const { return get(&Snapshot::CaptionFontSize); }
    void setCaptionFontSize(std::int32_t points) { set(&Snapshot::CaptionFontSize, points); }
    std::int32_t CaptionLines() const { return get(&Snapshot::CaptionLines); }
    void setCaptionLines(std::int32_t lines) { set(&Snapshot::CaptionLines, lines); }
    Colour CaptionTextColor() const { return get(&Snapshot::CaptionTextColor); }
    void setCaptionTextColor(Colour colour) { set(&Snapshot::CaptionTextColor, colour); }
    Colour CaptionBackColor() const { return get(&Snapshot::CaptionBackColor); }
    void setCaptionBackColor(Colour colour) { set(&Snapshot::CaptionBackColor, colour); }

    // Face, size and line count as one change.
    void setCaptionFace(const QString& name, std::int32_t points, std::int32_t lines);
    // Text and background colour as one change.
    void setCaptionColours(Colour text, Colour back);

    // Outline width, outline colour and shadow as one change.
    void setTextEffects(std::int32_t outlineWidth, Colour outlineColour, bool shadow);

    // Any fields as one change: `edit` is called with the values under the lock
    // (it must not call back into the settings), then the change handler.
    template <class Edit> void change(Edit&& edit)
    {
        {
            std::lock_guard lock(m_mutex);
            edit(m_values);
        }
        changed();
    }

    // Back to the state at process start.
    void reset();

    // Called after every change, on the thread that made it, outside the lock.
    void setChangeHandler(std::function<void()> handler);

private:
    // One field, read or written under the lock.
    template <class T> T get(T Snapshot::*field) const
    {
        std::lock_guard lock(m_mutex);
        return m_values.*field;
    }
    template <class T> void set(T Snapshot::*field, const T& value)
    {
        change([&](Snapshot& values) { values.*field = value; });
    }
    void changed();

    mutable std::mutex m_mutex;
    Snapshot m_values;
    std::function<void()> m_onChange;
};

} // namespace engine
