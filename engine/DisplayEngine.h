#pragma once

#include "engine/AnimationTimer.h"
#include "engine/Canvas.h"
#include "engine/CaptionDecoder.h"
#include "engine/CaptionInput.h"
#include "engine/CaptionLine.h"
#include "engine/CaptionQueue.h"
#include "engine/DisplayHost.h"
#include "engine/DisplaySettings.h"

#include <QByteArray>
#include <QFontMetrics>
#include <QHash>
#include <QSize>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace engine {

class CaptionFeed;

// The caption window's drawing surfaces and the operations on them: layout from
// the display settings, rendering of caption text and the scroll animation. It
// reaches the window only through DisplayHost and the timer through AnimationTimer.
class DisplayEngine : public CaptionInput {
public:
    DisplayEngine(DisplayHost& host, AnimationTimer& timer, TDisplaySettings& settings, TCaptionQueue& queue);
    ~DisplayEngine();
    DisplayEngine(const DisplayEngine&) = delete;
    DisplayEngine& operator=(const DisplayEngine&) = delete;

    // The visible surface, the hidden one lines are rendered into, and the note
    // picture. The engine's own code and its tests work on them; the window reads
    // and sizes them through the methods below.
    Bitmap CaptionImage;
    Bitmap ScrollInImage;
    Bitmap NoteImage;

    // What the window shows: the visible surface's pixels and size.
    const QImage& captionPixels() const { return CaptionImage.image(); }
    QSize captionSize() const { return {CaptionImage.width(), CaptionImage.height()}; }
    // Before the first layout: the visible surface the window's size, the one lines
    // are rendered into as wide and empty.
    void sizeSurfaces(int width, int height);

    // Settings and layout.
    void SetDefault();
    void SetDisplay(const QString& Font, const QString& Size, const QString& Lines);
    int GetMaxCaptionWidth();
    int GetFontHeight(int Width);
    // GetMaxCaptionWidth at exactly the font's size in points, before the em height
    // and each character's advance are rounded to whole pixels.
    double maxCaptionWidthUnrounded() const;
    void SetDisplayFromString(const QString& Caption);
    // The largest size from Size down (to 1) at which the caption surface, in the
    // caption face, is no wider than Width; measured without laying anything out.
    int largestSizeForWidth(int Size, int Width);
    // Both surfaces at their creation size, filled with the background colour.
    void InitSurfaces();
    // The text that names face, size and line count, closed by CR.
    QString settingsLine() const;

    // CaptionInput: the network inputs' way in.
    void queueCaption(QByteArray entry) override;
    void fitFont(const QByteArray& fitText) override;
    StatusFacts statusFacts() const override;
    void lineSoFar(const QByteArray& text) override;
    // Words as they are written: the line being written is drawn at the bottom as it
    // grows, and stays where it is at its line end.
    void setLiveLine(bool on) { m_liveLine = on; }
    bool liveLine() const { return m_liveLine; }

