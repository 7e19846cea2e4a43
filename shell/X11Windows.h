#pragma once

// Small pieces of the X11 protocol that the front watch reads the screen with.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace shell::x11 {

// The program's X11 connection; null on another platform (headless).
xcb_connection_t* connection();

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

struct Area {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool overlaps(const Area& other) const
    {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

// A window's area on the screen, its border included.
Area areaOf(const xcb_get_geometry_reply_t& geometry);

// The child of the root window that holds the window: a window manager's frame
// around it, or the window itself when nothing manages it. 0 when it is gone.
xcb_window_t rootChildOf(xcb_connection_t* connection, xcb_window_t window);

// Requests that other programs address to the root window about a window (to
// activate, minimise, move or restate it). Window managers act on them; they reach
// this program only because it listens to the root's children, so the toolkit,
// which would otherwise never see them, is spared them. WM_CHANGE_STATE first.
std::vector<xcb_atom_t> internRootRequests(xcb_connection_t* connection);
// WM_CHANGE_STATE's request to minimise.
constexpr int IconicState = 3;

// Whether Alt and F4 are held down now.
bool closeKeysHeld(xcb_connection_t* connection, xcb_window_t root);

} // namespace shell::x11
