#include "engine/DisplayEngine.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace engine {

// A black eighth note on white: a tilted oval head, a stem rising from its right
// side and a flag sweeping down from the stem's top. Drawn without smoothing, so
// the picture holds exactly two colours; every part is thick enough to leave a
// black trace in any shrunken copy.
Bitmap DisplayEngine::makeNotePicture()
{
    QImage picture(NoteWidth, NoteHeight, QImage::Format_RGB32);
    picture.fill(qRgb(255, 255, 255));
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0));

        painter.save();
        painter.translate(100, 420);
        painter.rotate(-24);
        painter.drawEllipse(QPointF(0, 0), 82, 56);
        painter.restore();

        painter.drawRect(QRect(156, 40, 24, 376));

        QPainterPath flag;
        flag.moveTo(156, 40);
        flag.cubicTo(176, 150, 262, 170, 236, 330);
        flag.lineTo(222, 326);
        flag.cubicTo(238, 240, 200, 200, 170, 190);
        flag.lineTo(170, 40);
        flag.closeSubpath();
        painter.drawPath(flag);
    }

    Bitmap note(NoteWidth, NoteHeight);
    for (int y = 0; y < NoteHeight; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < NoteWidth; ++x)
            note.setPixel(x, y, (line[x] & 0xFFFFFF) == 0 ? clBlack : clWhite);
    }
    return note;
}

} // namespace engine
