#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace web {

// "FontList.txt": one item per line, empty lines included; a byte-order mark
// chooses UTF-8 or UTF-16, without one the text is Windows-1252.
QStringList decodeFontList(const QByteArray& bytes);

// The installed families as offered: each family once, without the foundry tag
// that the font database adds when several foundries make it ("Nimbus Sans
// [urw]"), sorted without regard to case.
QStringList fontFamilyNames(const QStringList& families);

enum class FontListState { Absent, Read, Unreadable };
struct FontListFile {
    FontListState state = FontListState::Absent;
    QStringList names;
};
FontListFile readFontListFile(const QString& path);

} // namespace web
