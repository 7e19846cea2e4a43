#include "ReceiveSteps.h"

#include <algorithm>

namespace net {

bool isStatusQuery(const QString& text)
{
    return text.size() == 3 && text[0] == VT && text[1] == u'?' && text[2] == u'0';
}

std::optional<QString> fitTextOf(const QString& text)
{
    if (text.size() < 3 || text[0] != VT || text[1] != u'T' || text[2] != u'L')
        return std::nullopt;
    return text.mid(2, MaxFitText);
}

namespace {

qsizetype keepWithinBound(QString& held)
{
    if (held.size() <= MaxHeldText)
        return 0;
    const qsizetype dropped = held.size() - MaxHeldText;
    held.truncate(MaxHeldText);
    return dropped;
}

bool endsSomething(QChar ch)
{
    return ch == CR || ch == BEL || ch == FF;
}

} // namespace

TcpStep tcpReceiveStep(QString held, const QString& chunk)
{
    TcpStep step;
    QString text = chunk;
    if (isStatusQuery(text)) {
        step.statusQuery = true;
        text.clear();
    } else if (auto fit = fitTextOf(text)) {
        step.fitText = std::move(fit);
        text.clear();
    }

    held.append(text);
    if (std::none_of(held.cbegin(), held.cend(), endsSomething)) {
        step.dropped = keepWithinBound(held);
        step.held = std::move(held);
        return step;
    }

    if (text.contains(QChar(BEL)) && text.contains(QChar(FF))) {
        // BEL and FF push blank screens: only the text up to the first line end
        // goes now, the rest waits for the next data event. All of the rest is
        // kept (up to the bound), so no caption text is lost.
        const qsizetype cr = held.indexOf(QChar(CR));
        const qsizetype taken = cr < 0 ? 0 : cr + 1;
        step.entry = held.left(taken);
        held.remove(0, taken);
        step.dropped = keepWithinBound(held);
        step.held = std::move(held);
    } else {
        step.entry = std::move(held);
    }
    return step;
}

UdpStep udpReceiveStep(UdpInputState state, const QString& datagram, UdpClock::time_point now)
{
    UdpStep step;
    QString text = datagram;
    if (isStatusQuery(text)) {
        step.statusQuery = true;
        text.clear();
    }
    // A fit datagram is also caption text: it goes on to the queue whole.
    step.fitText = fitTextOf(text);

    const bool repeat = state.LastUdpTime && text == state.LastUdpText && now - *state.LastUdpTime < UdpRepeatWindow;
    if (!repeat) {
        state.LastUdpText = text;
        state.LastUdpTime = now;
        step.entry = std::move(text);
    }
    step.state = std::move(state);
    return step;
}

} // namespace net
