// A stand-in notification area for the end-to-end tests: it owns the X11
// system-tray selection and embeds every icon that asks to dock (XEmbed), as
// a desktop panel would. It prints each embedded icon's window id on a line
// of its own, and runs until it is killed.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Waits for the server's reply, one round trip a call. The 0 asks the server to create the name if
// it does not exist yet, so XCB_ATOM_NONE comes back only when the request fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

// Format 32 means the data is read as five 32-bit words. With an empty `mask` the event goes to
// the client that created window `to`; otherwise to the clients that selected those events on it.
// It is only queued here, so callers flush.
void send_message(xcb_connection_t* c, xcb_window_t to, xcb_atom_t type, uint32_t mask, uint32_t d0, uint32_t d1,
                  uint32_t d2, uint32_t d3, uint32_t d4) {
    xcb_client_message_event_t ev = {};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = to;
    ev.type = type;
    ev.data.data32[0] = d0;
    ev.data.data32[1] = d1;
    ev.data.data32[2] = d2;
    ev.data.data32[3] = d3;
    ev.data.data32[4] = d4;
    xcb_send_event(c, 0, to, mask, reinterpret_cast<const char*>(&ev));
}

}  // namespace

int main() {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c || xcb_connection_has_error(c)) {
        std::fprintf(stderr, "tray host: no display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The server lists its screens in order, so the iterator steps on to the one the display name
    // chose.
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;

    // Each screen has a tray selection of its own: screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const std::string selection_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number);
    xcb_atom_t selection = atom(c, selection_name.c_str());
    xcb_atom_t manager = atom(c, "MANAGER");
    xcb_atom_t opcode = atom(c, "_NET_SYSTEM_TRAY_OPCODE");
    xcb_atom_t orientation = atom(c, "_NET_SYSTEM_TRAY_ORIENTATION");
    xcb_atom_t visual = atom(c, "_NET_SYSTEM_TRAY_VISUAL");
    xcb_atom_t xembed = atom(c, "_XEMBED");

    // The panel: a small override-redirect strip at the top-left corner.
    xcb_window_t panel = xcb_generate_id(c);
    // The values must stand in the order of their mask bits, lowest first: back pixel,
    // override-redirect, event mask. The order of the flags in the call below does not matter.
    uint32_t values[] = {screen->black_pixel, 1,
                         XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, panel, screen->root, 0, 0, 240, 32, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    uint32_t horizontal = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, orientation, XCB_ATOM_CARDINAL, 32, 1, &horizontal);
    xcb_visualid_t visual_id = screen->root_visual;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, visual, XCB_ATOM_VISUALID, 32, 1, &visual_id);
    xcb_map_window(c, panel);
    xcb_set_selection_owner(c, panel, selection, XCB_CURRENT_TIME);
    // Setting the owner returns no result, so the owner is read back to confirm that the panel
    // holds the selection.
    auto owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!owner || owner->owner != panel) {
        std::fprintf(stderr, "tray host: the tray selection is taken\n");
        return 1;
    }
    std::free(owner);
    // Announces the new tray on the root window, for icons that started before it and are waiting.
    // It follows the ownership check, since a client that hears it will look up the owner to dock
    // with.
    send_message(c, screen->root, manager, XCB_EVENT_MASK_STRUCTURE_NOTIFY, XCB_CURRENT_TIME, selection, panel, 0, 0);
    xcb_flush(c);
    std::printf("ready %u\n", panel);
    std::fflush(stdout);

    int docked = 0;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        // The top bit marks events sent by another client, as dock requests are: 161 & 0x7f gives
        // 33, XCB_CLIENT_MESSAGE.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            auto* msg = reinterpret_cast<xcb_client_message_event_t*>(event);
            // SYSTEM_TRAY_REQUEST_DOCK: data[1] 0, data[2] the icon's window.
            if (msg->type == opcode && msg->data.data32[1] == 0) {
                xcb_window_t icon = msg->data.data32[2];
                // Icons belong to other programs. In the save set, they are moved back out of the
                // panel when this program's connection ends, instead of being destroyed with it.
                xcb_change_save_set(c, XCB_SET_MODE_INSERT, icon);
                // Slots are 28 pixels apart, a 24-pixel icon and a gap of 4: the first icons stand
                // at x = 4, 32 and 60.
                xcb_reparent_window(c, icon, panel, static_cast<int16_t>(4 + 28 * docked), 4);
                uint32_t size[] = {24, 24};
                xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                xcb_map_window(c, icon);
                // XEMBED_EMBEDDED_NOTIFY, protocol version 0.
                send_message(c, icon, xembed, XCB_EVENT_MASK_NO_EVENT, XCB_CURRENT_TIME, 0, 0, panel, 0);
                // The requests above are only queued, and the next wait could block before they
                // were sent.
                xcb_flush(c);
                ++docked;
                std::printf("icon %u\n", icon);
                std::fflush(stdout);
            }
        }
        std::free(event);
    }
    return 0;
}
