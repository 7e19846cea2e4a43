/*
 * Paints a window in one flat colour through its palette's Window role, which Qt fills in because
 * auto-fill is on.
 */
#include "shell/BackgroundForm.h"

namespace shell {

TBackgroundForm::TBackgroundForm()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Vexmora Captioning Output"));
    // Showing it must not take the keyboard from the caption window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    // Puts the palette in step with m_colour, which starts at 0.
    setColour(0);
}

void TBackgroundForm::setColour(engine::Colour colour)
{
    m_colour = colour;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(engine::toQRgb(colour)));
    setPalette(palette);
}

void TBackgroundForm::setBackground(engine::Colour colour, bool shown)
{
    // Set even when hiding, so colour() reports the latest request.
    setColour(colour);
    if (shown)
        showMaximized();
    else
        hide();
}

} // namespace shell
