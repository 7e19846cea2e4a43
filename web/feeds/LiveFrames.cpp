#include "web/feeds/LiveFrames.h"

#include <QBuffer>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace web {

LiveFrames::LiveFrames(std::size_t queueLimit)
    : m_queueLimit(std::max<std::size_t>(1, queueLimit))
{
    m_thread.start(QStringLiteral("live-frames"), [this](std::stop_token stop) { run(stop); });
}

LiveFrames::~LiveFrames()
{
    close();
}

void LiveFrames::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_viewers.notify_all();
    m_thread.stop();
}

bool LiveFrames::watched() const
{
    std::lock_guard lock(m_mutex);
    return !m_subscribers.empty();
}

int LiveFrames::viewerCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_subscribers.size());
}

void LiveFrames::publish(const QImage& frame, std::uint32_t textColour, std::uint32_t backColour)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_subscribers.empty() || m_closing)
            return;
        m_pending = frame; // shared; the next change on the main thread detaches it
        m_hasPending = true;
        m_textColour = textColour;
        m_backColour = backColour;
    }
    m_wake.notify_one();
}

void LiveFrames::setFrameRequest(std::function<void()> request)
{
    std::lock_guard lock(m_mutex);
    m_frameRequest = std::move(request);
}

void LiveFrames::setDeliveryHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_deliveryHook = std::move(hook);
}

std::shared_ptr<LiveFrames::Viewer> LiveFrames::subscribe()
{
    auto viewer = std::make_shared<Viewer>();
    viewer->m_hub = this;
    std::function<void()> request;
    {
        std::lock_guard lock(m_mutex);
        m_subscribers.push_back(viewer);
        if (m_lastWhole) {
            viewer->m_queue.push_back(m_lastWhole);
            viewer->m_needsWhole = false;
        } else {
            m_resend = true;
        }
        request = m_frameRequest;
    }
    m_wake.notify_one();
    if (request)
        request();
    return viewer;
}

void LiveFrames::unsubscribe(const std::shared_ptr<Viewer>& viewer)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_subscribers, viewer);
    if (m_subscribers.empty()) {
        // Frames are not followed while nobody watches: start afresh next time.
        m_pending = QImage();
        m_hasPending = false;
        m_sent = QImage();
        m_lastWhole.reset();
    }
}

LiveFrames::Message LiveFrames::Viewer::next(int timeoutMs)
{
    std::unique_lock lock(m_hub->m_mutex);
    m_hub->m_viewers.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [this] { return m_hub->m_closing || !m_queue.empty(); });
    if (m_queue.empty())
        return {};
    Message message = std::move(m_queue.front());
    m_queue.pop_front();
    return message;
}

bool LiveFrames::Viewer::closed() const
{
    std::lock_guard lock(m_hub->m_mutex);
    return m_hub->m_closing;
}

std::uint64_t LiveFrames::Viewer::skipped() const
{
    std::lock_guard lock(m_hub->m_mutex);
    return m_skipped;
}

int LiveFrames::scrollShift(const QImage& previous, const QImage& next, int maxShift)
{
    if (previous.size() != next.size() || previous.format() != next.format() || next.isNull())
        return -1;
    const int height = next.height();
    const size_t rowBytes = size_t(next.width()) * 4;
    auto same = [&](int nextRow, int previousRow) {
        return std::memcmp(next.constScanLine(nextRow), previous.constScanLine(previousRow), rowBytes) == 0;
    };
    auto shiftedBy = [&](int shift) {
        // The ends first: most wrong shifts fail there at once.
        if (!same(0, shift) || !same(height - shift - 1, height - 1))
            return false;
        for (int row = 1; row < height - shift - 1; ++row)
            if (!same(row, row + shift))
                return false;
        return true;
    };
    if (shiftedBy(0))
        return 0;
    for (int shift = 1; shift <= std::min(maxShift, height - 1); ++shift)
        if (shiftedBy(shift))
            return shift;
    return -1;
}

