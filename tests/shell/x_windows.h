#pragma once
// The X display as a window manager and a user see it, for tests that watch other processes'
// windows: which top-level windows a process shows, their stacking and the input focus, and
// the two things a window manager does to them (minimise, close). Talks X directly, so the
// test process needs no toolkit of its own.

#include <xcb/xcb.h>

#include <sys/types.h>
#include <string>
#include <vector>

namespace tb::test_support {

class XDisplay {
public:
    XDisplay();  // the display named by DISPLAY
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool connected() const { return m_connection != nullptr; }

    // The managed top-level windows on screen (mapped, not override-redirect), bottom to top.
    std::vector<xcb_window_t> shownWindows();
    // Those of them that belong to the process pid (by _NET_WM_PID).
    std::vector<xcb_window_t> shownWindowsOf(pid_t pid);
    bool shown(xcb_window_t window);
    xcb_window_t focus();
    std::string title(xcb_window_t window);  // _NET_WM_NAME, UTF-8

    // As a window manager minimises a window: WM_STATE becomes Iconic and the window is unmapped.
    void minimise(xcb_window_t window);
    // As a window manager passes on the user's click on a window's close button.
    void close(xcb_window_t window);

private:
    xcb_atom_t atom(const char* name);
    std::vector<unsigned char> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

}  // namespace tb::test_support
