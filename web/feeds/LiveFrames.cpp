/*
 * Turns published caption frames into server-sent event text on an encoder thread and queues it
 * for the subscribed viewers. publish() just stores the newest frame under m_mutex and wakes
 * run(), which encodes with the lock released, then takes it again to record what was sent and
 * call deliver(). Frames published during one encode replace each other, so the last of them is
 * the one encoded next. Viewer::next() takes messages from a queue under the hub's own mutex, so a
 * viewer must not be used after its hub is gone.
 */
#include "web/feeds/LiveFrames.h"

#include <QBuffer>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// m_closing is set before the thread is stopped, so viewers waiting in next() return and publish()
// takes no more frames.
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

void LiveFrames::publish(
    const QImage& frame, std::uint32_t textColour, std::uint32_t backColour, const engine::FrameUnderlay& underlay)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_subscribers.empty() || m_closing)
            return;
        m_pending = frame; // shared; the next change on the main thread detaches it
        m_hasPending = true;
        m_look = Look{textColour, backColour, underlay};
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

// A newcomer gets m_lastWhole at once if that still shows the current frame. Otherwise m_resend
// makes run() encode m_sent again as a whole frame, and m_needsWhole keeps scrolls from the viewer
// until a whole frame has reached it.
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
    // Called with the lock released: a request that published straight away would otherwise block
    // on m_mutex. It is needed because publish() drops frames while there are no subscribers, so
    // m_sent may be empty.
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

// With timeoutMs 0 it returns at once, which is how LiveStream polls it. After close() the
// messages still queued come out first, then empty ones.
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

// Tries shifts from the smallest up and returns the first that fits. With height 100 and shift 3,
// rows 0 to 96 of next must equal rows 3 to 99 of previous. Repeated rows, such as blank ones, can
// let a smaller shift than the real one match; that is still correct, as the kept rows are
// identical and the rest is sent anew.
int LiveFrames::scrollShift(const QImage& previous, const QImage& next, int maxShift)
{
    if (previous.size() != next.size() || previous.format() != next.format() || next.isNull())
        return -1;
    const int height = next.height();
    // Both frames must have four bytes a pixel; a narrower format would be read past the end of
    // its rows.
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
    // At least one row has to be common to both frames, hence height - 1.
    for (int shift = 1; shift <= std::min(maxShift, height - 1); ++shift)
        if (shiftedBy(shift))
            return shift;
    return -1;
}

// Base64 lets the PNG stand inside a JSON string without escaping.
std::string LiveFrames::encodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 80); // light compression: speed over size on loopback
    return bytes.toBase64().toStdString();
}

namespace {

// Colours as the settings keep them (red in the lowest byte) and as QRgb.
struct Rgb {
    int r = 0, g = 0, b = 0;
};
// 0x0000FF is pure red here but blue as a QRgb, so the two kinds of value must not be mixed.
Rgb fromColour(std::uint32_t c)
{
    return {int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255)};
}
Rgb fromPixel(QRgb p)
{
    return {qRed(p), qGreen(p), qBlue(p)};
}
int dot(const Rgb& a, const Rgb& b)
{
    return a.r * b.r + a.g * b.g + a.b * b.b;
}
Rgb minus(const Rgb& a, const Rgb& b)
{
    return {a.r - b.r, a.g - b.g, a.b - b.b};
}

// Nothing is escaped, so the strings must be plain already: kind is a fixed word, png and cover
// are base64. The blank line at the end is what completes the event for the browser.
std::string frameEvent(const char* kind, const QImage& frame, int shift, std::uint32_t text, std::uint32_t back,
    const std::string& png, const std::string& cover, int above = 0)
{
    std::string event = "event: frame\ndata: {\"kind\":\"";
    event += kind;
    event += "\",\"width\":" + std::to_string(frame.width()) + ",\"height\":" + std::to_string(frame.height())
        + ",\"shift\":" + std::to_string(shift) + ",\"text\":" + std::to_string(text)
        + ",\"back\":" + std::to_string(back) + ",\"png\":\"" + png + "\"";
    if (!cover.empty())
        event += ",\"cover\":\"" + cover + "\"";
    if (above > 0)
        event += ",\"above\":" + std::to_string(above);
    event += "}\n\n";
    return event;
}

} // namespace

