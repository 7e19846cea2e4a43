#include "net/ReceiveSteps.h"

#include <algorithm>
#include <utility>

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

namespace {

constexpr char StatusQueryBytes[3] = {char(VT), '?', '0'};
constexpr char FitBytes[3] = {char(VT), 'T', 'L'};

// How many bytes from `from` on agree with the start of the command (3: all of it).
int matching(const QByteArray& bytes, qsizetype from, const char (&command)[3])
{
    int n = 0;
    while (n < 3 && from + n < bytes.size() && bytes[from + n] == command[n])
        ++n;
    return n;
}

// Where the line that `reader` is reading ends: the index after its line end (and
// after the LF that follows a CR), or -1 when it does not end within bytes.
qsizetype lineEndFrom(const QByteArray& bytes, qsizetype from, LineEndReader& reader)
{
    for (qsizetype k = from; k < bytes.size(); ++k) {
        const auto byte = static_cast<unsigned char>(bytes[k]);
        if (!reader.feed(byte))
            continue;
        qsizetype end = k + 1;
        if (byte == CR && end < bytes.size() && bytes[end] == char(LF)) {
            reader.feed(LF);
            ++end;
        }
        return end;
    }
    return -1;
}

} // namespace

Lines splitLines(QByteArray held, const QByteArray& bytes, LineEndReader& reader)
{
    Lines lines;
    qsizetype start = 0;
    for (qsizetype end = lineEndFrom(bytes, start, reader); end >= 0; end = lineEndFrom(bytes, start, reader)) {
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
        step.commands.push_back({TcpCommand::Kind::StatusQuery, {}, 0});
        step.held = std::move(held);
        return step;
    }
    // The start of a command that ended the last chunk goes on here.
    const QByteArray bytes = held.commandStart.isEmpty() ? chunk : held.commandStart + chunk;
    held.commandStart.clear();

    bool chunkStart = true;
    qsizetype k = 0;
    while (k < bytes.size()) {
        if (chunkStart || !held.lineBegun) {
            const int query = matching(bytes, k, StatusQueryBytes);
            const int fit = matching(bytes, k, FitBytes);
            if (query == 3 || fit == 3) {
                // A new command at the start of a chunk ends a fit left open.
                held.openFit.reset();
                held.fitEndedAtCr = false;
                chunkStart = false;
                k += 3;
                if (query == 3) {
                    step.commands.push_back({TcpCommand::Kind::StatusQuery, {}, step.entries.size()});
                    continue;
                }
                held.openFit = QByteArray("L");
                held.fitReader = LineEndReader();
                for (const char byte : FitBytes)
                    held.fitReader.feed(static_cast<unsigned char>(byte));
                if (k == bytes.size())
                    step.commands.push_back({TcpCommand::Kind::Fit, *held.openFit, step.entries.size()});
                continue;
            }
            if (!held.openFit && !held.lineBegun && std::max(query, fit) == bytes.size() - k) {
                held.commandStart = bytes.mid(k);
                break;
            }
        }
        chunkStart = false;

        if (held.openFit && held.fitEndedAtCr) {
            // The LF of the CR LF that closed the fit in the last chunk is the fit's too.
            held.fitEndedAtCr = false;
            QByteArray fit = *std::exchange(held.openFit, std::nullopt);
            if (bytes[k] == char(LF)) {
                if (fit.size() < MaxFitText) {
                    fit.append(char(LF));
                    step.commands.push_back({TcpCommand::Kind::Fit, fit, step.entries.size()});
                }
                ++k;
            }
            continue;
        }
        if (held.openFit) {
            // The fit's own line: measured up to MaxFitText bytes, the rest of it swallowed.
            const qsizetype end = lineEndFrom(bytes, k, held.fitReader);
            const qsizetype stop = end < 0 ? bytes.size() : end;
            QByteArray& fit = *held.openFit;
            fit.append(bytes.constData() + k, std::min(stop - k, std::max<qsizetype>(0, MaxFitText - fit.size())));
            step.commands.push_back({TcpCommand::Kind::Fit, fit, step.entries.size()});
            if (end == bytes.size() && bytes[end - 1] == char(CR))
                held.fitEndedAtCr = true;
            else if (end >= 0)
                held.openFit.reset();
            k = stop;
            continue;
        }

        // LF draws nothing: where no text is held it leaves room for a command.
        if (!held.lineBegun && bytes[k] == char(LF)) {
            held.text.append(char(LF));
            held.reader.feed(LF);
            ++k;
            continue;
        }

        // Caption text, up to and including its line end.
        const qsizetype end = lineEndFrom(bytes, k, held.reader);
        const qsizetype stop = end < 0 ? bytes.size() : end;
        held.text.append(bytes.constData() + k, stop - k);
        k = stop;
        if (end < 0) {
            held.lineBegun = true;
            break;
        }
        step.entries.push_back(std::move(held.text));
        held.text = QByteArray();
        held.lineBegun = false;
    }

    if (held.text.size() > MaxHeldText) {
        step.dropped = held.text.size() - MaxHeldText;
        held.text.truncate(MaxHeldText);
        // Where reading stands is where the kept text ends.
        LineEndReader reader;
        for (const char byte : std::as_const(held.text))
            reader.feed(static_cast<unsigned char>(byte));
        held.reader = reader;
    }
    step.held = std::move(held);
    return step;
}

