/*
 * Keeps the caption settings behind one mutex: the setters go through change(), which edits under
 * the lock and then calls changed() to tell the handler.
 */
#include "engine/DisplaySettings.h"

namespace engine {

TDisplaySettings::Snapshot TDisplaySettings::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

void TDisplaySettings::setCaptionFace(const QString& name, std::int32_t points, std::int32_t lines)
{
    change([&](Snapshot& values) {
        values.CaptionFontName = name;
        values.CaptionFontSize = points;
        values.CaptionLines = lines;
    });
}

void TDisplaySettings::setCaptionColours(Colour text, Colour back)
{
    change([&](Snapshot& values) {
        values.CaptionTextColor = text;
        values.CaptionBackColor = back;
    });
}

void TDisplaySettings::reset()
{
    // Empties the font name and zeroes the other fields; the change handler stays installed and is
    // called.
    change([](Snapshot& values) { values = Snapshot{}; });
}

void TDisplaySettings::setTextEffects(std::int32_t outlineWidth, Colour outlineColour, bool shadow)
{
    change([&](Snapshot& values) {
        values.OutlineWidth = outlineWidth;
        values.OutlineColor = outlineColour;
        values.Shadow = shadow;
    });
}

void TDisplaySettings::setChangeHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_onChange = std::move(handler);
}

void TDisplaySettings::changed()
{
    // The handler is copied under the lock and called after its release, so it can read the
    // settings; the mutex is not recursive, and calling it inside would deadlock.
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_onChange;
    }
    if (handler)
        handler();
}

} // namespace engine
