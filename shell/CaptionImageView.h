#pragma once

#include <QAbstractNativeEventFilter>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class QSocketNotifier;

struct xcb_connection_t;

namespace shell {

class TDisplayForm;

// Shows the visible caption surface; the window is dragged by it.
//
// On X11 the view is a window of its own that it paints itself, with no back
// buffer in between: a scroll copies what is on screen up inside the X server and
// sends only the rows that came in, and any other repaint (an expose, a new
// layout) sends the asked-for area straight from the caption surface. While
// another window covers part of the view, what lies under it cannot be copied,
// so each scroll then sends the whole view instead. Where the X server offers
// shared memory (MIT-SHM) the rows reach it through a segment both can read,
// not through the socket: the segment has two halves, filled in turn, tick after
// tick, and the server is asked to say it has read one only when writing moves on
// to the other, so a scroll tick waits for nothing and hears nothing back.
//
// The view draws through an X11 connection of its own, so that its requests keep
// their order among themselves whatever the toolkit sends. Where the server keeps
// a clock that clients can wait for (the SYNC extension's server time), a scroll
// may be given the moment it is to be shown: the server holds the view's requests
// until then. The rows of several ticks can so be sent at one wake, each shown at
// its own tick's time; anything drawn later is drawn after them.
class CaptionImageView : public QWidget, public QAbstractNativeEventFilter {
public:
    explicit CaptionImageView(TDisplayForm& form);
    ~CaptionImageView() override;

    // What is shown moves up by `rows` and the freed rows at the bottom show the
    // caption surface's; false where the view does not paint itself and nothing
    // was done.
    bool scrollUp(int rows);
    // Painted straight to its own X11 window.
    bool paintsItself() const { return m_native; }

    // Scrolls can be held by the server until a given moment: the view draws through
    // its own connection to a server that has a clock to wait for, and it is shown,
    // uncovered, at the size of the caption surface.
    bool canDrawAhead() const;
    // The scrolls from now on are shown at `when` (none: at once, and what was held
    // is sent). Only where canDrawAhead().
    void drawAt(std::optional<std::chrono::steady_clock::time_point> when);
    // The scrolls from now on wait in the connection's buffer until drawAt(none).
    void holdSends() { m_sendsHeld = true; }
    // Scrolls sent to be shown at a later moment, since the view was made.
    std::uint64_t scrollsDrawnAhead() const { return m_drawnAhead; }

    QPaintEngine* paintEngine() const override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The X11 window, set up for drawing (its graphics context, the visibility
    // reports); 0 while there is none.
    std::uint32_t drawable();
    // Sends rows of the caption surface to the same place in the window.
    void put(const QRect& area);

    // Rows to the server through the shared segment; false when the segment is not
    // there, or the half to be written next is still being read by the server (then
    // the socket serves).
    bool putShared(int x, int y, int width, int rows, const std::uint8_t* data, std::uint32_t rowBytes,
        std::uint32_t stride);
    void setUpSharedMemory();
    void dropSharedMemory();

    // The view's own connection: opened to the toolkit's server, with its clock.
    void openDrawingConnection();
    // Events on the view's own connection: the reads of the shared segment; errors
    // (a request for a window the toolkit has just replaced) are let go.
    void takeDrawingEvents(bool fromSocket);
    void sharedPutRead(std::uint32_t segment, std::uint32_t offset);
    // Sends everything written so far, and reads what came back meanwhile.
    void flush();

    TDisplayForm& m_form;
    // The program's X11 connection, asked for once (null: none).
    xcb_connection_t* m_connection = nullptr;
    // The connection the view draws through: its own, else the program's.
    xcb_connection_t* m_drawing = nullptr;
    bool m_ownDrawing = false;
    QSocketNotifier* m_drawingEvents = nullptr;
    // The server's clock (the SYNC system counter, in milliseconds; 0: none) and
    // how far it is ahead of ours.
    std::uint32_t m_serverTime = 0;
    double m_serverAheadMs = 0;
    std::optional<std::chrono::steady_clock::time_point> m_drawAt;
    std::uint64_t m_drawnAhead = 0;
    bool m_sendsHeld = false;
    bool m_native = false;
    std::uint32_t m_window = 0;
    std::uint32_t m_gc = 0;
    std::uint8_t m_depth = 0;
    bool m_unobscured = false; // as the X server last reported
    std::uint32_t m_maxPutBytes = 0;
    std::vector<std::uint32_t> m_rowBuffer; // a part-width area, packed
    // The shared segment: its id with the server (0: none), its memory and the size
    // of each of its two halves, and the event that tells a put has been read.
    std::uint32_t m_segment = 0;
    std::uint8_t* m_shared = nullptr;
    std::size_t m_halfBytes = 0;
    std::uint8_t m_completion = 0;
    bool m_sharedOffered = false;
    // Where the next rows go: the half being filled and the offset within the segment.
    int m_half = 0;
    std::size_t m_sharedNext = 0;
    // The other half may be written again: the server has read the first put into
    // this one, which it did after all those into the other. That put's offset.
    bool m_otherHalfFree = true;
    std::uint32_t m_freeingOffset = 0;
};

} // namespace shell
