// The host: windows showing our pages, the page bridge and the desktop
// services (monitors, tray, hot keys, dialogs, opener, launch at login).
// Plain C++ so that the shell and the commands are tested without a display;
// the Qt back end lives in host/qt/, the recording one in memory_host.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillery::host {

// A failed host operation: the text is what reaches a page or an error type.
struct Error {
    std::string message;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const Error& error() const { return std::get<1>(v_); }
    T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }
inline Error fail(std::string message) { return Error{std::move(message)}; }

// Positions and sizes handed to and from windows are physical pixels.
struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    std::optional<std::string> name;
    PhysicalSize size;
    PhysicalPosition position;
    double scale_factor = 1.0;
    Rect work_area;  // physical; the monitor's own rectangle when the system gives none
    bool operator==(const Monitor&) const = default;
};

// How a window is built: from the window table at start-up or by the shell
// at run time. Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    std::string url;  // a page of our own origin, relative ("settings.html?tab=about")
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    bool visible = true;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool focus = true;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status set_focus() = 0;
    virtual Status minimize() = 0;
    virtual Status unminimize() = 0;
    virtual Status maximize() = 0;
    virtual Status unmaximize() = 0;
    virtual Status toggle_maximize() = 0;
    // Asks the window to close: the close-requested event may refuse it.
    virtual Status close() = 0;
    // Closes without asking.
    virtual Status destroy() = 0;
    virtual Status start_dragging() = 0;

    virtual Result<bool> is_visible() const = 0;
    virtual Result<bool> is_focused() const = 0;
    virtual Result<bool> is_minimized() const = 0;
    virtual Result<bool> is_maximized() const = 0;
    virtual Result<bool> is_always_on_top() const = 0;

    virtual Status set_position(PhysicalPosition position) = 0;
    virtual Status set_size(PhysicalSize inner_size) = 0;
    virtual Status set_always_on_top(bool on_top) = 0;
    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Result<PhysicalPosition> inner_position() const = 0;
    virtual Result<PhysicalSize> outer_size() const = 0;
    virtual Result<PhysicalSize> inner_size() const = 0;
    virtual Result<double> scale_factor() const = 0;
    virtual Result<std::optional<Monitor>> current_monitor() const = 0;
    virtual Result<std::string> title() const = 0;
    virtual Result<std::string> url() const = 0;

    // Runs script text in the window's page; the result is not read.
    virtual Status eval(const std::string& script) = 0;
    // Sends an event to this window only. The payload is JSON text.
    virtual Status emit(const std::string& event, const std::string& payload_json) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// What a page's command call carries to the command handler.
class Reply {
public:
    virtual ~Reply() = default;
    // Both take JSON text; the first call wins, later ones are ignored.
    // Either may be called from any thread.
    virtual void resolve(const std::string& result_json) = 0;
    virtual void reject(const std::string& error_json) = 0;
    // The same, handing the text over: a reply as large as every note then
    // travels on without a copy where the host can take it.
    virtual void resolve(std::string&& result_json) { resolve(static_cast<const std::string&>(result_json)); }
};

struct Invocation {
    std::string command;
    std::string args_json;  // the argument object as JSON text ("{}" when none)
    std::string window;     // label of the calling window, from the host's records
    std::shared_ptr<Reply> reply;
};

// Returns false for a name it does not know; the host then answers itself.
using CommandHandler = std::function<bool(Invocation&)>;

enum class WindowEventKind { Resized, Moved, CloseRequested, Destroyed };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Resized;
    PhysicalSize size;          // Resized
    PhysicalPosition position;  // Moved
    // CloseRequested: set to true to keep the window open.
    bool* prevent_close = nullptr;
    void prevent() const {
        if (prevent_close) *prevent_close = true;
    }
};

using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;

