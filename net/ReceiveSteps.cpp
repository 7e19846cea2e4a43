#include "net/ReceiveSteps.h"

namespace net {

using namespace engine;

bool isStatusQuery(const QByteArray& bytes)
{
    return bytes.size() == 3 && bytes[0] == char(VT) && bytes[1] == '?' && bytes[2] == '0';
}

std::optional<QByteArray> fitTextOf(const QByteArray& bytes)
{
    if (bytes.size() < 3 || bytes[0] != char(VT) || bytes[1] != 'T' || bytes[2] != 'L')
        return std::nullopt;
    return bytes.mid(2, MaxFitText);
}

Lines splitLines(QByteArray held, const QByteArray& bytes, LineEndReader& reader)
{
    Lines lines;
    qsizetype start = 0;
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        const auto byte = static_cast<unsigned char>(bytes[k]);
        if (!reader.feed(byte))
            continue;
        qsizetype end = k + 1;
        if (byte == CR && end < bytes.size() && bytes[end] == char(LF)) {
            reader.feed(LF);
            ++end;
            ++k;
        }
        held.append(bytes.constData() + start, end - start);
        lines.entries.push_back(std::move(held));
        held = QByteArray();
        start = end;
    }
    held.append(bytes.constData() + start, bytes.size() - start);
    lines.rest = std::move(held);
    return lines;
}

TcpStep tcpReceiveStep(TcpHeldText held, const QByteArray& chunk)
{
    TcpStep step;
    if (isStatusQuery(chunk)) {
        step.statusQuery = true;
        step.held = std::move(held);
        return step;
    }
    if (auto fit = fitTextOf(chunk)) {
        step.fitText = std::move(fit);
        step.held = std::move(held);
        return step;
    }

    Lines lines = splitLines(std::move(held.text), chunk, held.reader);
    step.entries = std::move(lines.entries);
    step.held.text = std::move(lines.rest);
    step.held.reader = held.reader;
    if (step.held.text.size() > MaxHeldText) {
        step.dropped = step.held.text.size() - MaxHeldText;
        step.held.text.truncate(MaxHeldText);
        // Where reading stands is where the kept text ends.
        LineEndReader reader;
        for (const char byte : std::as_const(step.held.text))
            reader.feed(static_cast<unsigned char>(byte));
        step.held.reader = reader;
    }
    return step;
}

UdpStep udpReceiveStep(UdpInputState state, const QByteArray& datagram, UdpClock::time_point now)
{
    UdpStep step;
    QByteArray text = datagram;
    if (isStatusQuery(text)) {
        step.statusQuery = true;
        text.clear();
    }
    // A fit datagram is also caption text: it goes on to the queue whole.
    step.fitText = fitTextOf(text);

    const bool repeat = state.LastUdpTime && text == state.LastUdpText && now - *state.LastUdpTime < UdpRepeatWindow;
    if (!repeat) {
        step.accepted = true;
        state.LastUdpText = text;
        state.LastUdpTime = now;
        // No text is carried from one datagram to the next: what follows the last
        // line end is an entry of its own, and an empty datagram is one empty entry.
        LineEndReader reader;
        Lines lines = splitLines(QByteArray(), text, reader);
        step.entries = std::move(lines.entries);
        if (!lines.rest.isEmpty() || step.entries.empty())
            step.entries.push_back(std::move(lines.rest));
    }
    step.state = std::move(state);
    return step;
}

bool ReplyLimiter::allow(const QHostAddress& from, UdpClock::time_point now)
{
    constexpr auto second = std::chrono::seconds(1);
    auto found = m_windows.find(from);
    if (found == m_windows.end()) {
        if (m_windows.size() >= MaxAddresses) {
            m_windows.removeIf([now, second](const auto& entry) { return now - entry.value().start >= second; });
            if (m_windows.size() >= MaxAddresses) {
                ++m_refused;
                return false;
            }
        }
        found = m_windows.insert(from, Window{now, 0});
    }
    Window& window = found.value();
    if (now - window.start >= second)
        window = Window{now, 0};
    if (window.replies >= RepliesPerSecond) {
        ++m_refused;
        return false;
    }
    ++window.replies;
    return true;
}

} // namespace net
