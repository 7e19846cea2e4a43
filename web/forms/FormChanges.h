#pragma once

#include "web/forms/Controls.h"

#include <QStringList>

#include <cstring>
#include <vector>

namespace web {

// A 64-bit digest of the values a control's markup shows.
class StateHash {
public:
    void add(quint64 value)
    {
        m_hash = (m_hash ^ value) * 0x100000001b3ULL;
        m_hash ^= m_hash >> 29;
    }
    void add(const QString& text)
    {
        add(textHash(text)); // the length included
    }
    void add(const QStringList& texts)
    {
        add(quint64(texts.size()));
        for (const QString& text : texts)
            add(text);
    }
    quint64 value() const { return m_hash; }

private:
    // A text's 64-bit digest, sixteen bytes a step (a 64 by 64 bit product folded
    // in two). Every event digests the texts of every control, so it is kept
    // cheap; the texts are the page's own, never the browser's, so nobody picks
    // them to collide.
    static quint64 fold(quint64 a, quint64 b)
    {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return quint64(product) ^ quint64(product >> 64);
    }
    static quint64 textHash(const QString& text)
    {
        constexpr quint64 s0 = 0xa0761d6478bd642fULL;
        constexpr quint64 s1 = 0xe7037ed1a0b428dbULL;
        constexpr quint64 s2 = 0x8ebc6af09c88c6e3ULL;
        const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
        const std::size_t count = std::size_t(text.size());
        auto word = [units](std::size_t at) {
            quint64 w;
            std::memcpy(&w, units + at, sizeof w);
            return w;
        };
        quint64 h = s0 ^ count;
        // The last one to eight units go in one step, read from the end (overlapping
        // the step before when fewer): with the length, every unit counts once.
        quint64 a = 0;
        quint64 b = 0;
        if (count >= 8) {
            for (std::size_t i = 0; i + 8 < count; i += 8)
                h = fold(word(i) ^ s1, word(i + 4) ^ h);
            a = word(count - 8);
            b = word(count - 4);
        } else if (count >= 4) {
            a = word(0);
            b = word(count - 4);
        } else if (count > 0) {
            a = quint64(units[0]) | quint64(units[count / 2]) << 16 | quint64(units[count - 1]) << 32;
        }
        h = fold(a ^ s1, b ^ h);
        return fold(h ^ s2, count ^ s1);
    }

    quint64 m_hash = 0xcbf29ce484222325ULL;
};

// One rendering of what changed since the answer the browser shows: each
// changed control becomes a part; inside a part, a control that the browser
// still shows unchanged is only a placeholder, and its children are looked at
// after the part.
class FormChanges {
public:
    FormChanges(const TIWAppForm& form, quint32 shown)
        : m_form(form)
        , m_shown(shown)
    {
    }

    // False when the page has to be rendered whole instead.
    bool collect(std::vector<std::pair<QString, QString>>& parts) { return walk(m_form, m_form.usable(), parts); }

    // Whether every control the page would show was sent with answer 'shown' and
    // is as it was then.
    static bool unchanged(const TIWControl& parent, quint32 shown);

    // Writes the placeholder when the browser shows the control as it is.
    bool keep(const TIWControl& control, quint64 hash, QString& out);

private:
    // 'usable': the parent's usable(), handed down rather than asked of every child.
    bool walk(const TIWControl& parent, bool usable, std::vector<std::pair<QString, QString>>& parts);

    const TIWAppForm& m_form;
    quint32 m_shown;
    std::vector<const TIWControl*> m_kept;
};

} // namespace web
