#pragma once

#include <QString>

#include <deque>

namespace engine {

// Caption strings waiting to be rendered, oldest first. Touched by the main thread
// only: socket handlers, the start-up lines and the settings lines append, the
// scroll animation takes from the front.
class TCaptionQueue {
public:
    void append(const QString& text) { m_entries.push_back(text); }
    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    const QString& at(int index) const { return m_entries.at(size_t(index)); }
    void deleteFirst()
    {
        if (!m_entries.empty())
            m_entries.pop_front();
    }
    void clear() { m_entries.clear(); }

private:
    std::deque<QString> m_entries;
};

extern TCaptionQueue CaptionQueue;

} // namespace engine
