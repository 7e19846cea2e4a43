/*
 * Checks how frames reach viewers as event messages: a whole picture first, then just the new rows
 * when the frame has moved up. The helpers make frames whose rows can be told apart, move them by
 * a known shift, and take the JSON and its PNG back out of a message. With these the tests follow
 * a hub through subscribing, publishing, falling behind and closing. The last two deal with the
 * cover for outlines and shadows, first worked out alone and then as part of the messages.
 */
#include "web/feeds/LiveFrames.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using web::LiveFrames;

namespace {

// A frame whose row y has the grey level (y * 7 + seed) mod 256, so every row differs.
QImage rowsFrame(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // As 7 is odd, the grey levels repeat only after 256 rows, more than any frame here has.
        const int g = (y * 7 + seed) % 256;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill_n(line, width, qRgb(g, g, g));
    }
    return image;
}

// The same frame moved up by `shift` rows, with new rows at the bottom.
QImage scrolled(const QImage& frame, int shift, int seed)
{
    QImage next = frame.copy();
    for (int y = 0; y < frame.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(next.scanLine(y));
        if (y + shift < frame.height()) {
            std::copy_n(reinterpret_cast<const QRgb*>(frame.constScanLine(y + shift)), frame.width(), line);
        } else {
            const int g = (y * 13 + seed) % 256;
            // Red and green always add up to 255 with no blue, so a new row is never grey and
            // cannot be taken for one from rowsFrame.
            std::fill_n(line, frame.width(), qRgb(255 - g, g, 0));
        }
    }
    return next;
}

// Takes the JSON out of one server-sent event. The message must not be null, which callers assert
// first.
QJsonObject payload(const LiveFrames::Message& message)
{
    const std::string& text = *message;
    const auto start = text.find("data: ");
    const auto end = text.find("\n\n");
    // EXPECT is used because googletest's ASSERT macros work only in functions that return
    // nothing.
    EXPECT_EQ(text.rfind("event: frame\n", 0), 0u);
    // Skips the six characters of the data prefix and stops before the blank line that ends the
    // event.
    return QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(start + 6, end - start - 6))).object();
}

// The decoded PNG may come back in another pixel format, so callers convert it to RGB32 before
// they compare.
QImage decode(const QJsonObject& object)
{
    return QImage::fromData(QByteArray::fromBase64(object.value("png").toString().toLatin1()), "PNG");
}

} // namespace