    // Rendering and animation.
    // Starts interpreting a caption string. Lines are rendered until PendingScreenfuls
    // screenfuls wait; the rest of the string is interpreted by later ticks as the
    // pending rows scroll into view, with the string's justification, italics and
    // rate kept until its end.
    void DisplayCOMString(QByteArray ComString);
    void PutStringToCanvas(QString Text, int X, int Y, Bitmap& Where, QChar Justification);
    // The same for a line as the interpreter collects it.
    void drawLine(const CaptionLine& line, int X, int Y, Bitmap& Where, QChar Justification);
    // The line cut into pieces that each fit the width of Where in its font: a piece
    // that would overflow ends after its last space (a single word wider than the
    // caption is broken), and the next starts in the italics the line is in there.
    // At most `mostPieces`: the last takes the rest.
    std::vector<CaptionLine> wrapLine(
        const CaptionLine& line, QChar Justification, Bitmap& Where, int mostPieces = MaxBandsALine);
    // However long a line, it takes at most this many bands; beyond, it is cut at the
    // edge of the last. No station writes such lines; their bands are drawn as the
    // earlier ones scroll in, so the pending rows keep their bound.
    static constexpr int MaxBandsALine = 64;
    // The line being written is drawn as one block of bands, at most this many.
    static constexpr int MaxLiveBands = 16;
    // The line being written is shown as it grows while it is at most this long; a
    // longer one is no caption line and is drawn only at its line end.
    static constexpr qsizetype MaxLiveLineBytes = 4096;
    // One tick. A tick that leaves nothing queued, nothing pending and no string
    // being interpreted parks the timer; the next queued entry wakes it.
    void ScrollCaptionUp();
    // A tick run ahead of its time, whose rows reach the screen at `shownAt`: until
    // then the status stations pace on counts them as still waiting. The ticks of
    // one wake are told again from its next ScrollCaptionUp.
    void ScrollCaptionUpShownAt(std::chrono::steady_clock::time_point shownAt);
    // Nothing queued, nothing pending, no string being interpreted.
    bool idle() const;
    // The next tick only moves rows that are drawn already, at the normal pace: it
    // takes and reads no string and shows no line written so far. Such a tick does
    // the same whenever it runs, as long as nothing arrives before it.
    bool nextTickOnlyMoves() const;
    // A string is still being interpreted.
    bool entryInProgress() const { return m_entry.has_value(); }
    // Each line drawn, clear and blank screenful is also offered here as text; none: not.
    void setCaptionFeed(CaptionFeed* feed) { m_captionFeed = feed; }
    // Pixel rows moved into the visible caption since the engine was made.
    std::int64_t rowsMovedIntoView() const { return m_rowsMovedIntoView; }

    // The note picture's size and the picture itself: a black eighth note on white.
    static constexpr int NoteWidth = 256;
    static constexpr int NoteHeight = 512;
    static Bitmap makeNotePicture();
    // The scroll timer's interval in milliseconds for a scroll rate (129 minus the rate byte).
    static int timerIntervalForRate(int ScrollRate);
    // Rows moved into view per tick: CaptionFontSize div 32 + 1.
    int scrollStep() const;
    // A string's lines are rendered while fewer than this many screenfuls wait; one
    // more line or blank screenful may then be added.
    static constexpr int PendingScreenfuls = 2;
    int pendingRowLimit() const;
    // The most rows ScrollInImage holds at any time.
    int maxPendingRows() const;
    // Catching up. The station's own rate holds while no more than a screenful waits
    // or the newest row waiting would come into view within CatchUpBehind; beyond that the rows a tick moves grow, as
    // a rate with fractions carried from tick to tick, so that what waits is in view
    // within CatchUpBehind again. Readers take in 160 to 180 words a minute, about a
    // 35-character line in 2 s, so no row is moved through the visible lines faster
    // than MinInView, unless more than CatchUpOutage waits (the display is recovering
    // after an outage and would otherwise never catch up); then up to a screenful a
    // tick, so that every row is still once in view.
    static constexpr std::chrono::milliseconds CatchUpBehind{3000};
    static constexpr std::chrono::milliseconds MinInView{600};
    static constexpr std::chrono::milliseconds CatchUpOutage{60000};
    // A tick that catches up renders and takes entries for at most this long.
    static constexpr std::chrono::milliseconds TickBudget{10};
    // Rows waiting: the pending rows and an estimate of one line per queued entry
    // and per line end not yet read in the string being interpreted.
    std::int64_t waitingRows() const;
    // Rows a tick moves on average with this many waiting; scrollStep() while not catching up.
    double catchUpRate(std::int64_t waiting) const;

    // A GetFontHeight answer for a font whose width does not grow with its size.
    static constexpr int UnscaledFontSize = 14;
    // Width divided by the width one point adds (w100 - w99), truncated, plus 4.
    static int fontSizeForWidth(int Width, double w100, double w99);

