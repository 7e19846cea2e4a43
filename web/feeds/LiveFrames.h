#pragma once

#include "engine/FrameSink.h"
#include "engine/OwnedThread.h"

#include <QImage>

#include <condition_variable>
#include <stop_token>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace web {

// Hands the visible caption surface to browsers watching the live view.
//
// The main thread publishes each changed frame (a shallow copy, only while somebody
// watches) and never waits. An encoder thread of its own compares the frame with
// the last one it sent: a pure scroll becomes a message carrying just the rows that
// came in at the bottom, anything else a whole frame. Each message is encoded once
// and shared by all viewers. A viewer's queue is bounded: one that falls behind
// loses its queue and starts again from a whole frame, so a slow browser costs
// neither memory nor animation time.
class LiveFrames : public engine::FrameSink {
public:
    // Messages are server-sent events ("event: ...\ndata: ...\n\n"), ready to write.
    using Message = std::shared_ptr<const std::string>;

    class Viewer {
    public:
        // Waits up to timeoutMs for the next message; empty when none came or the
        // hub is closing.
        Message next(int timeoutMs);
        bool closed() const;
        // Messages dropped because this viewer fell behind.
        std::uint64_t skipped() const;

    private:
        friend class LiveFrames;
        LiveFrames* m_hub = nullptr;
        std::deque<Message> m_queue;
        bool m_needsWhole = true;
        std::uint64_t m_skipped = 0;
    };

    explicit LiveFrames(std::size_t queueLimit = 32);
    ~LiveFrames();
    LiveFrames(const LiveFrames&) = delete;
    LiveFrames& operator=(const LiveFrames&) = delete;

    // engine::FrameSink. Publishing is cheap when nobody watches; a new viewer asks
    // (from its own thread) for the current frame.
    void publish(const QImage& frame, std::uint32_t textColour, std::uint32_t backColour,
        const engine::FrameUnderlay& underlay = {}) override;
    bool watched() const override;
    void setFrameRequest(std::function<void()> request) override;

    // Called (from the encoder thread, no lock held) after messages were queued
    // for the viewers, so that a server waiting on many viewers without a thread
    // each can go and write them.
    void setDeliveryHook(std::function<void()> hook);

    std::shared_ptr<Viewer> subscribe();
    void unsubscribe(const std::shared_ptr<Viewer>& viewer);
    int viewerCount() const;

    // Ends the encoder thread and wakes every viewer.
    void close();

    // Rows by which `next` is `previous` moved up, with new rows at the bottom:
    // 0 when the frames are equal, -1 when the change is no pure scroll of at most
    // maxShift rows.
    static int scrollShift(const QImage& previous, const QImage& next, int maxShift);
    static std::string encodePng(const QImage& image);
    // How much the outline and shadow cover each pixel of ROWS rows of `frame` from
    // FIRST on (0 to 255, as an 8-bit grey image), worked out as the window draws
    // them: the glyphs (the pixels towards the text colour, away from both the
    // background and the outline colour) widened by the outline with round ends,
    // then moved by the shadow's drop.
    static QImage underlayCover(const QImage& frame, int first, int rows, std::uint32_t text, std::uint32_t back,
        const engine::FrameUnderlay& underlay);

private:
    void run(const std::stop_token& stop);
    void deliver(const Message& message, const Message& whole);
    struct Look {
        std::uint32_t text = 0xFFFFFF;
        std::uint32_t back = 0;
        engine::FrameUnderlay underlay;
        bool operator==(const Look&) const = default;
    };
    static Message wholeMessage(const QImage& frame, const Look& look);
    static Message scrollMessage(const QImage& frame, int shift, const Look& look);

    const std::size_t m_queueLimit;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake; // encoder: a frame is waiting
    std::condition_variable m_viewers; // viewers: a message is waiting
    std::vector<std::shared_ptr<Viewer>> m_subscribers;
    QImage m_pending;
    bool m_hasPending = false;
    Look m_look;
    bool m_resend = false; // a viewer waits for a whole frame
    QImage m_sent;         // the frame viewers have, as last encoded
    Message m_lastWhole;   // m_sent as a whole frame, while still current
    std::function<void()> m_frameRequest;
    std::function<void()> m_deliveryHook;
    bool m_closing = false;
    engine::OwnedThread m_thread; // the encoder, "live-frames"
};

} // namespace web
