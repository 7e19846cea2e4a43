#pragma once

#include "engine/CaptionInput.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace net {

// A colour as stations read it: its name when it has one ("clLime", "clWindowText"),
// otherwise "$" and the 32-bit value in eight upper-case hex digits ("$00996633").
QString colourText(engine::Colour colour);

// The status report: seven lines "Key=value" CR LF, as single-byte text for the wire.
QByteArray ReplyString(const engine::StatusFacts& facts);

} // namespace net