// Works in passes: glyph() turns pixels into ink (parts), the pen widens the ink into ring, and
// each wanted row takes ring in place, ring moved right and down by drop, or the greater of both.
// A frame that is not RGB32 gives a cover of zeros, and wanted rows below the frame stay zero.
QImage LiveFrames::underlayCover(const QImage& frame, int first, int rows, std::uint32_t text, std::uint32_t back,
    const engine::FrameUnderlay& underlay)
{
    const int width = frame.width();
    const int height = frame.height();
    QImage cover(width, std::max(0, rows), QImage::Format_Grayscale8);
    cover.fill(0);
    if (rows <= 0 || width <= 0 || frame.format() != QImage::Format_RGB32)
        return cover;
    const int outline = std::clamp(underlay.outline, 0, 64);
    const int drop = std::clamp(underlay.drop, 0, 64);

    // How far each pixel is a glyph's: its share of the way from the background
    // towards the text colour, and from the outline colour towards it, the less.
    const Rgb textRgb = fromColour(text);
    const Rgb backRgb = fromColour(back);
    const Rgb lineRgb = fromColour(underlay.colour);
    const Rgb fromBack = minus(textRgb, backRgb);
    const Rgb fromLine = minus(textRgb, lineRgb);
    const int backSpan = dot(fromBack, fromBack);
    const int lineSpan = dot(fromLine, fromLine);
    if (backSpan == 0)
        return cover; // text in the background colour: nothing to tell apart
    const QRgb backPixel = qRgb(backRgb.r, backRgb.g, backRgb.b);
    const QRgb textPixel = qRgb(textRgb.r, textRgb.g, textRgb.b);
    // Projects the pixel onto the line from background to text colour: grey 128 between black and
    // white gives 97920 * 255 / 195075 = 128. The second projection gives 0 for the outline's own
    // colour, even where that lies between the other two. It is left out when outline and text
    // colour are equal, which would divide by zero.
    auto glyph = [&](QRgb pixel) -> int {
        // Most pixels are the background's or the text's own.
        if (pixel == backPixel)
            return 0;
        if (pixel == textPixel)
            return 255;
        const Rgb p = fromPixel(pixel);
        int ink = std::clamp(dot(minus(p, backRgb), fromBack) * 255 / backSpan, 0, 255);
        if (lineSpan > 0)
            ink = std::min(ink, std::clamp(dot(minus(p, lineRgb), fromLine) * 255 / lineSpan, 0, 255));
        return ink;
    };

    // The glyph rows that reach the wanted ones, and the ring (glyph and outline)
    // over the wanted rows and those the shadow comes down from.
    const int reach = outline > 0 ? outline + 1 : 0;
    // With height 100, first 90, rows 10, drop 3 and outline 2, reach is 3: the ring covers rows
    // 87 to 99 and the glyphs are read from rows 84 to 99.
    const int ringTop = std::max(0, first - drop);
    const int ringBottom = std::min(height, first + rows);
    const int seedTop = std::max(0, ringTop - reach);
    const int seedBottom = std::min(height, ringBottom + reach);
    const int ringRows = ringBottom - ringTop;
    std::vector<std::uint8_t> ring(std::size_t(width) * std::max(0, ringRows), 0);
    // A round pen: a glyph pixel covered by INK (of 255) has its edge about INK - 1/2
    // pixel beyond its centre, and the outline reaches OUTLINE pixels beyond that,
    // smoothed over one pixel. Without an outline the ring is the glyph itself.
    const int side = 2 * reach + 1;
    // For outline 2 the weight is 638 at the centre, 128 at distance 2 and -128 at distance 3.
    // Added to a full ink of 255 and clamped, that gives 255, 255 and 127; an ink of 128 gives 0
    // at distance 3. This soft last step is why reach is one more than the outline, and the
    // corners of the square fall below zero, which makes the pen round.
    std::vector<int> pen(std::size_t(side) * side, 0);
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            pen[std::size_t(dy + reach) * side + dx + reach] = outline > 0
                ? int(std::lround((outline + 0.5 - std::sqrt(double(dx * dx + dy * dy))) * 255))
                : 0;
    const int seedRows = std::max(0, seedBottom - seedTop);
    std::vector<std::uint8_t> parts(std::size_t(width) * seedRows);
    for (int y = seedTop; y < seedBottom; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        std::uint8_t* out = parts.data() + std::size_t(y - seedTop) * width;
        for (int x = 0; x < width; ++x)
            out[x] = std::uint8_t(glyph(line[x]));
    }
    // A whole glyph pixel whose eight neighbours are whole too reaches no farther than
    // the glyph's edge pixels around it: it only covers itself.
    const auto inside = [&](int x, int y) {
        // Pixels on the edge have neighbours outside parts, so they take the full pen instead of
        // being tested.
        if (x == 0 || x == width - 1 || y == seedTop || y == seedBottom - 1)
            return false;
        for (int dy = -1; dy <= 1; ++dy) {
            const std::uint8_t* row = parts.data() + std::size_t(y + dy - seedTop) * width + x;
            if (row[-1] != 255 || row[0] != 255 || row[1] != 255)
                return false;
        }
        return true;
    };
    for (int y = seedTop; y < seedBottom; ++y) {
        const std::uint8_t* line = parts.data() + std::size_t(y - seedTop) * width;
        for (int x = 0; x < width; ++x) {
            const int ink = line[x];
            if (ink == 0)
                continue;
            if (reach > 0 && ink == 255 && inside(x, y)) {
                if (y >= ringTop && y < ringBottom)
                    ring[std::size_t(y - ringTop) * width + x] = 255;
                continue;
            }
            for (int dy = -reach; dy <= reach; ++dy) {
                const int ry = y + dy - ringTop;
                if (ry < 0 || ry >= ringRows)
                    continue;
                std::uint8_t* out = ring.data() + std::size_t(ry) * width;
                // Points at the middle of the pen's row, so weights[dx] is valid from -reach to
                // reach. The limits on dx keep x + dx within the image row.
                const int* weights = pen.data() + std::size_t(dy + reach) * side + reach;
                for (int dx = std::max(-reach, -x); dx <= std::min(reach, width - 1 - x); ++dx) {
                    const int value = std::clamp(weights[dx] + ink, 0, 255);
                    // The greatest value wins, so overlapping pen strokes do not add up and the
                    // order of the pixels does not matter.
                    if (value > out[x + dx])
                        out[x + dx] = std::uint8_t(value);
                }
            }
        }
    }
    for (int y = 0; y < rows; ++y) {
        const int fy = first + y;
        if (fy >= height)
            break;
        std::uint8_t* out = cover.scanLine(y);
        // With a shadow but no outline the ring is the bare glyph, and only its moved copy goes
        // into the cover.
        if (outline > 0 || drop == 0) {
            const std::uint8_t* own = ring.data() + std::size_t(fy - ringTop) * width;
            std::copy(own, own + width, out);
        }
        // At the top of the frame ringTop was held at 0, so with drop 3 the rows 0 to 2 have no
        // row above to take a shadow from.
        if (drop > 0 && fy - drop >= ringTop) {
            const std::uint8_t* above = ring.data() + std::size_t(fy - drop - ringTop) * width;
            for (int x = drop; x < width; ++x)
                out[x] = std::max(out[x], above[x - drop]);
        }
    }
    return cover;
}