TEST(LiveFrames, ScrollShift)
{
    const QImage base = rowsFrame(40, 30, 1);
    struct Case {
        const char* name;
        QImage next;
        int maxShift;
        int expected;
    };
    QImage dirty = base.copy();
    // One changed pixel is enough: the frame is then neither equal to the base nor a moved copy of
    // it.
    dirty.setPixel(5, 10, qRgb(1, 2, 3));
    // A result of 0 means equal frames, a positive one the number of rows moved, and -1 that no
    // shift within the limit fits. A move by 9 rows with a limit of 8 therefore gives -1.
    const Case cases[] = {
        {"unchanged", base.copy(), 64, 0},
        {"one row", scrolled(base, 1, 5), 64, 1},
        {"four rows", scrolled(base, 4, 5), 64, 4},
        {"beyond the limit", scrolled(base, 9, 5), 8, -1},
        {"a changed pixel", dirty, 64, -1},
        {"another size", rowsFrame(40, 31, 1), 64, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiveFrames::scrollShift(base, c.next, c.maxShift), c.expected) << c.name;
}

TEST(LiveFrames, ViewerGetsWholeFrameThenOnlyNewRows)
{
    LiveFrames hub;
    // Atomic, so the count stays right whichever thread the hub makes the request from.
    std::atomic<int> requests{0};
    hub.setFrameRequest([&] { ++requests; });
    const QImage first = rowsFrame(64, 24, 3);
    hub.publish(first, 0xFFFFFF, 0); // nobody watches yet: ignored
    auto viewer = hub.subscribe();
    EXPECT_EQ(requests, 1) << "a new viewer asks for the current frame";
    // Nothing may be waiting yet: the frame published before the subscription was not kept for
    // this viewer.
    EXPECT_FALSE(viewer->next(50));

    hub.publish(first, 0xFFFFFF, 0);
    auto message = viewer->next(2000);
    ASSERT_TRUE(message);
    QJsonObject object = payload(message);
    EXPECT_EQ(object.value("kind").toString(), "whole");
    EXPECT_EQ(object.value("width").toInt(), 64);
    EXPECT_EQ(object.value("height").toInt(), 24);
    EXPECT_EQ(decode(object).convertToFormat(QImage::Format_RGB32), first);

    const QImage second = scrolled(first, 2, 9);
    hub.publish(second, 0xFFFFFF, 0);
    message = viewer->next(2000);
    ASSERT_TRUE(message);
    object = payload(message);
    EXPECT_EQ(object.value("kind").toString(), "scroll");
    EXPECT_EQ(object.value("shift").toInt(), 2);
    // Only the two new rows travel, which are rows 22 and 23 of 24.
    EXPECT_EQ(decode(object).convertToFormat(QImage::Format_RGB32), second.copy(0, 22, 64, 2));

    hub.publish(second.copy(), 0xFFFFFF, 0); // unchanged: nothing to send
    EXPECT_FALSE(viewer->next(100));

    hub.publish(second.copy(), 0x00FFFF, 0); // new colours: a whole frame carries them
    message = viewer->next(2000);
    ASSERT_TRUE(message);
    object = payload(message);
    EXPECT_EQ(object.value("kind").toString(), "whole");
    EXPECT_EQ(object.value("text").toInt(), 0x00FFFF);
}

TEST(LiveFrames, LateViewerStartsFromTheCurrentFrame)
{
    LiveFrames hub;
    auto early = hub.subscribe();
    QImage frame = rowsFrame(32, 16, 0);
    hub.publish(frame, 0xFFFFFF, 0);
    ASSERT_TRUE(early->next(2000));
    // The current frame is now one that the early viewer got as a change, yet the late one must
    // receive it complete.
    frame = scrolled(frame, 1, 4);
    hub.publish(frame, 0xFFFFFF, 0);
    ASSERT_TRUE(early->next(2000));

    // No publish follows this call, so the first message has to come from what the hub already
    // holds.
    auto late = hub.subscribe();
    auto message = late->next(2000);
    ASSERT_TRUE(message);
    const QJsonObject object = payload(message);
    EXPECT_EQ(object.value("kind").toString(), "whole");
    EXPECT_EQ(decode(object).convertToFormat(QImage::Format_RGB32), frame);
}

TEST(LiveFrames, SlowViewerSkipsToAWholeFrameAndStaysBounded)
{
    // A small limit, so that 40 further frames overrun the sleeper's queue many times.
    constexpr std::size_t Limit = 4;
    LiveFrames hub(Limit);
    auto reader = hub.subscribe();
    auto sleeper = hub.subscribe(); // never reads
    QImage frame = rowsFrame(48, 20, 0);
    hub.publish(frame, 0xFFFFFF, 0);
    ASSERT_TRUE(reader->next(2000));
    for (int i = 1; i <= 40; ++i) {
        // The seed changes with i, so each new bottom row differs from the one before and the
        // shift stays clear.
        frame = scrolled(frame, 1, i);
        hub.publish(frame, 0xFFFFFF, 0);
        // The reader keeps up; each frame reaches it as a one-row scroll.
        auto message = reader->next(2000);
        ASSERT_TRUE(message) << i;
        EXPECT_EQ(payload(message).value("kind").toString(), "scroll");
    }
    EXPECT_EQ(reader->skipped(), 0u);
    EXPECT_GT(sleeper->skipped(), 0u);
    // Whatever it missed, the sleeper's first message now is a whole, current frame.
    std::vector<LiveFrames::Message> backlog;
    // Ends at the first call that finds no message within 10 ms.
    while (auto message = sleeper->next(10))
        backlog.push_back(message);
    ASSERT_FALSE(backlog.empty());
    // However many frames were published, no more messages than the limit may be waiting.
    EXPECT_LE(backlog.size(), Limit);
    const QJsonObject first = payload(backlog.front());
    EXPECT_EQ(first.value("kind").toString(), "whole");
}

TEST(LiveFrames, ClosingWakesViewers)
{
    LiveFrames hub;
    auto viewer = hub.subscribe();
    // The viewer may be closed before or during the wait; either way next has to come back without
    // a message.
    std::thread waiter([&] { EXPECT_FALSE(viewer->next(10000)); });
    hub.close();
    waiter.join();
    EXPECT_TRUE(viewer->closed());
}

// The outline's and shadow's cover, worked out from the glyphs: a white block on black
// is widened by the outline on every side, and the widened block falls again down and
// right by the drop. Asked for the bottom rows only (a scroll), it is the same.
TEST(LiveFrames, UnderlayCoverWidensAndDropsTheGlyphs)
{
    QImage frame(40, 40, QImage::Format_RGB32);
    frame.fill(qRgb(0, 0, 0));
    // The block covers columns and rows 15 to 24, and the spots below are counted from these
    // edges.
    for (int y = 15; y < 25; ++y)
        for (int x = 15; x < 25; ++x)
            frame.setPixel(x, y, qRgb(255, 255, 255));
    struct Spot {
        int x, y;
        bool covered;
    };
    struct Case {
        const char* name;
        engine::FrameUnderlay underlay;
        std::vector<Spot> spots;
    };
    // Outline 3 widens the block to 12 to 27, so 12 and 27 are covered and 10 and 29 are not. Drop
    // 4 alone adds a copy at 19 to 28. Outline 2 with drop 3 gives 13 to 26 and a copy of that at
    // 16 to 29, which covers (28, 28) but not (31, 31).
    const Case cases[] = {
        {"outline 3", {3, 0x000000, 0},
            {{20, 20, true}, {13, 20, true}, {12, 20, true}, {10, 20, false}, {20, 12, true}, {20, 27, true},
                {20, 29, false}, {28, 28, false}}},
        {"shadow alone, drop 4", {0, 0x000000, 4},
            {{20, 20, true}, {27, 27, true}, {14, 20, false}, {20, 14, false}, {27, 20, true}, {30, 30, false}}},
        {"outline 2 and shadow, drop 3", {2, 0x000000, 3},
            {{13, 20, true}, {20, 13, true}, {28, 28, true}, {29, 22, true}, {11, 20, false}, {31, 31, false}}},
        {"a red outline is no glyph", {2, 0x0000FF, 0}, {{20, 20, true}, {13, 20, true}, {11, 20, false}}},
    };
    // Draws a red ring two pixels wide around the block. If it were taken for part of the glyph,
    // the cover would widen from the ring and reach column 11, which the last case expects to be
    // free.
    QImage redRinged = frame.copy();
    for (int y = 13; y < 27; ++y)
        for (int x = 13; x < 27; ++x)
            if (redRinged.pixel(x, y) != qRgb(255, 255, 255))
                redRinged.setPixel(x, y, qRgb(255, 0, 0));
    for (const Case& c : cases) {
        const QImage& source = c.underlay.colour == 0x0000FF ? redRinged : frame;
        const QImage cover = LiveFrames::underlayCover(source, 0, 40, 0xFFFFFF, 0x000000, c.underlay);
        ASSERT_EQ(cover.size(), QSize(40, 40)) << c.name;
        for (const Spot& spot : c.spots) {
            const int value = qGray(cover.pixel(spot.x, spot.y));
            if (spot.covered)
                EXPECT_EQ(value, 255) << c.name << " at " << spot.x << "," << spot.y;
            else
                EXPECT_EQ(value, 0) << c.name << " at " << spot.x << "," << spot.y;
        }
        // Rows 22 to 39 still depend on glyph rows above them: with drop 4 the spot (27, 22) is
        // covered only through (23, 18).
        const QImage bottom = LiveFrames::underlayCover(source, 22, 18, 0xFFFFFF, 0x000000, c.underlay);
        EXPECT_EQ(bottom, cover.copy(0, 22, 40, 18)) << c.name << ": the bottom rows alone";
    }
}

// The cover travels with whole frames and scrolls while an outline or shadow is drawn,
// and not otherwise; a change of the look sends a whole frame.
TEST(LiveFrames, FramesCarryTheCoverWhileTheUnderlayIsDrawn)
{
    LiveFrames hub;
    auto viewer = hub.subscribe();
    QImage frame = rowsFrame(32, 16, 0);
    hub.publish(frame, 0xFFFFFF, 0);
    auto message = viewer->next(2000);
    ASSERT_TRUE(message);
    EXPECT_FALSE(payload(message).contains("cover"));

    const engine::FrameUnderlay outlined{2, 0x000000, 2};
    // The picture is the same as before, so the message can only be due to the new underlay.
    hub.publish(frame, 0xFFFFFF, 0, outlined);
    message = viewer->next(2000);
    ASSERT_TRUE(message);
    QJsonObject object = payload(message);
    EXPECT_EQ(object.value("kind").toString(), "whole") << "a new look";
    QImage cover = QImage::fromData(QByteArray::fromBase64(object.value("cover").toString().toLatin1()), "PNG");
    EXPECT_EQ(cover.size(), QSize(32, 16));

    frame = scrolled(frame, 3, 7);
    hub.publish(frame, 0xFFFFFF, 0, outlined);
    message = viewer->next(2000);
    ASSERT_TRUE(message);
    object = payload(message);
    EXPECT_EQ(object.value("kind").toString(), "scroll");
    EXPECT_EQ(object.value("shift").toInt(), 3);
    // The rows above the new ones again, as far as new glyphs' outline reaches.
    EXPECT_EQ(object.value("above").toInt(), 3);
    // The picture starts three rows above the three new ones: 16 - 3 - 3 = 10, which makes six
    // rows.
    EXPECT_EQ(decode(object).convertToFormat(QImage::Format_RGB32), frame.copy(0, 10, 32, 6));
    cover = QImage::fromData(QByteArray::fromBase64(object.value("cover").toString().toLatin1()), "PNG");
    // The cover has to span the same six rows as the picture it belongs to.
    EXPECT_EQ(cover.size(), QSize(32, 6));
}
