#include "shell/CaptionImageView.h"

#include "shell/DisplayForm.h"
#include "shell/X11Windows.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSocketNotifier>

#include <xcb/shm.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace shell {

namespace {

// Whether the caption surface's pixels (32 bits, blue first in memory) are what
// the X server takes for windows of the screen's depth, byte for byte.
bool serverTakesOurPixels(xcb_connection_t* connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen || (screen->root_depth != 24 && screen->root_depth != 32))
        return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth)
            return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    }
    return false;
}

double steadyMs(std::chrono::steady_clock::time_point when)
{
    return std::chrono::duration<double, std::milli>(when.time_since_epoch()).count();
}

// The SYNC extension's counter of the server's time in milliseconds; 0: none.
std::uint32_t serverTimeCounter(xcb_connection_t* connection)
{
    x11::Reply<xcb_sync_list_system_counters_reply_t> list(
        xcb_sync_list_system_counters_reply(connection, xcb_sync_list_system_counters(connection), nullptr));
    if (!list)
        return 0;
    // Each entry: counter (4 bytes), resolution (8), name length (2), the name,
    // padded to 4 bytes. Walked by hand: the entries are not all the same size.
    const auto* entry = reinterpret_cast<const std::uint8_t*>(list.get() + 1);
    const auto* end = reinterpret_cast<const std::uint8_t*>(list.get()) + 32 + std::size_t(list->length) * 4;
    for (std::uint32_t i = 0; i < list->counters_len && entry + 14 <= end; ++i) {
        std::uint32_t counter = 0;
        std::uint16_t length = 0;
        std::memcpy(&counter, entry, 4);
        std::memcpy(&length, entry + 12, 2);
        if (entry + 14 + length > end)
            break;
        if (length == 10 && std::memcmp(entry + 14, "SERVERTIME", 10) == 0)
            return counter;
        entry += (14 + std::size_t(length) + 3) & ~std::size_t(3);
    }
    return 0;
}

} // namespace

CaptionImageView::CaptionImageView(TDisplayForm& form)
    : QWidget(&form)
    , m_form(form)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Asked for once: finding it goes through the toolkit's interfaces by name.
    m_connection = x11::connection();
    xcb_connection_t* connection = m_connection;
    if (connection && serverTakesOurPixels(connection)) {
        m_native = true;
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_drawing = connection;
        openDrawingConnection();
        // Big requests where the server has them; the length is in 4-byte units.
        m_maxPutBytes = xcb_get_maximum_request_length(m_drawing) * 4 - sizeof(xcb_put_image_request_t);
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(m_drawing, &xcb_shm_id);
        if (shm && shm->present) {
            m_sharedOffered = true;
            m_completion = std::uint8_t(shm->first_event + XCB_SHM_COMPLETION);
        }
    }
}

CaptionImageView::~CaptionImageView()
{
    if (!m_native)
        return;
    // Its native window goes first: hidden, the X11 window is also let go as the
    // one that took the last mouse press, which would otherwise outlive it.
    hide();
    QCoreApplication::instance()->removeNativeEventFilter(this);
    dropSharedMemory();
    if (m_gc && m_drawing)
        xcb_free_gc(m_drawing, m_gc);
    delete m_drawingEvents;
    if (m_ownDrawing)
        xcb_disconnect(m_drawing); // what it made on the server goes with it
}