LiveFrames::Message LiveFrames::wholeMessage(const QImage& frame, const Look& look)
{
    const std::string cover = look.underlay.any()
        ? encodePng(underlayCover(frame, 0, frame.height(), look.text, look.back, look.underlay))
        : std::string();
    return std::make_shared<const std::string>(
        frameEvent("whole", frame, 0, look.text, look.back, encodePng(frame), cover));
}

LiveFrames::Message LiveFrames::scrollMessage(const QImage& frame, int shift, const Look& look)
{
    // With an outline, the rows just above the new ones go again: glyphs that came in
    // at the bottom are outlined up into them, which their cover, sent before the
    // glyphs arrived, does not know. Their pixels are the same as before.
    const int reach = look.underlay.outline > 0 ? look.underlay.outline + 1 : 0;
    // With height 100, shift 20 and outline 2, above is 3 and first is 77, so rows 77 to 99 are
    // sent. The clamp keeps first from going negative when the shift is nearly the whole height.
    const int above = look.underlay.any() ? std::clamp(reach, 0, frame.height() - shift) : 0;
    const int first = frame.height() - shift - above;
    const QImage rows = frame.copy(0, first, frame.width(), shift + above);
    const std::string cover = look.underlay.any()
        ? encodePng(underlayCover(frame, first, shift + above, look.text, look.back, look.underlay))
        : std::string();
    return std::make_shared<const std::string>(
        frameEvent("scroll", frame, shift, look.text, look.back, encodePng(rows), cover, above));
}

