// Session-lock notices over D-Bus and global hot keys as X11 key grabs.
#include <QtGui/qguiapplication_platform.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>

#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QWidget>
#include <QWindow>

#include "qt_internal.hpp"

namespace quillery::host::qt {

// ---- Session lock ----

void SessionWatcher::start() {
    // The login manager's Lock signal for our own session.
    QDBusConnection system = QDBusConnection::systemBus();
    // The login manager maps our process to the path of its session, and Lock is watched on that
    // path alone. If a step fails, this source is left out and the screen savers below still
    // count.
    if (system.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                           "org.freedesktop.login1.Manager", "GetSessionByPID");
        // The cast makes Qt send an unsigned D-Bus integer, the type the method takes; a plain
        // pid_t would go out as a signed one.
        call << static_cast<uint>(getpid());
        QDBusMessage answer = system.call(call, QDBus::Block, 2000);
        if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()) {
            QString path = answer.arguments().first().value<QDBusObjectPath>().path();
            if (!path.isEmpty())
                system.connect("org.freedesktop.login1", path, "org.freedesktop.login1.Session", "Lock", this,
                               SLOT(locked()));
        }
    }
    // Screen savers announce a lock as becoming active. Only an existing
    // session bus is used: asking for one would start a bus of our own.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) {
        QDBusConnection session = QDBusConnection::sessionBus();
        if (session.isConnected()) {
            // An empty service name accepts the signal from whichever program sends it. A lock
            // announced by more than one of these sources calls on_lock_ more than once.
            session.connect(QString(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                            this, SLOT(screenSaverActive(bool)));
            session.connect(QString(), "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", this,
                            SLOT(screenSaverActive(bool)));
        }
    }
}

void SessionWatcher::locked() {
    if (on_lock_) on_lock_();
}

void SessionWatcher::screenSaverActive(bool active) {
    if (active) locked();
}

// ---- Taskbar ----

namespace {
// Asks the server for the number of a name and waits for the reply. The 0 has a missing name
// created, so XCB_ATOM_NONE means that the request failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}
}  // namespace

// Reads the window's _NET_WM_STATE, extends the list and writes it back, so states already set
// stay. Window managers read the property when the window is mapped, so this belongs before
// showing it. winId() creates the native window if there is none yet.
void mark_skip_taskbar(QWidget* widget) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    auto window = static_cast<xcb_window_t>(widget->winId());
    xcb_atom_t state = atom(c, "_NET_WM_STATE");
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t* current =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (current) {
        auto* data = static_cast<xcb_atom_t*>(xcb_get_property_value(current));
        // The length is in bytes: 12 bytes are 3 atoms. A window without the property gives 0 and
        // an empty list.
        atoms.assign(data, data + xcb_get_property_value_length(current) / sizeof(xcb_atom_t));
        std::free(current);
    }
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        xcb_atom_t a = atom(c, name);
        if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()),
                        atoms.data());
    xcb_flush(c);
}

// ---- Geometry ----

namespace {

xcb_connection_t* x11_connection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

// Moves or resizes the window directly at the X server, with both changes in one request so that
// no state in between is seen. With neither given, or without X11, it does nothing.
void place_native(QWidget* widget, std::optional<QPoint> position, std::optional<QSize> size) {
    xcb_connection_t* c = x11_connection();
    if (!c || (!position && !size)) return;
    auto window = static_cast<xcb_window_t>(widget->winId());
    uint16_t mask = 0;
    // The server reads the values in the order of the mask bits: x, y, width, height. Position
    // (10, 20) with size 300 by 0 gives 10, 20, 300, 1.
    std::vector<uint32_t> values;
    if (position) {
        mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
        values.push_back(static_cast<uint32_t>(position->x()));
        values.push_back(static_cast<uint32_t>(position->y()));
    }
    if (size) {
        mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
        // X11 refuses a width or height of 0.
        values.push_back(static_cast<uint32_t>(std::max(size->width(), 1)));
        values.push_back(static_cast<uint32_t>(std::max(size->height(), 1)));
    }
    xcb_configure_window(c, window, mask, values.data());
    xcb_flush(c);
}

// Asks the server twice, since the first reply gives the place relative to the parent, which may
// be the window manager's frame. Gives nullopt without X11 or when either request fails.
std::optional<QRect> native_geometry(QWidget* widget) {
    xcb_connection_t* c = x11_connection();
    if (!c) return std::nullopt;
    auto window = static_cast<xcb_window_t>(widget->winId());
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!g) return std::nullopt;
    QSize size(g->width, g->height);
    xcb_window_t root = g->root;
    std::free(g);
    // Inside the window manager's frame: the place on the screen.
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    if (!t) return std::nullopt;
    QRect geometry(QPoint(t->dst_x, t->dst_y), size);
    std::free(t);
    return geometry;
}

