#include "DisplaySettings.h"

namespace engine {

TDisplaySettings DisplaySettings;

void TDisplaySettings::reset()
{
    setCaptionFontName(QString());
    setCaptionFontSize(0);
    setCaptionLines(0);
    setCaptionTextColor(0);
    setCaptionBackColor(0);
}

} // namespace engine
