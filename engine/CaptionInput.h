#pragma once

#include "engine/Canvas.h"

#include <QByteArray>
#include <QString>

namespace engine {

// What the status report tells a station, taken at one moment.
struct StatusFacts {
    int width = 0;       // the caption width in pixels
    int pendingRows = 0; // rows still to come into view: rendered and waiting, and the lines of queued text
    QString fontName;    // the face lines are rendered in
    Colour fontColour = 0;
    Colour brushColour = 0;
    int fontSize = 0; // points
    int lines = 0;    // CaptionLines
};

// How the network inputs reach the display, and all they may do to it. Calls come
// from the main thread.
class CaptionInput {
public:
    virtual ~CaptionInput() = default;
    // One entry of caption bytes for the scroll animation, which is switched on.
    virtual void queueCaption(QByteArray entry) = 0;
    // The largest font size at which this text fits the window's width becomes the caption size.
    virtual void fitFont(const QByteArray& fitText) = 0;
    virtual StatusFacts statusFacts() const = 0;
    // The bytes of the line a station is writing, received after its last line end
    // (empty when none): shown as it grows where the display shows lines as written.
    virtual void lineSoFar(const QByteArray& text) { (void)text; }
};

} // namespace engine
