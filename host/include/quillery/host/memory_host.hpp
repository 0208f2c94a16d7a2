// A host without a display: it keeps windows as records and writes down
// every script evaluated, event emitted and service called, so that the
// shell and the commands can be tested in plain unit tests.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "quillery/host/host.hpp"

namespace quillery::host {

// Implements the host interfaces over plain member fields, so no display or event loop is
// involved. The app holds its windows through shared pointers, and each window holds a reference
// back to the app, so the app has to outlive any window pointer a test still keeps. A test
// arranges the environment, starts the app, drives it through the interface or through simulated
// user actions, and then reads what was recorded. The readers return values, not references, so a
// result is a snapshot. Each class guards its state with its own mutex.
class MemoryApp;

// Equality compares the three texts exactly. The payload is not parsed, so {"a":1} and {"a": 1}
// count as different events although they mean the same JSON.
struct EmittedEvent {
    std::string target;  // empty: every window
    std::string event;
    std::string payload_json;
    bool operator==(const EmittedEvent&) const = default;
};

// Instances belong in a shared_ptr: shared_from_this throws std::bad_weak_ptr on an object that no
// shared_ptr owns. A pointer a test holds also keeps the record readable after the app has let go
// of the window, which is why there is a separate destroyed state.
class MemoryWindow : public Window, public std::enable_shared_from_this<MemoryWindow> {
public:
    MemoryWindow(MemoryApp& app, WindowConfig config);

    std::string label() const override;
    Status show() override;
    Status hide() override;
    Status set_focus() override;
    Status minimize() override;
    Status unminimize() override;
    Status maximize() override;
    Status unmaximize() override;
    Status toggle_maximize() override;
    Status close() override;
    Status destroy() override;
    Status start_dragging() override;
    Result<bool> is_visible() const override;
    Result<bool> is_focused() const override;
    Result<bool> is_minimized() const override;
    Result<bool> is_maximized() const override;
    Result<bool> is_always_on_top() const override;
    Status set_position(PhysicalPosition position) override;
    Status set_size(PhysicalSize inner_size) override;
    Status set_always_on_top(bool on_top) override;
    Result<PhysicalPosition> outer_position() const override;
    Result<PhysicalPosition> inner_position() const override;
    Result<PhysicalSize> outer_size() const override;
    Result<PhysicalSize> inner_size() const override;
    Result<double> scale_factor() const override;
    // The answer has two layers: an error means the query failed, while a successful result
    // holding no monitor means that none applies to the window.
    Result<std::optional<Monitor>> current_monitor() const override;
    Result<std::string> title() const override;
    Result<std::string> url() const override;
    Status eval(const std::string& script) override;
    Status emit(const std::string& event, const std::string& payload_json) override;

    // What the tests read and arrange.
    WindowConfig config() const;
    // A copy of the list, so scripts evaluated later do not appear in a result already taken; call
    // it again after further steps.
    std::vector<std::string> scripts() const;
    bool destroyed() const;
    int drag_count() const;
    // Makes the named operation ("show", "set_focus", "eval", ...) fail.
    void fail_operation(const std::string& operation, std::string message = "window operation failed");
    // The user pressing the close button: runs the close-requested event and
    // destroys the window unless the handler refused.
    bool user_close();
    void user_move(PhysicalPosition position);
    void user_resize(PhysicalSize size);

private:
    // Lets the app reach the window's private state directly. Code that does so has to take the
    // window's mutex itself.
    friend class MemoryApp;
    // Const, and the failure table is not mutable, so a check cannot use up an arranged failure or
    // count attempts.
    Status check(const std::string& operation) const;

    MemoryApp& app_;
    // Mutable so that const queries can lock it. Unlike the app's mutex it is not recursive: a
    // method that holds it must not call another method of the same window that locks it, nor run
    // a handler that may do so, or the thread blocks on itself.
    mutable std::mutex mu_;
    WindowConfig config_;
    // Like on_top_, this has no initial value here, so the constructor has to set both before any
    // query reads them.
    bool visible_;
    bool focused_ = false;
    bool minimized_ = false;
    bool maximized_ = false;
    bool on_top_;
    bool destroyed_ = false;
    int drags_ = 0;
    // One position and one size are all that is stored, with no separate frame thickness behind
    // the inner and outer queries.
    PhysicalPosition position_;
    PhysicalSize size_;
    std::vector<std::string> scripts_;
    // Keyed by operation name, so each name has at most one message.
    std::map<std::string, std::string> failures_;
};

// Lists filled by calls keep their order, so a test can check sequence as well as presence.
// Handlers arrive through the same interface calls the real host offers, and the simulating
// methods stand in for the user or the desktop that would set them off.
class MemoryApp : public App {
public:
    explicit MemoryApp(AppContext context = {});