void LiveFrames::run(const std::stop_token& stop)
{
    // Long enough for several ticks' worth of rows, so a late encoder still sends scrolls.
    constexpr int MaxShift = 64;
    std::unique_lock lock(m_mutex);
    Look sent{0, 0, {}};
    for (;;) {
        m_wake.wait(lock, stop, [this] { return m_hasPending || m_resend; });
        if (stop.stop_requested())
            return;
        // A resend without a new frame encodes m_sent again. Its shift stays 0, so message stays
        // empty and only viewers that need a whole frame get one.
        const bool fresh = m_hasPending;
        const QImage frame = fresh ? m_pending : m_sent;
        const QImage previous = m_sent;
        m_pending = QImage();
        m_hasPending = false;
        m_resend = false;
        // A resend before anything was sent finds m_sent null. The waiting viewers keep
        // m_needsWhole and are served by the next published frame.
        if (frame.isNull())
            continue;
        // A new look forces a whole frame even when the pixels match or merely scroll: a scroll
        // carries the cover of its own rows only, and the older rows would keep the former outline
        // or shadow.
        const bool coloursChanged = !(m_look == sent);
        sent = m_look;
        const Look look = sent;
        // Decided under the lock because it reads the queues, and before encoding so that a whole
        // frame is made only when needed. With a limit of 32, a viewer with 32 messages waiting is
        // behind, one with 31 is not.
        const bool wholeWanted = std::any_of(m_subscribers.begin(), m_subscribers.end(),
            [this](const auto& v) { return v->m_needsWhole || v->m_queue.size() + 1 > m_queueLimit; });
        lock.unlock();

        int shift = 0;
        if (fresh)
            shift = coloursChanged ? -1 : scrollShift(previous, frame, MaxShift);
        Message whole;
        Message message;
        if (shift < 0 || wholeWanted)
            whole = wholeMessage(frame, look);
        if (shift < 0)
            message = whole;
        else if (shift > 0)
            message = scrollMessage(frame, shift, look);

        lock.lock();
        // unsubscribe() has cleared m_sent and m_lastWhole by now; storing this frame would bring
        // back a state that the next viewer must not start from.
        if (m_subscribers.empty())
            continue; // everybody left while this frame was encoded
        m_sent = frame;
        // An equal frame for which no whole one was made leaves m_lastWhole alone, since it still
        // shows the same pixels.
        if (whole)
            m_lastWhole = whole;
        else if (message)
            m_lastWhole.reset(); // no longer the current frame
        deliver(message, whole);
        if (m_deliveryHook && (message || whole)) {
            // Copied under the lock and called without it, so the hook can be replaced meanwhile
            // and can itself call next() on viewers, which takes m_mutex.
            const std::function<void()> hook = m_deliveryHook;
            lock.unlock();
            hook();
            lock.lock();
        }
    }
}

// Must be called with m_mutex held. Whether a viewer is behind is tested again here, because it
// may have emptied its queue during the encode and can then take the scroll. One that subscribed
// meanwhile and still needs a whole frame gets nothing if only a scroll was made; the m_resend it
// set brings the whole frame in the next round.
void LiveFrames::deliver(const Message& message, const Message& whole)
{
    for (const auto& viewer : m_subscribers) {
        const bool behind = viewer->m_needsWhole || viewer->m_queue.size() + 1 > m_queueLimit;
        if (behind && whole) {
            // The whole frame makes everything queued before it redundant. The count never goes
            // back down, and LiveStream::abandoned() relies on it to tell that a viewer has
            // overflowed.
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