void CaptionImageView::openDrawingConnection()
{
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty())
        return;
    xcb_connection_t* own = xcb_connect(name.constData(), nullptr);
    if (xcb_connection_has_error(own)) {
        xcb_disconnect(own);
        return;
    }
    // The toolkit's server, which may have been named otherwise: a name made known
    // on the toolkit's connection is found under the same number on this one.
    static constexpr char Mark[] = "_TESSIVAL_CAPTION_VIEW";
    const auto length = std::uint16_t(sizeof Mark - 1);
    x11::Reply<xcb_intern_atom_reply_t> made(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, length, Mark), nullptr));
    x11::Reply<xcb_intern_atom_reply_t> found(
        xcb_intern_atom_reply(own, xcb_intern_atom(own, 1, length, Mark), nullptr));
    if (!made || !found || made->atom == XCB_ATOM_NONE || made->atom != found->atom) {
        xcb_disconnect(own);
        return;
    }
    m_drawing = own;
    m_ownDrawing = true;
    m_drawingEvents = new QSocketNotifier(xcb_get_file_descriptor(own), QSocketNotifier::Read, this);
    connect(m_drawingEvents, &QSocketNotifier::activated, this, [this] { takeDrawingEvents(true); });

    const xcb_query_extension_reply_t* sync = xcb_get_extension_data(own, &xcb_sync_id);
    if (!sync || !sync->present)
        return;
    x11::Reply<xcb_sync_initialize_reply_t> version(xcb_sync_initialize_reply(
        own, xcb_sync_initialize(own, XCB_SYNC_MAJOR_VERSION, XCB_SYNC_MINOR_VERSION), nullptr));
    const std::uint32_t counter = version ? serverTimeCounter(own) : 0;
    if (counter == 0)
        return;
    const auto asked = std::chrono::steady_clock::now();
    x11::Reply<xcb_sync_query_counter_reply_t> now(
        xcb_sync_query_counter_reply(own, xcb_sync_query_counter(own, counter), nullptr));
    const auto answered = std::chrono::steady_clock::now();
    if (!now)
        return;
    const auto value = std::int64_t((std::uint64_t(std::uint32_t(now->counter_value.hi)) << 32) | now->counter_value.lo);
    m_serverAheadMs = double(value) - (steadyMs(asked) + steadyMs(answered)) / 2;
    m_serverTime = counter;
}

void CaptionImageView::takeDrawingEvents(bool fromSocket)
{
    while (xcb_generic_event_t* event = fromSocket ? xcb_poll_for_event(m_drawing) : xcb_poll_for_queued_event(m_drawing)) {
        if (m_completion && (event->response_type & 0x7F) == m_completion) {
            const auto* completion = reinterpret_cast<const xcb_shm_completion_event_t*>(event);
            sharedPutRead(completion->shmseg, completion->offset);
        }
        std::free(event);
    }
}

void CaptionImageView::sharedPutRead(std::uint32_t segment, std::uint32_t offset)
{
    if (segment == m_segment && offset == m_freeingOffset)
        m_otherHalfFree = true;
}

void CaptionImageView::flush()
{
    xcb_flush(m_drawing);
    // Sending may have read what the server sent meanwhile: the socket says nothing
    // more of it.
    if (m_ownDrawing)
        takeDrawingEvents(false);
}

bool CaptionImageView::canDrawAhead() const
{
    return m_native && m_ownDrawing && m_serverTime != 0 && m_window != 0 && m_unobscured && isVisible()
        && updatesEnabled() && m_window == xcb_window_t(internalWinId())
        && m_form.engine().captionPixels().size() == size();
}

void CaptionImageView::drawAt(std::optional<std::chrono::steady_clock::time_point> when)
{
    const bool held = m_drawAt.has_value() || m_sendsHeld;
    m_drawAt = when;
    if (when)
        return;
    m_sendsHeld = false;
    if (held && m_drawing)
        flush();
}

void CaptionImageView::setUpSharedMemory()
{
    xcb_connection_t* connection = m_drawing;
    const QImage& image = m_form.engine().captionPixels();
    // Each half holds the whole view, the most one put sends.
    const std::size_t wanted = std::size_t(image.width()) * std::size_t(image.height()) * 4;
    if (!m_sharedOffered || !connection || wanted == 0 || wanted <= m_halfBytes)
        return;
    dropSharedMemory();
    const int id = shmget(IPC_PRIVATE, 2 * wanted, IPC_CREAT | 0600);
    if (id < 0) {
        m_sharedOffered = false;
        return;
    }
    void* memory = shmat(id, nullptr, 0);
    const std::uint32_t segment = xcb_generate_id(connection);
    x11::Reply<xcb_generic_error_t> error(memory == reinterpret_cast<void*>(-1)
            ? nullptr
            : xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, std::uint32_t(id), 1)));
    // Marked for removal at once: it goes when both sides have let it go.
    shmctl(id, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1) || error) {
        // A server on another machine cannot see our memory: the socket it is.
        if (memory != reinterpret_cast<void*>(-1))
            shmdt(memory);
        m_sharedOffered = false;
        return;
    }
    m_segment = segment;
    m_shared = static_cast<std::uint8_t*>(memory);
    m_halfBytes = wanted;
}