// ---- Shapes ----

namespace {

// Whether a compositing manager blends the windows of the window's screen:
// it owns the selection _NET_WM_CM_S<screen number>.
bool compositing(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!g) return true;  // unknown: the look is left alone
    xcb_window_t root = g->root;
    std::free(g);
    int screen = 0;
    // Counts up to the screen whose root is the window's, because the selection name carries that
    // number: the first screen gives _NET_WM_CM_S0.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it), ++screen)
        if (it.data->root == root) break;
    xcb_atom_t selection = atom(c, ("_NET_WM_CM_S" + std::to_string(screen)).c_str());
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

}  // namespace

// Limits where the window takes the pointer and, without a compositor, where it shows. A null
// drawn gives the whole window back; a null pointer adds nothing to the drawn parts. An empty
// drawn list without pointer rectangles leaves the window no input, so clicks go to what lies
// below.
void shape_native(QWidget* widget, const std::vector<QRect>* drawn, const std::vector<QRect>* pointer) {
    xcb_connection_t* c = x11_connection();
    if (!c) return;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    if (!shape || !shape->present) return;
    auto window = static_cast<xcb_window_t>(widget->winId());
    if (!drawn) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_PIXMAP_NONE);
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE);
        xcb_flush(c);
        return;
    }
    std::vector<xcb_rectangle_t> list;
    auto add = [&list](const std::vector<QRect>& rects) {
        for (const QRect& r : rects)
            list.push_back({static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                            static_cast<uint16_t>(r.height())});
    };
    add(*drawn);
    if (pointer) add(*pointer);
    auto count = static_cast<uint32_t>(list.size());
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, count,
                         list.data());
    // A compositor blends the transparent parts itself; without one they
    // would show black, so the window ends where the page draws. Window
    // managers take the input of their frame from the bounding shape, so
    // what takes the pointer stays inside it too.
    if (compositing(c, window))
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE);
    else
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                             count, list.data());
    xcb_flush(c);
}

// Reports configure events to on_configured_ and returns false each time, so Qt still handles them
// itself.
bool ConfigureWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as window managers do after a move: 0x96
    // and 0x16 are both a configure notice.
    if ((event->response_type & ~0x80) == XCB_CONFIGURE_NOTIFY && on_configured_)
        on_configured_(reinterpret_cast<xcb_configure_notify_event_t*>(event)->window);
    return false;
}

// ---- Hot keys ----

namespace {

// These four, together 0x4d, are the modifiers add() can ask for. The lock bits and mouse buttons
// in an event's state fall outside.
constexpr uint16_t kModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// Caps Lock and Num Lock must not stop a hot key from working.
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

xcb_keysym_t keysym_for(const std::string& key) {
    if (key.size() == 1) return static_cast<xcb_keysym_t>(static_cast<unsigned char>(key[0]));  // a-z, 0-9
    // Function keys are numbered in a row from f1 at 0xffbe, so f5 gives 0xffbe + 5 - 1 = 0xffc2.
    if (key[0] == 'f' && key.size() > 1 && std::isdigit(static_cast<unsigned char>(key[1])))
        return 0xffbe + std::atoi(key.c_str() + 1) - 1;
    struct Named {
        const char* name;
        xcb_keysym_t sym;
    } names[] = {{"space", 0x20},      {"enter", 0xff0d},  {"tab", 0xff09},  {"escape", 0xff1b}, {"backspace", 0xff08},
                 {"delete", 0xffff},   {"insert", 0xff63}, {"home", 0xff50}, {"end", 0xff57},    {"pageup", 0xff55},
                 {"pagedown", 0xff56}, {"left", 0xff51},   {"up", 0xff52},   {"right", 0xff53},  {"down", 0xff54}};
    for (const auto& n : names)
        if (key == n.name) return n.sym;
    return 0;
}

}  // namespace