std::string LiveFrames::encodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 80); // light compression: speed over size on loopback
    return bytes.toBase64().toStdString();
}

namespace {

std::string frameEvent(
    const char* kind, const QImage& frame, int shift, std::uint32_t text, std::uint32_t back, const std::string& png)
{
    std::string event = "event: frame\ndata: {\"kind\":\"";
    event += kind;
    event += "\",\"width\":" + std::to_string(frame.width()) + ",\"height\":" + std::to_string(frame.height())
        + ",\"shift\":" + std::to_string(shift) + ",\"text\":" + std::to_string(text)
        + ",\"back\":" + std::to_string(back) + ",\"png\":\"" + png + "\"}\n\n";
    return event;
}

} // namespace

LiveFrames::Message LiveFrames::wholeMessage(const QImage& frame, std::uint32_t text, std::uint32_t back)
{
    return std::make_shared<const std::string>(frameEvent("whole", frame, 0, text, back, encodePng(frame)));
}

LiveFrames::Message LiveFrames::scrollMessage(const QImage& frame, int shift, std::uint32_t text, std::uint32_t back)
{
    const QImage rows = frame.copy(0, frame.height() - shift, frame.width(), shift);
    return std::make_shared<const std::string>(frameEvent("scroll", frame, shift, text, back, encodePng(rows)));
}

void LiveFrames::run(const std::stop_token& stop)
{
    // Long enough for several ticks' worth of rows, so a late encoder still sends scrolls.
    constexpr int MaxShift = 64;
    std::unique_lock lock(m_mutex);
    std::uint32_t sentText = 0;
    std::uint32_t sentBack = 0;
    for (;;) {
        m_wake.wait(lock, stop, [this] { return m_hasPending || m_resend; });
        if (stop.stop_requested())
            return;
        const bool fresh = m_hasPending;
        const QImage frame = fresh ? m_pending : m_sent;
        const QImage previous = m_sent;
        m_pending = QImage();
        m_hasPending = false;
        m_resend = false;
        if (frame.isNull())
            continue;
        const bool coloursChanged = m_textColour != sentText || m_backColour != sentBack;
        sentText = m_textColour;
        sentBack = m_backColour;
        const std::uint32_t text = sentText;
        const std::uint32_t back = sentBack;
        const bool wholeWanted = std::any_of(m_subscribers.begin(), m_subscribers.end(),
            [this](const auto& v) { return v->m_needsWhole || v->m_queue.size() + 1 > m_queueLimit; });
        lock.unlock();

        int shift = 0;
        if (fresh)
            shift = coloursChanged ? -1 : scrollShift(previous, frame, MaxShift);
        Message whole;
        Message message;
        if (shift < 0 || wholeWanted)
            whole = wholeMessage(frame, text, back);
        if (shift < 0)
            message = whole;
        else if (shift > 0)
            message = scrollMessage(frame, shift, text, back);

        lock.lock();
        if (m_subscribers.empty())
            continue; // everybody left while this frame was encoded
        m_sent = frame;
        if (whole)
            m_lastWhole = whole;
        else if (message)
            m_lastWhole.reset(); // no longer the current frame
        deliver(message, whole);
        if (m_deliveryHook && (message || whole)) {
            const std::function<void()> hook = m_deliveryHook;
            lock.unlock();
            hook();
            lock.lock();
        }
    }
}

void LiveFrames::deliver(const Message& message, const Message& whole)
{
    for (const auto& viewer : m_subscribers) {
        const bool behind = viewer->m_needsWhole || viewer->m_queue.size() + 1 > m_queueLimit;
        if (behind && whole) {
            viewer->m_skipped += viewer->m_queue.size();
            viewer->m_queue.clear();
            viewer->m_queue.push_back(whole);
            viewer->m_needsWhole = false;
        } else if (message && !behind) {
            viewer->m_queue.push_back(message);
        }
    }
    m_viewers.notify_all();
}

} // namespace web
