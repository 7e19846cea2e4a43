#include "engine/DisplaySettings.h"

namespace engine {

TDisplaySettings::Snapshot TDisplaySettings::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_values;
}

QString TDisplaySettings::CaptionFontName() const
{
    std::lock_guard lock(m_mutex);
    return m_values.CaptionFontName;
}

void TDisplaySettings::setCaptionFontName(const QString& name)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.CaptionFontName = name;
    }
    changed();
}

std::int32_t TDisplaySettings::CaptionFontSize() const
{
    std::lock_guard lock(m_mutex);
    return m_values.CaptionFontSize;
}

void TDisplaySettings::setCaptionFontSize(std::int32_t points)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.CaptionFontSize = points;
    }
    changed();
}

std::int32_t TDisplaySettings::CaptionLines() const
{
    std::lock_guard lock(m_mutex);
    return m_values.CaptionLines;
}

void TDisplaySettings::setCaptionLines(std::int32_t lines)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.CaptionLines = lines;
    }
    changed();
}

Colour TDisplaySettings::CaptionTextColor() const
{
    std::lock_guard lock(m_mutex);
    return m_values.CaptionTextColor;
}

void TDisplaySettings::setCaptionTextColor(Colour colour)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.CaptionTextColor = colour;
    }
    changed();
}

Colour TDisplaySettings::CaptionBackColor() const
{
    std::lock_guard lock(m_mutex);
    return m_values.CaptionBackColor;
}

void TDisplaySettings::setCaptionBackColor(Colour colour)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.CaptionBackColor = colour;
    }
    changed();
}

void TDisplaySettings::setCaptionFace(const QString& name, std::int32_t points, std::int32_t lines)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.CaptionFontName = name;
        m_values.CaptionFontSize = points;
        m_values.CaptionLines = lines;
    }
    changed();
}

void TDisplaySettings::setCaptionColours(Colour text, Colour back)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.CaptionTextColor = text;
        m_values.CaptionBackColor = back;
    }
    changed();
}

void TDisplaySettings::reset()
{
    {
        std::lock_guard lock(m_mutex);
        m_values = Snapshot{};
    }
    changed();
}

void TDisplaySettings::setTextEffects(std::int32_t outlineWidth, Colour outlineColour, bool shadow)
{
    {
        std::lock_guard lock(m_mutex);
        m_values.OutlineWidth = outlineWidth;
        m_values.OutlineColor = outlineColour;
        m_values.Shadow = shadow;
    }
    changed();
}

void TDisplaySettings::setChangeHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_onChange = std::move(handler);
}

void TDisplaySettings::changed()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_onChange;
    }
    if (handler)
        handler();
}

} // namespace engine