// The connection is borrowed from Qt, while the symbol table is ours and is freed in the
// destructor. Grabs go on the root of the first screen.
HotKeys::HotKeys() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    auto* c = x11->connection();
    connection_ = c;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    symbols_ = xcb_key_symbols_alloc(c);
}

// Releases the same four lock variants that add() grabbed for each entry. It talks over Qt's
// connection, so it has to run while the application still exists.
HotKeys::~HotKeys() {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    if (!c) return;
    for (const auto& g : grabs_)
        for (uint16_t lock : kLockVariants) xcb_ungrab_key(c, g.keycode, root_, g.modifiers | lock);
    xcb_flush(c);
    if (symbols_) xcb_key_symbols_free(static_cast<xcb_key_symbols_t*>(symbols_));
}

// Turns the text into a key and modifiers, finds the key's code, then grabs it on the root window.
// An entry reaches grabs_ just when all four lock variants were grabbed; otherwise they are
// released again.
Status HotKeys::add(const std::string& accelerator) {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return fail("cannot parse the shortcut " + accelerator);
    auto* c = static_cast<xcb_connection_t*>(connection_);
    if (!c || !symbols_) return fail("global shortcuts need an X11 display");
    xcb_keysym_t sym = keysym_for(parsed->key);
    xcb_keycode_t* codes = sym ? xcb_key_symbols_get_keycode(static_cast<xcb_key_symbols_t*>(symbols_), sym) : nullptr;
    if (!codes || codes[0] == XCB_NO_SYMBOL) {
        std::free(codes);
        return fail("no key for the shortcut " + accelerator);
    }
    uint8_t keycode = codes[0];
    std::free(codes);
    uint16_t modifiers = (parsed->shift ? XCB_MOD_MASK_SHIFT : 0) | (parsed->ctrl ? XCB_MOD_MASK_CONTROL : 0) |
                         (parsed->alt ? XCB_MOD_MASK_1 : 0) | (parsed->super ? XCB_MOD_MASK_4 : 0);
    // Compares key and modifiers, not text. The server would accept the same grab again from the
    // same client, so it would not report the double.
    for (const auto& g : grabs_)
        if (g.keycode == keycode && g.modifiers == modifiers)
            return fail("the shortcut " + accelerator + " is registered");
    bool failed = false;
    // A grab matches the modifier state exactly. Control+Shift is 5, so the grabs are for 5, 7, 21
    // and 23.
    for (uint16_t lock : kLockVariants) {
        xcb_void_cookie_t cookie =
            xcb_grab_key_checked(c, 0, root_, modifiers | lock, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            std::free(error);
            failed = true;
        }
    }
    if (failed) {
        // Some variants may have succeeded, so all four are released; releasing one we do not hold
        // is no error.
        for (uint16_t lock : kLockVariants) xcb_ungrab_key(c, keycode, root_, modifiers | lock);
        xcb_flush(c);
        return fail("the shortcut " + accelerator + " is held by another program");
    }
    grabs_.push_back({accelerator, keycode, modifiers});
    return ok_status();
}

// Turns key events on the root window into handler calls, true for a press and false for a
// release. Returning true keeps the event from Qt. A press is noted in held_, and the release is
// matched from there by key code alone.
bool HotKeys::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || grabs_.empty()) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    uint8_t kind = event->response_type & ~0x80;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // The grabs pass 0 for owner_events, so their events name the root window; other key events
    // are left to Qt.
    if (key->event != root_) return false;
    if (kind == XCB_KEY_RELEASE) {
        // The modifiers may already be up when the key is released.
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->first != key->detail) continue;
            std::string accelerator = it->second;
            held_.erase(it);
            if (handler_) handler_(accelerator, false);
            return true;
        }
        return false;
    }
    for (const auto& g : grabs_) {
        // With Num Lock on, Control+Shift arrives as 21; the mask makes it 5, as stored in grabs_.
        if (g.keycode == key->detail && g.modifiers == (key->state & kModifierMask)) {
            bool repeat = false;
            for (const auto& h : held_) repeat = repeat || h.first == g.keycode;
            // Repeated presses of a held key add no second entry, so one release clears it, but
            // the handler hears of each press.
            if (!repeat) held_.emplace_back(g.keycode, g.accelerator);
            if (handler_) handler_(g.accelerator, true);
            return true;
        }
    }
    return false;
}

}  // namespace quillery::host::qt
