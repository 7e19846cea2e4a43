#include "DisplayEngine.h"

// Line renderer, control-code interpreter and scroll animation: not yet built.

namespace engine {

void DisplayEngine::DisplayCOMString(QByteArray)
{
}

void DisplayEngine::PutStringToCanvas(QString, int, int, Bitmap&, QChar)
{
}

void DisplayEngine::ScrollCaptionUp()
{
}

} // namespace engine
