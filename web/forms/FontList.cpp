/*
 * Turns the bytes of a font list file into lines, and the installed font families into a sorted
 * list of names. readFontListFile checks the path, reads the whole file and hands the bytes to
 * decodeFontList, so that its caller gets a state together with the names. fontFamilyNames does
 * not depend on the file and works on the list it is given.
 */
#include "web/forms/FontList.h"

#include "engine/AnsiCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace web {

QStringList decodeFontList(const QByteArray& bytes)
{
    QString text;
    // The mark is cut off before decoding, three bytes for UTF-8 and two for UTF-16, so that the
    // first line starts with its own text.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        text = decoder.decode(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        text = decoder.decode(bytes.mid(2));
    } else {
        text = engine::ansiToText(bytes);
    }
    // Lines end at CR LF, LF or CR; a last line end opens no new line.
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines << text.mid(start, i - start);
            // CR LF counts as one line end: "A", CR LF, CR LF, "B" gives "A", one empty line and
            // "B".
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}

QStringList fontFamilyNames(const QStringList& families)
{
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\[\\]]*\\]$"));
    QStringList names;
    for (const QString& family : families) {
        QString name = family;
        name.remove(foundry);
        name = name.trimmed();
        if (!name.isEmpty())
            names << name;
    }
    // Names that differ only in case fall back to the exact comparison. That puts exact duplicates
    // side by side, as std::unique needs; "Arial" and "ARIAL" both stay.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = QString::compare(a, b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

FontListFile readFontListFile(const QString& path)
{
    FontListFile result;
    const QFileInfo info(path);
    if (!info.exists())
        return result;
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        result.state = FontListState::Unreadable;
        return result;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own: empty bytes alone would not tell a failed read
    // from an empty file.
    if (file.error() != QFileDevice::NoError) {
        result.state = FontListState::Unreadable;
        return result;
    }
    result.state = FontListState::Read;
    result.names = decodeFontList(bytes);
    return result;
}

} // namespace web
