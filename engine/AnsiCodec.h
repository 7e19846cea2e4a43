#pragma once

#include <QByteArray>
#include <QString>

namespace engine {

// The single-byte code page of the wire and of the interpreter: Windows-1252.
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no letter there; they map to the
// control characters of the same number so that every byte survives a round trip.
QString ansiToText(const QByteArray& bytes);
// The character one byte denotes.
QChar ansiChar(unsigned char byte);
// Characters the code page cannot hold become '?'.
QByteArray textToAnsi(const QString& text);

constexpr char AnsiSubstitute = '?';

} // namespace engine
