#pragma once

#include "AnimationTimer.h"
#include "CaptionQueue.h"
#include "Canvas.h"
#include "DisplayHost.h"
#include "DisplaySettings.h"

#include <QByteArray>
#include <QString>

namespace engine {

// The caption window's drawing surfaces and the operations on them: layout from
// the display settings, rendering of caption text and the scroll animation. It
// reaches the window only through DisplayHost and the timer through AnimationTimer.
class DisplayEngine {
public:
    DisplayEngine(DisplayHost& host, AnimationTimer& timer, TDisplaySettings& settings = DisplaySettings,
                  TCaptionQueue& queue = CaptionQueue);

    // The visible surface, the hidden one lines are rendered into, and the note picture.
    Bitmap CaptionImage;
    Bitmap ScrollInImage;
    Bitmap NoteImage;

    // Settings and layout.
    void SetDefault();
    void SetDisplay(const QString& Font, const QString& Size, const QString& Lines);
    int GetMaxCaptionWidth();
    int GetFontHeight(int Width);
    void SetDisplayFromString(const QString& Caption);
    // Both surfaces at their creation size, filled with the background colour.
    void InitSurfaces();
    // The text that names face, size and line count, closed by CR.
    QString settingsLine() const;

    // Rendering and animation.
    void DisplayCOMString(QByteArray ComString);
    void PutStringToCanvas(QString Text, int X, int Y, Bitmap& Where, QChar Justification);
    void ScrollCaptionUp();

    // A GetFontHeight answer for a font whose width does not grow with its size.
    static constexpr int UnscaledFontSize = 14;
    // Width divided by the width one point adds (w100 - w99), truncated, plus 4.
    static int fontSizeForWidth(int Width, int w100, int w99);

    DisplayHost& host() { return m_host; }
    AnimationTimer& timer() { return m_timer; }
    TDisplaySettings& settings() { return m_settings; }
    TCaptionQueue& queue() { return m_queue; }

private:
    DisplayHost& m_host;
    AnimationTimer& m_timer;
    TDisplaySettings& m_settings;
    TCaptionQueue& m_queue;
};

} // namespace engine
