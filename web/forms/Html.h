#pragma once

#include "engine/Canvas.h"

#include <QString>

namespace web {

// Text made safe for HTML element content and quoted attribute values.
QString htmlEscape(const QString& text);
// Text made safe inside a JSON string literal (quotes excluded), also when the
// JSON is later placed in HTML: '<', '>' and '&' are escaped as well.
QString jsonEscape(const QString& text);
// A display colour as CSS "#rrggbb"; system colours resolve to their usual look.
QString cssColour(engine::Colour colour);

using engine::clBlack;
using engine::clWhite;
using engine::rgbColour;

// The button-face system colour (system colour index 15).
constexpr engine::Colour clBtnFace = 0xFF00000F;
constexpr engine::Colour clSilver = 0xC0C0C0;
constexpr engine::Colour clGray = 0x808080;
constexpr engine::Colour clDkGray = 0x404040;
constexpr engine::Colour clLtGray = 0xD3D3D3;
constexpr engine::Colour clNone = 0x1FFFFFFF; // no colour of its own: transparent

} // namespace web