struct TrayItem {
    std::string id;  // empty for a separator
    std::string text;
    bool separator = false;
};
struct TraySpec {
    std::string tooltip;
    std::vector<TrayItem> items;
};
enum class TrayIconEventKind { LeftClick, Other };

enum class MessageButtons { Ok, OkCancel, YesNo };
struct MessageDialog {
    std::string title;
    std::string text;
    MessageButtons buttons = MessageButtons::Ok;
    std::string parent;  // window label, may be empty
};
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};
struct FileDialog {
    std::string title;
    std::string parent;
    std::string file_name;  // proposed name (save) or start folder
    std::vector<FileFilter> filters;
};

// The application: the services the shell and the commands use. Every call
// may come from any thread; the Qt back end carries it out on the UI thread.
class App {
public:
    virtual ~App() = default;

    virtual std::string product_name() const = 0;
    virtual std::string version() const = 0;
    virtual bool has_default_window_icon() const = 0;

    virtual WindowPtr get_window(const std::string& label) = 0;
    virtual std::vector<WindowPtr> windows() = 0;
    virtual Result<WindowPtr> build_window(const WindowConfig& config) = 0;

    // Sends an event to every window, hidden ones included. Events emitted
    // from one thread arrive in the order emitted.
    virtual Status emit(const std::string& event, const std::string& payload_json) = 0;

    virtual Result<std::vector<Monitor>> available_monitors() = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    virtual Result<PhysicalPosition> cursor_position() = 0;
    // The work area of the monitor nearest to a physical point.
    virtual Result<Rect> work_area_at(PhysicalPosition point) = 0;

    virtual Status build_tray(const TraySpec& spec, std::function<void(const std::string& item_id)> on_menu,
                              std::function<void(TrayIconEventKind)> on_icon) = 0;

    // One handler for every hot key: the accelerator text as registered and
    // whether the key went down (true) or up (false).
    virtual void set_shortcut_handler(std::function<void(const std::string& accelerator, bool pressed)> handler) = 0;
    virtual Status register_shortcut(const std::string& accelerator) = 0;

    // Display or work-area changes, and the session being locked.
    virtual void on_display_changed(std::function<void()> handler) = 0;
    virtual void on_session_locked(std::function<void()> handler) = 0;

    // Dialogs wait for the user; call them off the UI thread where possible.
    virtual Result<bool> message_dialog(const MessageDialog& dialog) = 0;
    virtual Result<std::optional<std::string>> save_file_dialog(const FileDialog& dialog) = 0;
    virtual Result<std::optional<std::string>> open_file_dialog(const FileDialog& dialog) = 0;

    // Only http, https, mailto and tel URLs.
    virtual Status open_url(const std::string& url) = 0;
    virtual Status open_folder(const std::string& path) = 0;

    virtual Status autostart_enable() = 0;
    virtual Status autostart_disable() = 0;
    virtual Result<bool> autostart_is_enabled() = 0;

    // Runs a function on the UI thread without waiting for it.
    virtual void post(std::function<void()> fn) = 0;
    virtual void exit(int code) = 0;
};

// The static configuration the host starts from.
struct Asset {
    std::string bytes;
    std::string content_type;
};

struct AppContext {
    std::string product_name;
    std::string package_name;
    std::string identifier;
    std::string version;
    std::string description;
    std::vector<WindowConfig> windows;  // created when the application starts
    // Answers a request path of our own origin (query already removed).
    std::function<std::optional<Asset>(std::string_view path)> resolve_asset;
    // PNG or SVG bytes of the default window icon; empty for none.
    std::string default_window_icon;
    // Arguments that launch at login adds to the command line.
    std::vector<std::string> autostart_args;
};

struct RunOptions {
    AppContext context;
    std::string data_dir;  // the browsing profile lives in data_dir/webview
    CommandHandler command_handler;
    WindowEventHandler window_event_handler;
    // Runs once on the UI thread after the table's windows exist.
    std::function<void(App&)> setup;
};

}  // namespace quillery::host
