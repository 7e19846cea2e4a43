#pragma once

#include "Canvas.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace engine {

// How captions look, for the whole process. The web pages write it from their
// worker threads while the main thread reads: every field reads whole, old or new.
class TDisplaySettings {
public:
    QString CaptionFontName() const
    {
        std::lock_guard lock(m_nameMutex);
        return m_fontName;
    }
    void setCaptionFontName(const QString& name)
    {
        std::lock_guard lock(m_nameMutex);
        m_fontName = name;
    }
    std::int32_t CaptionFontSize() const { return m_fontSize.load(); }
    void setCaptionFontSize(std::int32_t points) { m_fontSize.store(points); }
    std::int32_t CaptionLines() const { return m_lines.load(); }
    void setCaptionLines(std::int32_t lines) { m_lines.store(lines); }
    Colour CaptionTextColor() const { return m_textColour.load(); }
    void setCaptionTextColor(Colour colour) { m_textColour.store(colour); }
    Colour CaptionBackColor() const { return m_backColour.load(); }
    void setCaptionBackColor(Colour colour) { m_backColour.store(colour); }

    // Back to the state at process start (for tests).
    void reset();

private:
    mutable std::mutex m_nameMutex;
    QString m_fontName;
    std::atomic<std::int32_t> m_fontSize{0};
    std::atomic<std::int32_t> m_lines{0};
    std::atomic<Colour> m_textColour{0};
    std::atomic<Colour> m_backColour{0};
};

extern TDisplaySettings DisplaySettings;

} // namespace engine
