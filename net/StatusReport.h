#pragma once

#include "Canvas.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace net {

// A colour as stations read it: its name when it has one ("clLime", "clWindowText"),
// otherwise "$" and the 32-bit value in eight upper-case hex digits ("$00996633").
QString colourText(engine::Colour colour);

// The status report: seven lines "Key=value" CR LF, from the surface that lines are
// rendered into and the line count, as single-byte text for the wire.
QByteArray ReplyString(const engine::Bitmap& ScrollInImage, std::int32_t CaptionLines);

} // namespace net