void CaptionImageView::dropSharedMemory()
{
    // The server reads the puts already sent before it lets the segment go.
    if (m_segment && m_drawing)
        xcb_shm_detach(m_drawing, m_segment);
    if (m_shared)
        shmdt(m_shared);
    m_segment = 0;
    m_shared = nullptr;
    m_halfBytes = 0;
    m_half = 0;
    m_sharedNext = 0;
    m_otherHalfFree = true;
    m_freeingOffset = 0;
}

bool CaptionImageView::putShared(
    int x, int y, int width, int rows, const std::uint8_t* data, std::uint32_t rowBytes, std::uint32_t stride)
{
    if (!m_sharedOffered)
        return false;
    setUpSharedMemory();
    const std::size_t bytes = std::size_t(rowBytes) * std::size_t(rows);
    if (!m_shared || bytes > m_halfBytes)
        return false;
    // The rows go after the last ones in the half being filled. Where they do not
    // fit, writing moves on to the other half once the server has read everything
    // put there before, and that first put into it asks to be told when it has been
    // read: by then the server has read the whole half before it too.
    bool tell = false;
    if (m_sharedNext + bytes > std::size_t(m_half + 1) * m_halfBytes) {
        if (!m_otherHalfFree)
            return false;
        m_half = 1 - m_half;
        m_sharedNext = std::size_t(m_half) * m_halfBytes;
        m_otherHalfFree = false;
        m_freeingOffset = std::uint32_t(m_sharedNext);
        tell = true;
    }
    const std::size_t offset = m_sharedNext;
    for (int row = 0; row < rows; ++row)
        std::memcpy(m_shared + offset + std::size_t(row) * rowBytes, data + std::size_t(row) * stride, rowBytes);
    xcb_shm_put_image(m_drawing, m_window, m_gc, std::uint16_t(width), std::uint16_t(rows), 0, 0,
        std::uint16_t(width), std::uint16_t(rows), std::int16_t(x), std::int16_t(y), m_depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
        tell ? 1 : 0, m_segment, std::uint32_t(offset));
    m_sharedNext = offset + bytes;
    return true;
}

QPaintEngine* CaptionImageView::paintEngine() const
{
    // Painting itself, the view has no paint engine for the toolkit to use.
    return m_native ? nullptr : QWidget::paintEngine();
}

std::uint32_t CaptionImageView::drawable()
{
    xcb_connection_t* connection = m_connection;
    const auto window = xcb_window_t(internalWinId());
    if (!connection || window == 0)
        return 0;
    if (window == m_window)
        return m_window;
    // A new native window (the first, or one made again for new window flags).
    if (m_gc)
        xcb_free_gc(m_drawing, m_gc);
    m_window = window;
    m_unobscured = false; // until the server says so
    // Asked on the toolkit's connection, whose answer comes after the window is
    // made: the view's own connection may then use it.
    x11::Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    m_depth = geometry ? geometry->depth : 24;
    m_gc = xcb_generate_id(m_drawing);
    const std::uint32_t noExposures = 0; // an area that cannot be copied is repainted whole
    xcb_create_gc(m_drawing, m_gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    x11::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    if (attributes) {
        const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    }
    return m_window;
}

bool CaptionImageView::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_window == 0 || eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if (!m_ownDrawing && m_completion && (event->response_type & 0x7F) == m_completion) {
        const auto* completion = static_cast<const xcb_shm_completion_event_t*>(message);
        sharedPutRead(completion->shmseg, completion->offset);
        return false;
    }
    if ((event->response_type & 0x7F) != XCB_VISIBILITY_NOTIFY)
        return false;
    const auto* visibility = static_cast<const xcb_visibility_notify_event_t*>(message);
    if (visibility->window == m_window)
        m_unobscured = visibility->state == XCB_VISIBILITY_UNOBSCURED;
    return false; // the toolkit may want it too
}

