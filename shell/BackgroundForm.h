#pragma once

#include "engine/Canvas.h"

#include <QWidget>

namespace shell {

// A plain, borderless, maximised window that can fill the screen with the
// background colour behind the captions. Ordinary stacking: the caption window
// stays in front of it.
class TBackgroundForm : public QWidget {
public:
    TBackgroundForm();

    engine::Colour colour() const { return m_colour; }
    void setColour(engine::Colour colour);
    // Main thread only; other threads go through TDisplayForm::setBackgroundWindow.
    void setBackground(engine::Colour colour, bool shown);

private:
    engine::Colour m_colour = 0;
};

} // namespace shell
