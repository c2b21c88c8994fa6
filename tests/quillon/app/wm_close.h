// The window manager's close of a top-level window, as its close button
// sends it: a WM_DELETE_WINDOW message from another X client. The send is
// checked, so a window that is gone is an error and not a close.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quillon::test {

inline bool SendWindowManagerClose(uint32_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    bool ok = ev.type != XCB_ATOM_NONE && ev.data.data32[0] != XCB_ATOM_NONE;
    if (ok) {
        xcb_void_cookie_t sent =
            xcb_send_event_checked(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_generic_error_t* error = xcb_request_check(c, sent);
        ok = error == nullptr;
        std::free(error);
    }
    xcb_disconnect(c);
    return ok;
}

}  // namespace quillon::test