void CaptionImageView::put(const QRect& area)
{
    xcb_connection_t* connection = m_drawing;
    const QImage& image = m_form.shownCaptionImage();
    const QRect rect = area & image.rect() & this->rect();
    if (!connection || m_window == 0 || rect.isEmpty())
        return;
    const int width = rect.width();
    const std::uint32_t rowBytes = std::uint32_t(width) * 4;
    const int rowsPerPut = std::max<int>(1, int(m_maxPutBytes / rowBytes));
    const bool wholeRows = rect.x() == 0 && width == image.width() && image.bytesPerLine() == int(rowBytes);
    const auto* first = image.constScanLine(rect.top()) + std::size_t(rect.x()) * 4;
    if (putShared(rect.x(), rect.top(), width, rect.height(), first, rowBytes, std::uint32_t(image.bytesPerLine())))
        return;
    for (int top = rect.top(); top <= rect.bottom(); top += rowsPerPut) {
        const int rows = std::min(rowsPerPut, rect.bottom() + 1 - top);
        const std::uint8_t* data = image.constScanLine(top);
        if (!wholeRows) {
            m_rowBuffer.resize(size_t(width) * size_t(rows));
            for (int row = 0; row < rows; ++row)
                std::memcpy(&m_rowBuffer[size_t(row) * size_t(width)],
                    reinterpret_cast<const QRgb*>(image.constScanLine(top + row)) + rect.x(), rowBytes);
            data = reinterpret_cast<const std::uint8_t*>(m_rowBuffer.data());
        }
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, std::uint16_t(width), std::uint16_t(rows),
            std::int16_t(rect.x()), std::int16_t(top), 0, m_depth, rowBytes * std::uint32_t(rows), data);
    }
}

bool CaptionImageView::scrollUp(int rows)
{
    if (!m_native || !isVisible() || !updatesEnabled() || rows <= 0 || drawable() == 0)
        return false;
    const QImage& image = m_form.engine().captionPixels();
    if (image.size() != size())
        return false;
    xcb_connection_t* connection = m_drawing;
    const int w = width();
    const int h = height();
    if (m_drawAt && m_serverTime) {
        // The server holds this connection's requests until its clock shows the moment.
        xcb_sync_waitcondition_t condition{};
        const auto at = std::int64_t(std::llround(steadyMs(*m_drawAt) + m_serverAheadMs));
        condition.trigger.counter = m_serverTime;
        condition.trigger.wait_type = XCB_SYNC_VALUETYPE_ABSOLUTE;
        condition.trigger.wait_value.hi = std::int32_t(at >> 32);
        condition.trigger.wait_value.lo = std::uint32_t(at & 0xFFFFFFFF);
        condition.trigger.test_type = XCB_SYNC_TESTTYPE_POSITIVE_COMPARISON;
        // The server tells the moment's passing when it is this far past: never.
        condition.event_threshold.hi = std::numeric_limits<std::int32_t>::max();
        condition.event_threshold.lo = std::numeric_limits<std::uint32_t>::max();
        xcb_sync_await(connection, 1, &condition);
        ++m_drawnAhead;
    }
    if (m_unobscured && rows < h) {
        // Within the server: nothing covers the view, so every row can be copied.
        xcb_copy_area(connection, m_window, m_window, m_gc, 0, std::int16_t(rows), 0, 0, std::uint16_t(w),
            std::uint16_t(h - rows));
        put(QRect(0, h - rows, w, rows));
    } else {
        put(rect());
    }
    // Scrolls held for a later moment go together, when the last is given.
    if (!m_drawAt && !m_sendsHeld)
        flush();
    return true;
}

bool CaptionImageView::event(QEvent* event)
{
    // A native window is made before it is shown: its visibility is asked for at
    // once, so the server tells it when the window is mapped. Asked for later, it
    // would be told only at the next change, and until then every scroll would send
    // the whole view again.
    if (event->type() == QEvent::WinIdChange && m_native)
        drawable();
    return QWidget::event(event);
}

void CaptionImageView::paintEvent(QPaintEvent* event)
{
    const QImage& image = m_form.shownCaptionImage();
    if (image.isNull())
        return;
    if (m_native) {
        if (drawable() == 0)
            return;
        for (const QRect& rect : event->region())
            put(rect);
        flush();
        return;
    }
    // Only what is asked for: while captions scroll, that is the rows that came in.
    QPainter painter(this);
    for (const QRect& rect : event->region())
        painter.drawImage(rect.topLeft(), image, rect);
}

void CaptionImageView::mousePressEvent(QMouseEvent* event)
{
    m_form.CaptionImageMouseDown(event->button(), event->globalPosition().toPoint());
}

void CaptionImageView::mouseMoveEvent(QMouseEvent* event)
{
    m_form.CaptionImageMouseMove(event->globalPosition().toPoint());
}

void CaptionImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_form.CaptionImageMouseUp();
}

} // namespace shell
