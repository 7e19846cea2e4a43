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
    // GetMaxCaptionWidth at exactly the font's size in points, before the em height
    // and each character's advance are rounded to whole pixels.
    double maxCaptionWidthUnrounded() const;
    void SetDisplayFromString(const QString& Caption);
    // Both surfaces at their creation size, filled with the background colour.
    void InitSurfaces();
    // The text that names face, size and line count, closed by CR.
    QString settingsLine() const;

    // Rendering and animation.
    void DisplayCOMString(QByteArray ComString);
    void PutStringToCanvas(QString Text, int X, int Y, Bitmap& Where, QChar Justification);
    void ScrollCaptionUp();

    // The note picture's size and the picture itself: a black eighth note on white.
    static constexpr int NoteWidth = 256;
    static constexpr int NoteHeight = 512;
    static Bitmap makeNotePicture();
    // The scroll timer's interval in milliseconds for a scroll rate (129 minus the rate byte).
    static int timerIntervalForRate(int ScrollRate);
    // Rows moved into view per tick: CaptionFontSize div 32 + 1.
    int scrollStep() const;
    // The most rows ScrollInImage may hold: this many pixels and screenfuls, whichever
    // is less, but always two screenfuls.
    static constexpr int PendingPixelBudget = 8 * 1024 * 1024;
    static constexpr int PendingScreenfuls = 16;
    int maxPendingRows() const;

    // A GetFontHeight answer for a font whose width does not grow with its size.
    static constexpr int UnscaledFontSize = 14;
    // Width divided by the width one point adds (w100 - w99), truncated, plus 4.
    static int fontSizeForWidth(int Width, double w100, double w99);

    DisplayHost& host() { return m_host; }
    AnimationTimer& timer() { return m_timer; }
    TDisplaySettings& settings() { return m_settings; }
    TCaptionQueue& queue() { return m_queue; }

private:
    void drawPendingLine(QString& PendingLine, QChar Justification);
    int drawNote(Bitmap& Where, int x, int y, Colour textColour, Colour backColour);

    // The last note glyph drawn and what it was made from.
    struct NoteGlyphKey {
        qint64 picture = 0;
        int width = -1;
        int height = -1;
        Colour text = 0;
        Colour back = 0;
        bool operator==(const NoteGlyphKey&) const = default;
    };
    NoteGlyphKey m_noteGlyphKey;
    Bitmap m_noteGlyph;

    DisplayHost& m_host;
    AnimationTimer& m_timer;
    TDisplaySettings& m_settings;
    TCaptionQueue& m_queue;
};

} // namespace engine
