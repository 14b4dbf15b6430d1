/*
 * Gives the tests a view of the X server that the `DISPLAY` environment variable names, through
 * one xcb connection. It lists the viewable top-level windows, picks out those whose `_NET_WM_PID`
 * names a process, and reads focus and titles. It also minimises and closes windows the way a
 * window manager would. Every xcb reply is allocated with malloc and freed through `ReplyPtr`.
 * Requests are written out at once by `xcb_flush` only in the two methods that change windows.
 */
#include "x_windows.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tb::test_support {
namespace {

// xcb replies must be released with free, so the deleter is `std::free` instead of delete.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// The `WM_STATE` value that the ICCCM defines for an iconic, that is minimised, window.
constexpr std::uint32_t kIconicState = 3;

}  // namespace

XDisplay::XDisplay()
{
    int screenNumber = 0;
    // With a null name, xcb reads `DISPLAY` and stores the screen it names. For example, ":99.1"
    // gives 1, and the loop below then steps once to the second root.
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // A failed connection is still an object that must be disconnected; it is released here and
    // never kept.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
}

XDisplay::~XDisplay()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

xcb_atom_t XDisplay::atom(const char* name)
{
    auto reply = owned(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<unsigned char> XDisplay::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    auto reply =
        owned(xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 4096), nullptr));
    // A type of None means the window has no such property. If the property has another type, X
    // sends back no bytes, so the result is empty either way.
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    const auto* value = static_cast<const unsigned char*>(xcb_get_property_value(reply.get()));
    return {value, value + xcb_get_property_value_length(reply.get())};
}

std::vector<xcb_window_t> XDisplay::shownWindows()
{
    std::vector<xcb_window_t> windows;
    // The X server lists the root's children from the bottom of the stack to the top, and the
    // result keeps that order.
    auto tree = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto attributes =
            owned(xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
        // Override-redirect windows, which bypass any window manager, are left out.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
            windows.push_back(children[i]);
    }
    return windows;
}

std::vector<xcb_window_t> XDisplay::shownWindowsOf(pid_t pid)
{
    std::vector<xcb_window_t> windows;
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    for (const xcb_window_t window : shownWindows()) {
        const std::vector<unsigned char> value = property(window, pidAtom, XCB_ATOM_CARDINAL);
        std::uint32_t owner = 0;
        // `_NET_WM_PID` is a single 32-bit CARDINAL, which xcb delivers in this machine's byte
        // order. A window without it keeps owner 0, so it matches no real pid.
        if (value.size() == sizeof owner)
            std::memcpy(&owner, value.data(), sizeof owner);
        if (owner == static_cast<std::uint32_t>(pid))
            windows.push_back(window);
    }
    return windows;
}

bool XDisplay::shown(xcb_window_t window)
{
    auto attributes =
        owned(xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    // Unlike `shownWindows`, this does not exclude override-redirect windows.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t XDisplay::focus()
{
    auto reply = owned(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
}

std::string XDisplay::title(xcb_window_t window)
{
    const std::vector<unsigned char> value = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    return {value.begin(), value.end()};
}

void XDisplay::minimise(xcb_window_t window)
{
    const xcb_atom_t wmState = atom("WM_STATE");
    // `WM_STATE` holds two 32-bit values: the state and an icon window, here None.
    const std::uint32_t state[] = {kIconicState, XCB_WINDOW_NONE};
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, state);
    // The focus, if it was there, reverts by itself. Setting it here would stamp it with a
    // time later than any the window's owner knows, and the server would refuse its owner's
    // own request for it afterwards.
    xcb_unmap_window(m_connection, window);
    xcb_flush(m_connection);
}

void XDisplay::close(xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask, X delivers the event to the client that created the window, and
    // that client sees the window manager's usual request to close.
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(m_connection);
}

}  // namespace tb::test_support
