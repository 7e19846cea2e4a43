/*
 * Asks the X server about windows, atoms and held keys through blocking xcb requests, and turns a
 * geometry reply into screen edges. The connection is null off the xcb platform, so it has to be
 * checked before the other calls take it. Replies sit in Reply, which frees them, and a failed
 * request comes back as 0, XCB_ATOM_NONE or false.
 */
#include "shell/X11Windows.h"

#include <QGuiApplication>

#include <cstring>

namespace shell::x11 {

namespace {

// clang-format off
constexpr const char* RootRequests[] = {
    "WM_CHANGE_STATE",       "_NET_ACTIVE_WINDOW",      "_NET_WM_STATE",       "_NET_CLOSE_WINDOW",
    "_NET_MOVERESIZE_WINDOW", "_NET_WM_MOVERESIZE",     "_NET_RESTACK_WINDOW", "_NET_REQUEST_FRAME_EXTENTS",
    "_NET_WM_DESKTOP",       "_NET_WM_FULLSCREEN_MONITORS", "_KDE_WM_CHANGE_STATE",
};
// clang-format on

} // namespace

xcb_connection_t* connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

Area areaOf(const xcb_get_geometry_reply_t& geometry)
{
    // X reports the width without the border and x at the border's outer edge, so both sides are
    // added: x 10, width 100, border 2 gives right 114.
    const int border = 2 * geometry.border_width;
    return {geometry.x, geometry.y, geometry.x + geometry.width + border, geometry.y + geometry.height + border};
}

xcb_window_t rootChildOf(xcb_connection_t* connection, xcb_window_t window)
{
    // Climbs one parent per round trip. Given the root itself, the parent is 0 and the loop ends;
    // the depth limit bounds the blocking calls.
    for (int depth = 0; depth < 16 && window != 0; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        if (!tree)
            return 0;
        if (tree->parent == tree->root)
            return window;
        window = tree->parent;
    }
    return 0;
}

std::vector<xcb_atom_t> internRootRequests(xcb_connection_t* connection)
{
    std::vector<xcb_intern_atom_cookie_t> cookies;
    // All requests go out before the first reply is awaited, so the names share about one round
    // trip.
    for (const char* name : RootRequests)
        cookies.push_back(xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name));
    std::vector<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t cookie : cookies) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        // A failed name still takes its place, which keeps WM_CHANGE_STATE at index 0.
        atoms.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return atoms;
}

bool closeKeysHeld(xcb_connection_t* connection, xcb_window_t root)
{
    constexpr xcb_keysym_t F4 = 0xFFC1;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, xcb_keycode_t(first), std::uint8_t(count)), nullptr));
    Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
    Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
    if (!mapping || !keymap || !pointer || !(pointer->mask & XCB_MOD_MASK_1))
        return false;
    const int perCode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    // The loop below indexes up to count * perCode, so a shorter reply is turned down here.
    if (perCode == 0 || xcb_get_keyboard_mapping_keysyms_length(mapping.get()) < count * perCode)
        return false;
    for (int i = 0; i < count; ++i) {
        const int code = first + i;
        // Looks only at each key's first, unshifted symbol. The keymap has one bit per keycode:
        // code 70 is byte 8, bit 6.
        if (symbols[i * perCode] == F4 && (keymap->keys[code / 8] & (1 << (code % 8))))
            return true;
    }
    return false;
}

} // namespace shell::x11