    DisplayHost& host() { return m_host; }
    AnimationTimer& timer() { return m_timer; }
    TDisplaySettings& settings() { return m_settings; }
    TCaptionQueue& queue() { return m_queue; }

private:
    using SteadyClock = std::chrono::steady_clock;
    // The string being interpreted and the state that lasts until its end.
    // The line being collected and the state that lasts until the string ends.
    struct LineState {
        CaptionLine PendingLine;
        QChar Justification = u'L';
        bool ItalicOn = false;
        int ScrollRate = 50;
    };
    struct Entry {
        std::vector<CaptionOp> ops;
        std::size_t next = 0;
        LineState state;
        std::int64_t lineEndsLeft = 0;
        bool completesLiveBand = false; // its first line end finishes the line shown as written
        bool system = false;            // the program's own line: drawn, never logged as a caption
        // The bands of a line wider than the caption not yet drawn: they wait, as
        // further lines do, while PendingScreenfuls screenfuls wait, in the look the
        // line was cut in.
        std::deque<CaptionLine> bandsLeft;
        QChar bandsJustification = u'L';
        CanvasFont bandsFont;
        int bandsHeight = 0;
        Colour bandsBack = 0;
    };
    // The operations that only change the line being collected; false for the others.
    static bool applyToLine(const CaptionOp& op, LineState& state);
    // The line a station is writing: offered as an interim event when its turn has
    // come, and drawn in a band of its own with the live line on.
    void showLineSoFar();
    void drawLiveBand(const CaptionLine& line, QChar Justification, bool finished);
    void closeLiveBand();
    enum class Pause { Never, BeforeClearing };
    // Interprets the current string until it ends, PendingScreenfuls wait, the
    // deadline passes, or (Pause::BeforeClearing) an FF would black out the caption.
    void interpretSome(std::optional<SteadyClock::time_point> deadline, Pause pause = Pause::Never);
    void startEntry(QByteArray bytes);
    // A tick's work; returns the rows it moved into view.
    int scrollTick();
    // Takes the first queued entry to interpret; a gap is told first where entries
    // were dropped in front of it.
    void takeNextEntry();
    void moveRows(int step);
    int bandHeightNow() const;
    // Offers the line and cuts it into bands, drawn at once while fewer than the
    // pending rows' limit wait; the rest are left in the entry.
    void drawPendingLine(const CaptionLine& PendingLine, QChar Justification, Entry& entry, int limit);
    // One band at the bottom of what is pending, in the look its line was cut in.
    void drawBand(const CaptionLine& piece, Entry& entry);
    // The band's look from the settings, set on ScrollInImage's canvas; returns its height.
    int prepareBandLook();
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
    // Outline and shadow under the glyphs of the line being drawn.
    TextUnderlay m_underlay;
    std::vector<TextUnderlay::Glyph> m_underlayGlyphs;
    // The characters of the line being drawn, where they go.
    std::vector<Bitmap::PlacedChar> m_placedChars;

    std::optional<Entry> m_entry;
    CaptionFeed* m_captionFeed = nullptr;
    std::int64_t m_rowsMovedIntoView = 0;
    // Rows moved by ticks run ahead of their time, and when each is shown.
    struct RowsShownLater {
        SteadyClock::time_point shownAt;
        int rows = 0;
    };
    std::vector<RowsShownLater> m_rowsShownLater;
    int scrollAndShow();
    int m_lastBandHeight = 0;
    double m_catchUpCarry = 0; // the fraction of a row a catching-up tick left over
    bool m_liveLine = false;
    QByteArray m_lineSoFar;
    // The line being written changed, or a logged line ended its interim: it is told
    // (and drawn, with the live line) when its turn comes.
    bool m_interimDue = false;
    bool m_liveBandDue = false;
    // The bands that show the line being written (more than one where it is wider
    // than the caption), and the bytes drawn in them.
    struct LiveBand {
        int bandHeight = 0;
        int bands = 1;
        QByteArray shown;
    };
    std::optional<LiveBand> m_liveBand;

    // A fit command measures its text at up to 100 sizes: widths are sums of the
    // characters' own advances (as Bitmap::textWidth adds them), each measured once
    // per face, italics and size (sizes 0 to 100).
    struct Advances {
        explicit Advances(const QFont& font)
            : metrics(font)
        {
        }
        QFontMetrics metrics;
        std::array<int, 256> advances;
    };
    int textWidthAt(const CanvasFont& font, const QByteArray& bytes);
    QHash<QString, std::vector<std::optional<Advances>>> m_advances;

    DisplayHost& m_host;
    AnimationTimer& m_timer;
    TDisplaySettings& m_settings;
    TCaptionQueue& m_queue;
};

} // namespace engine