UdpStep udpReceiveStep(UdpInputState state, const QByteArray& datagram, UdpClock::time_point arrived)
{
    UdpStep step;
    QByteArray text = datagram;
    if (isStatusQuery(text)) {
        step.statusQuery = true;
        text.clear();
    }
    // A fit datagram is also caption text: it goes on to the queue whole.
    step.fitText = fitTextOf(text);

    const bool repeat
        = state.LastUdpTime && text == state.LastUdpText && arrived - *state.LastUdpTime < UdpRepeatWindow;
    if (!repeat) {
        step.accepted = true;
        state.LastUdpText = text;
        state.LastUdpTime = arrived;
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

void ReplyLimiter::refill(Bucket& bucket, double rate, double burst, UdpClock::time_point now)
{
    if (now <= bucket.at)
        return;
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    bucket.tokens = std::min(burst, bucket.tokens + seconds * rate);
    bucket.at = now;
}

bool ReplyLimiter::full(const Bucket& bucket, double rate, double burst, UdpClock::time_point now)
{
    const double seconds = now > bucket.at ? std::chrono::duration<double>(now - bucket.at).count() : 0.0;
    return bucket.tokens + seconds * rate >= burst;
}

void ReplyLimiter::forgetFullBudgets(UdpClock::time_point now)
{
    if (m_lastSweep && now - *m_lastSweep < SweepInterval)
        return;
    m_lastSweep = now;
    m_buckets.removeIf([now](const auto& entry) { return full(entry.value(), PerAddressRate, PerAddressBurst, now); });
}

bool ReplyLimiter::allow(const QHostAddress& from, UdpClock::time_point now)
{
    refill(m_total, TotalRate, TotalBurst, now);
    auto found = m_buckets.find(from);
    if (found != m_buckets.end())
        refill(found.value(), PerAddressRate, PerAddressBurst, now);
    const bool addressHasBudget = found == m_buckets.end() || found.value().tokens >= 1.0;
    if (m_total.tokens < 1.0 || !addressHasBudget) {
        ++m_refused;
        return false;
    }
    if (found == m_buckets.end()) {
        if (m_buckets.size() >= MaxAddresses)
            forgetFullBudgets(now);
        if (m_buckets.size() >= MaxAddresses) {
            ++m_refused;
            return false;
        }
        found = m_buckets.insert(from, Bucket{PerAddressBurst, now});
        m_mostAddresses = std::max(m_mostAddresses, int(m_buckets.size()));
    }
    found.value().tokens -= 1.0;
    m_total.tokens -= 1.0;
    return true;
}

} // namespace net
