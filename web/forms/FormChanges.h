#pragma once

#include "web/forms/Controls.h"

#include <QHash>
#include <QStringList>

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
        add(quint64(qHash(text)));
        add(quint64(text.size()));
    }
    void add(const QStringList& texts)
    {
        add(quint64(texts.size()));
        for (const QString& text : texts)
            add(text);
    }
    quint64 value() const { return m_hash; }

private:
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
    bool collect(std::vector<std::pair<QString, QString>>& parts) { return walk(m_form, parts); }

    // Whether every control the page would show was sent with answer 'shown' and
    // is as it was then.
    static bool unchanged(const TIWControl& parent, quint32 shown);

    // Writes the placeholder when the browser shows the control as it is.
    bool keep(const TIWControl& control, quint64 hash, QString& out);

private:
    bool walk(const TIWControl& parent, std::vector<std::pair<QString, QString>>& parts);

    const TIWAppForm& m_form;
    quint32 m_shown;
    std::vector<const TIWControl*> m_kept;
};

} // namespace web
