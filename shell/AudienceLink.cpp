/*
 * Shows a QR code of an address, with the address as text beside it, while captions rest. A
 * one-second timer runs check(), which calls show() once the engine is idle and the quiet time has
 * passed; show() keeps the image that picture() paints. captionsMoved() drops it and restarts the
 * quiet time, and areaChanged() paints it again at the new size.
 */
#include "shell/AudienceLink.h"

#include "shell/DisplayForm.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace shell {

namespace {

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// Weighted brightness from 0 to 255000, for comparing only: pure green gives 149685, pure blue
// 29070.
int lightness(QRgb c)
{
    return qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114;
}

} // namespace

AudienceLink::AudienceLink(TDisplayForm& form, QString address)
    : m_form(form)
    , m_address(std::move(address))
{
    m_sinceMoved.start();
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { check(); });
    m_timer.start();
}

// True only when a picture was up. No repaint is requested here, so the result tells the caller
// that the picture has gone.
bool AudienceLink::captionsMoved()
{
    m_sinceMoved.restart();
    if (!m_showing)
        return false;
    m_showing = false;
    m_picture = QImage();
    return true;
}

void AudienceLink::areaChanged()
{
    if (m_showing)
        show();
}

void AudienceLink::check()
{
    if (m_showing || !m_form.engine().idle())
        return;
    const auto wait = m_shownOnce ? AfterCaptions : AfterStartup;
    if (m_sinceMoved.elapsed() >= wait.count())
        show();
}

void AudienceLink::show()
{
    engine::DisplayEngine& engine = m_form.engine();
    const QSize size = engine.captionSize();
    // The flags stay as they are, so after a call from check() the next tick tries again.
    if (size.isEmpty())
        return;
    engine::TDisplaySettings& settings = engine.settings();
    m_picture = picture(m_address, size, engine::toQRgb(settings.CaptionTextColor()),
        engine::toQRgb(settings.CaptionBackColor()), settings.CaptionFontName());
    if (m_picture.isNull())
        return;
    m_showing = true;
    m_shownOnce = true;
    m_form.captionView().update();
}

QImage AudienceLink::picture(const QString& address, QSize size, QRgb text, QRgb back, const QString& family)
{
    const QByteArray utf8 = address.toUtf8();
    const std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code)
        return {};
    QImage image(size, QImage::Format_RGB32);
    image.fill(back);
    // The modules take the darker colour whatever the settings: white text on black gives dark =
    // back, light = text.
    const QRgb dark = lightness(text) < lightness(back) ? text : back;
    const QRgb light = dark == text ? back : text;
    // The code with its quiet zone of four modules, each a whole number of pixels,
    // as tall as the area allows; beside it the address, as large as it fits.
    const int modules = code->width + 8;
    const int margin = std::max(2, size.height() / 20);
    // With a height of 200 and a code 21 modules wide: margin 10, module 180 / 29 = 6, side 174.
    const int module = std::max(1, (size.height() - 2 * margin) / modules);
    const int side = module * modules;
    QPainter painter(&image);
    const int codeLeft = margin;
    const int codeTop = std::max(0, (size.height() - side) / 2);
    painter.fillRect(codeLeft, codeTop, side, side, light);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect(codeLeft + (x + 4) * module, codeTop + (y + 4) * module, module, module, dark);
    const QRectF room(
        codeLeft + side + 2 * margin, margin, size.width() - side - 4 * margin, size.height() - 2 * margin);
    if (room.width() > 0 && room.height() > 0) {
        const QString heading = QStringLiteral("Captions on your phone:");
        QFont font(family.isEmpty() ? QStringLiteral("Arial") : family);
        // Starts at a height that leaves room for two lines and shrinks by 8% a step until both
        // fit the width: a room 180 high tries 69, then 63. If nothing above 6 fits, 6 is used
        // even when the address is wider.
        double pixels = room.height() / 2.6;
        for (; pixels > 6; pixels *= 0.92) {
            font.setPixelSize(int(pixels));
            const QFontMetricsF metrics(font);
            if (metrics.horizontalAdvance(address) <= room.width()
                && metrics.horizontalAdvance(heading) <= room.width())
                break;
        }
        font.setPixelSize(std::max(6, int(pixels)));
        painter.setFont(font);
        painter.setPen(text);
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, heading + u'\n' + address);
    }
    return image;
}

} // namespace shell