    std::string product_name() const override;
    std::string version() const override;
    bool has_default_window_icon() const override;
    WindowPtr get_window(const std::string& label) override;
    std::vector<WindowPtr> windows() override;
    Result<WindowPtr> build_window(const WindowConfig& config) override;
    Status emit(const std::string& event, const std::string& payload_json) override;
    Result<std::vector<Monitor>> available_monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<PhysicalPosition> cursor_position() override;
    Result<Rect> work_area_at(PhysicalPosition point) override;
    Status build_tray(const TraySpec& spec, std::function<void(const std::string&)> on_menu,
                      std::function<void(TrayIconEventKind)> on_icon) override;
    void set_shortcut_handler(std::function<void(const std::string&, bool)> handler) override;
    Status register_shortcut(const std::string& accelerator) override;
    void on_display_changed(std::function<void()> handler) override;
    void on_session_locked(std::function<void()> handler) override;
    Result<bool> message_dialog(const MessageDialog& dialog) override;
    Result<std::optional<std::string>> save_file_dialog(const FileDialog& dialog) override;
    Result<std::optional<std::string>> open_file_dialog(const FileDialog& dialog) override;
    Status open_url(const std::string& url) override;
    Status open_folder(const std::string& path) override;
    Status autostart_enable() override;
    Status autostart_disable() override;
    Result<bool> autostart_is_enabled() override;
    void post(std::function<void()> fn) override;
    void exit(int code) override;

    // Creates the context's windows and runs the setup function, as the real
    // host does when the application starts.
    void start(const std::function<void(App&)>& setup = {});
    void set_window_event_handler(WindowEventHandler handler);

    // Arranging the environment.
    void set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary_index = 0);
    void fail_monitors(bool fail);
    void set_cursor(std::optional<PhysicalPosition> position);
    void set_default_window_icon(bool present);
    void set_shortcut_taken(const std::string& accelerator);
    void set_dialog_answer(bool answer);
    // One stored answer serves both the save and the open dialog. No value is the case of a dialog
    // that yields no path.
    void set_file_dialog_answer(std::optional<std::string> path);
    void fail_build(std::optional<std::string> message);
    void fail_emit(bool fail);
    void fail_autostart(std::optional<std::string> message);

    // Simulating the world.
    void press_shortcut(const std::string& accelerator, bool pressed = true);
    void click_tray_item(const std::string& id);
    void click_tray_icon(TrayIconEventKind kind = TrayIconEventKind::LeftClick);
    void change_display();
    void lock_session();
    void run_posted();

    // Reading what happened.
    std::vector<EmittedEvent> events() const;
    std::vector<std::string> event_names() const;
    void clear_events();
    // Every window operation and emission in the order made, attempts that
    // failed included: "settings.show", "main.set_focus", "emit:trigger-new-note"
    // (to every window), "main.emit:x" (to one), "build:note_1".
    std::vector<std::string> calls() const;
    void clear_calls();
    std::vector<std::string> registered_shortcuts() const;
    std::optional<TraySpec> tray() const;
    std::vector<MessageDialog> message_dialogs() const;
    std::vector<FileDialog> file_dialogs() const;
    std::vector<std::string> opened_urls() const;
    std::vector<std::string> opened_folders() const;
    std::optional<int> exit_code() const;
    std::vector<std::string> window_labels() const;

private:
    // Windows need the private dispatch, removal and recording functions below, which are kept out
    // of the tests' reach.
    friend class MemoryWindow;
    void dispatch_window_event(Window& window, const WindowEvent& event);
    void remove_window(const std::string& label);
    void record_event(EmittedEvent event);
    void record_call(std::string call);

    AppContext context_;
    // Recursive, so a thread already holding it can enter another method that locks it, for
    // example when a handler calls back into the app. With a plain mutex that thread would
    // deadlock.
    mutable std::recursive_mutex mu_;
    std::vector<std::shared_ptr<MemoryWindow>> windows_;
    std::vector<EmittedEvent> events_;
    std::vector<std::string> calls_;
    WindowEventHandler window_events_;
    std::vector<Monitor> monitors_;
    // An index into monitors_, not a copy of a monitor. The list starts empty, so index 0 names an
    // element once at least one monitor is set; no value means there is no primary monitor.
    std::optional<size_t> primary_ = 0;
    bool fail_monitors_ = false;
    std::optional<PhysicalPosition> cursor_;
    bool has_icon_ = true;
    std::set<std::string> taken_shortcuts_;
    std::vector<std::string> shortcuts_;
    // A single slot, as the host has one handler for all hot keys, whereas display and lock
    // handlers are kept in lists.
    std::function<void(const std::string&, bool)> shortcut_handler_;
    std::optional<TraySpec> tray_;
    std::function<void(const std::string&)> tray_menu_;
    std::function<void(TrayIconEventKind)> tray_icon_;
    std::vector<std::function<void()>> display_handlers_;
    std::vector<std::function<void()>> lock_handlers_;
    bool dialog_answer_ = true;
    std::optional<std::string> file_answer_;
    std::vector<MessageDialog> message_dialogs_;
    std::vector<FileDialog> file_dialogs_;
    std::vector<std::string> urls_;
    std::vector<std::string> folders_;
    bool autostart_ = false;
    std::optional<std::string> autostart_failure_;
    std::optional<std::string> build_failure_;
    bool emit_failure_ = false;
    // Holds functions apart from the call that posted them, so that a test can choose the moment
    // they run.
    std::vector<std::function<void()>> posted_;
    // Optional so that exit(0) can be told from no exit at all.
    std::optional<int> exit_code_;
};

}  // namespace quillery::host
