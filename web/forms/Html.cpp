#include "web/forms/Html.h"

namespace web {

QString htmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#39;"); break;
        case 0: out += QChar(0xFFFD); break; // NUL is not allowed in HTML text
        default: out += ch;
        }
    }
    return out;
}

QString jsonEscape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 4 + 8);
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    qsizetype run = 0; // the start of the characters that go as they are
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        // Control characters, and the characters that could close a script element
        // or start markup, travel as \u escapes; so do the two line separators that
        // old script engines take for line ends.
        const bool plain = c >= 0x20 && c != u'"' && c != u'\\' && c != u'<' && c != u'>' && c != u'&' && c != 0x2028
            && c != 0x2029;
        if (plain)
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        switch (c) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default: {
            static const char16_t hex[] = u"0123456789abcdef";
            const char16_t escape[6]
                = {u'\\', u'u', hex[(c >> 12) & 15], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
            out.append(reinterpret_cast<const QChar*>(escape), 6);
        }
        }
    }
    out.append(data + run, size - run);
    return out;
}

QString cssColour(engine::Colour colour)
{
    if (colour == clNone)
        return QStringLiteral("transparent");
    if (colour == clBtnFace)
        return QStringLiteral("#f0f0f0");
    const QRgb rgb = engine::toQRgb(colour);
    return QStringLiteral("#%1%2%3")
        .arg(qRed(rgb), 2, 16, QLatin1Char('0'))
        .arg(qGreen(rgb), 2, 16, QLatin1Char('0'))
        .arg(qBlue(rgb), 2, 16, QLatin1Char('0'));
}

} // namespace web
