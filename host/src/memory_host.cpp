/*
 * Implements the host's app and window interfaces purely in memory, so code written against them
 * can run without a desktop. Operations change plain fields and log their names, while setters
 * plant monitors, answers and failures beforehand. Methods such as user_close, press_shortcut and
 * change_display play the user or the system and call the registered handlers. The app and its
 * windows each guard their state with their own mutex; handlers are copied under the lock and
 * called after its release, so they can call back in. Posted functions wait until run_posted is
 * called.
 */
#include "quillery/host/memory_host.hpp"

#include <algorithm>
#include <cmath>

#include "quillery/host/services.hpp"

namespace quillery::host {
namespace {

// Rounds to the nearest whole pixel and clamps, since casting a double outside the uint32_t range
// is undefined. 800.5 at scale 1 gives 801; zero, negative and NaN inputs give 0, because the test
// is written as not greater than zero.
uint32_t physical(double logical, double scale) {
    double v = std::round(logical * scale);
    if (!(v > 0)) return 0;
    if (v > 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(v);
}

Monitor default_monitor() {
    Monitor m;
    m.name = "Memory-1";
    m.size = {1920, 1080};
    m.position = {0, 0};
    m.scale_factor = 1.0;
    // 40 pixels shorter than the monitor, so a mix-up of work area and full size shows in the
    // numbers.
    m.work_area = {0, 0, 1920, 1040};
    return m;
}

// The right and bottom edges are exclusive: a monitor at x 0 with width 1920 covers 0 to 1919, and
// x = 1920 belongs to a neighbour starting there.
bool contains(const Rect& r, PhysicalPosition p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

}  // namespace

// ---- MemoryWindow ----

MemoryWindow::MemoryWindow(MemoryApp& app, WindowConfig config)
    : app_(app), config_(std::move(config)), visible_(config_.visible), on_top_(config_.always_on_top) {
    // Uses scale 1 rather than asking for the monitor's: build_window constructs the window while
    // holding the app's lock, which available_monitors also takes.
    size_ = {physical(config_.width, 1.0), physical(config_.height, 1.0)};
    // A window that starts hidden does not start focused, whatever its focus setting says.
    focused_ = config_.visible && config_.focus;
}

// Gate for the window's operations and queries: destruction is reported ahead of a planted
// failure. It takes mu_ itself and releases it on return, so callers must not hold the lock and
// take it afresh for their own change.
Status MemoryWindow::check(const std::string& operation) const {
    std::lock_guard lock(mu_);
    if (destroyed_) return fail("window " + config_.label + " was destroyed");
    auto it = failures_.find(operation);
    if (it != failures_.end()) return fail(it->second);
    return ok_status();
}

// Builds an operation whose name serves as method, log entry and failure key: show on a window
// labelled main logs "main.show" and fails if a failure is planted under "show". Logging comes
// before the check, so refused calls appear in calls() too. The body may hold several statements
// separated by semicolons, but a bare comma would split the macro argument.
#define MEMORY_WINDOW_OP(name, body)                 \
    Status MemoryWindow::name() {                    \
        app_.record_call(config_.label + "." #name); \
        if (auto s = check(#name); !s) return s;     \
        std::lock_guard lock(mu_);                   \
        body;                                        \
        return ok_status();                          \
    }

std::string MemoryWindow::label() const { return config_.label; }
// Hiding or minimizing drops the focus, and showing or unminimizing does not give it back. A
// minimized window still counts as visible. None of these operations sends a window event.
MEMORY_WINDOW_OP(show, visible_ = true)
MEMORY_WINDOW_OP(hide, visible_ = false; focused_ = false)
MEMORY_WINDOW_OP(set_focus, focused_ = true)
MEMORY_WINDOW_OP(minimize, minimized_ = true; focused_ = false)
MEMORY_WINDOW_OP(unminimize, minimized_ = false)
MEMORY_WINDOW_OP(maximize, maximized_ = true)
MEMORY_WINDOW_OP(unmaximize, maximized_ = false)
MEMORY_WINDOW_OP(toggle_maximize, maximized_ = !maximized_)
MEMORY_WINDOW_OP(start_dragging, ++drags_)
#undef MEMORY_WINDOW_OP

Status MemoryWindow::close() {
    app_.record_call(config_.label + ".close");
    if (auto s = check("close"); !s) return s;
    // Takes the same route as a user's close, so the event handler can refuse it and ok is
    // returned even then. If it is not refused, the log shows the close entry followed by the
    // destroy entry.
    user_close();
    return ok_status();
}

Status MemoryWindow::destroy() {
    app_.record_call(config_.label + ".destroy");
    if (auto s = check("destroy"); !s) return s;
    {
        // The scope ends the lock before the app is called, so the event handler can query this
        // window. With destroyed_ set first, a second destroy stops at check and sends no further
        // event.
        std::lock_guard lock(mu_);
        destroyed_ = true;
        visible_ = false;
    }
    // The app may hold the last reference, so this one keeps the window alive through the removal
    // and the event. It requires the window to be owned by a shared_ptr, as build_window arranges.
    auto self = shared_from_this();
    // Removal comes before the event, so a handler that lists the windows no longer finds this one
    // and can reuse its label.
    app_.remove_window(config_.label);
    WindowEvent ev;
    ev.kind = WindowEventKind::Destroyed;
    app_.dispatch_window_event(*self, ev);
    return ok_status();
}

// Returns false if the handler refused. With no handler set, nothing can refuse and the window is
// destroyed.
bool MemoryWindow::user_close() {
    bool prevented = false;
    WindowEvent ev;
    ev.kind = WindowEventKind::CloseRequested;
    // Points at a local variable, so the handler must give its answer before it returns and must
    // not keep the pointer.
    ev.prevent_close = &prevented;
    app_.dispatch_window_event(*this, ev);
    if (prevented) return false;
    destroy();
    return true;
}

// Plays a move by the user: unlike set_position it sends an event, adds nothing to the call log
// and ignores planted failures. The lock is released first so the handler can read the new
// position.
void MemoryWindow::user_move(PhysicalPosition position) {
    {
        std::lock_guard lock(mu_);
        position_ = position;
    }
    WindowEvent ev;
    ev.kind = WindowEventKind::Moved;
    ev.position = position;
    app_.dispatch_window_event(*this, ev);
}

void MemoryWindow::user_resize(PhysicalSize size) {
    {
        std::lock_guard lock(mu_);
        size_ = size;
    }
    WindowEvent ev;
    ev.kind = WindowEventKind::Resized;
    ev.size = size;
    app_.dispatch_window_event(*this, ev);
}

// Queries can be made to fail by name like operations, but they are not logged, so calls() shows
// only what was asked to change or happen.
#define MEMORY_WINDOW_QUERY(type, name, expr)            \
    Result<type> MemoryWindow::name() const {            \
        if (auto s = check(#name); !s) return s.error(); \
        std::lock_guard lock(mu_);                       \
        return expr;                                     \
    }
// Outer and inner values share one field because these windows have no frame. Title and URL come
// straight from the configuration.
MEMORY_WINDOW_QUERY(bool, is_visible, visible_)
MEMORY_WINDOW_QUERY(bool, is_focused, focused_)
MEMORY_WINDOW_QUERY(bool, is_minimized, minimized_)
MEMORY_WINDOW_QUERY(bool, is_maximized, maximized_)
MEMORY_WINDOW_QUERY(bool, is_always_on_top, on_top_)
MEMORY_WINDOW_QUERY(PhysicalPosition, outer_position, position_)
MEMORY_WINDOW_QUERY(PhysicalPosition, inner_position, position_)
MEMORY_WINDOW_QUERY(PhysicalSize, outer_size, size_)
MEMORY_WINDOW_QUERY(PhysicalSize, inner_size, size_)
MEMORY_WINDOW_QUERY(std::string, title, config_.title)
MEMORY_WINDOW_QUERY(std::string, url, config_.url)
#undef MEMORY_WINDOW_QUERY

Result<double> MemoryWindow::scale_factor() const {
    // Any failure comes from current_monitor, including one planted under that name. A successful
    // result may still hold no monitor, and then the scale is 1.
    auto m = current_monitor();
    if (!m) return m.error();
    return m.value() ? m.value()->scale_factor : 1.0;
}

// Picks the monitor holding the window's top-left corner, not the one it overlaps most. A corner
// outside all monitors falls back to the first in the list, and an empty list gives an empty
// optional.
Result<std::optional<Monitor>> MemoryWindow::current_monitor() const {
    if (auto s = check("current_monitor"); !s) return s.error();
    PhysicalPosition pos;
    {
        // Copies the position and lets go of the window's lock before asking the app, so the two
        // locks are not held together here.
        std::lock_guard lock(mu_);
        pos = position_;
    }
    auto monitors = app_.available_monitors();
    if (!monitors) return monitors.error();
    for (const auto& m : monitors.value())
        if (contains(
                {m.position.x, m.position.y, static_cast<int32_t>(m.size.width), static_cast<int32_t>(m.size.height)},
                pos))
            return std::optional<Monitor>(m);
    if (!monitors.value().empty()) return std::optional<Monitor>(monitors.value().front());
    return std::optional<Monitor>();
}

Status MemoryWindow::set_position(PhysicalPosition position) {
    app_.record_call(config_.label + ".set_position");
    if (auto s = check("set_position"); !s) return s;
    std::lock_guard lock(mu_);
    position_ = position;
    return ok_status();
}

Status MemoryWindow::set_size(PhysicalSize inner_size) {
    app_.record_call(config_.label + ".set_size");
    if (auto s = check("set_size"); !s) return s;
    std::lock_guard lock(mu_);
    size_ = inner_size;
    return ok_status();
}

Status MemoryWindow::set_always_on_top(bool on_top) {
    app_.record_call(config_.label + ".set_always_on_top");
    if (auto s = check("set_always_on_top"); !s) return s;
    std::lock_guard lock(mu_);
    on_top_ = on_top;
    return ok_status();
}

Status MemoryWindow::eval(const std::string& script) {
    app_.record_call(config_.label + ".eval");
    if (auto s = check("eval"); !s) return s;
    std::lock_guard lock(mu_);
    // The script is kept as text for scripts() and is not run.
    scripts_.push_back(script);
    return ok_status();
}

Status MemoryWindow::emit(const std::string& event, const std::string& payload_json) {
    app_.record_call(config_.label + ".emit:" + event);
    if (auto s = check("emit"); !s) return s;
    // Reached only after the check, so a failed emit leaves a call entry but no event.
    app_.record_event({config_.label, event, payload_json});
    return ok_status();
}

// A copy of the configuration the window was built with; set_size, set_position and
// set_always_on_top change other fields and do not show here.
WindowConfig MemoryWindow::config() const {
    std::lock_guard lock(mu_);
    return config_;
}
std::vector<std::string> MemoryWindow::scripts() const {
    std::lock_guard lock(mu_);
    return scripts_;
}
bool MemoryWindow::destroyed() const {
    std::lock_guard lock(mu_);
    return destroyed_;
}
int MemoryWindow::drag_count() const {
    std::lock_guard lock(mu_);
    return drags_;
}
// The failure stays for later calls too; planting another under the same name replaces its
// message.
void MemoryWindow::fail_operation(const std::string& operation, std::string message) {
    std::lock_guard lock(mu_);
    failures_[operation] = std::move(message);
}

// ---- MemoryApp ----

MemoryApp::MemoryApp(AppContext context) : context_(std::move(context)), monitors_{default_monitor()} {}

std::string MemoryApp::product_name() const { return context_.product_name; }
std::string MemoryApp::version() const { return context_.version; }
bool MemoryApp::has_default_window_icon() const {
    std::lock_guard lock(mu_);
    return has_icon_;
}

// Gives null for an unknown label. Calling label() under the app's lock is fine because it takes
// no window lock.
WindowPtr MemoryApp::get_window(const std::string& label) {
    std::lock_guard lock(mu_);
    for (auto& w : windows_)
        if (w->label() == label) return w;
    return nullptr;
}

// Returns a copy that shares ownership, so a caller can destroy windows while looping over it.
std::vector<WindowPtr> MemoryApp::windows() {
    std::lock_guard lock(mu_);
    return {windows_.begin(), windows_.end()};
}

Result<WindowPtr> MemoryApp::build_window(const WindowConfig& config) {
    std::lock_guard lock(mu_);
    // Appends directly because record_call would take the lock already held here. The attempt is
    // logged even if it then fails.
    calls_.push_back("build:" + config.label);
    if (build_failure_) return fail(*build_failure_);
    // Labels must be unique: get_window returns the first match and remove_window erases all
    // matches. A destroyed window has left the list, so its label is free again.
    for (auto& w : windows_)
        if (w->label() == config.label) return fail("a window with the label " + config.label + " already exists");
    auto w = std::make_shared<MemoryWindow>(*this, config);
    windows_.push_back(w);
    return WindowPtr(w);
}

Status MemoryApp::emit(const std::string& event, const std::string& payload_json) {
    record_call("emit:" + event);
    {
        // Scoped so the lock is released before record_event takes it.
        std::lock_guard lock(mu_);
        if (emit_failure_) return fail("emit failed");
    }
    record_event({"", event, payload_json});
    return ok_status();
}

void MemoryApp::record_event(EmittedEvent event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
}

Result<std::vector<Monitor>> MemoryApp::available_monitors() {
    std::lock_guard lock(mu_);
    if (fail_monitors_) return fail("monitors cannot be listed");
    return monitors_;
}

Result<std::optional<Monitor>> MemoryApp::primary_monitor() {
    std::lock_guard lock(mu_);
    if (fail_monitors_) return fail("monitors cannot be listed");
    // The index is stored unchecked by set_monitors, so it is tested here: index 2 with two
    // monitors gives an empty optional, not an error.
    if (!primary_ || *primary_ >= monitors_.size()) return std::optional<Monitor>();
    return std::optional<Monitor>(monitors_[*primary_]);
}

Result<PhysicalPosition> MemoryApp::cursor_position() {
    std::lock_guard lock(mu_);
    if (!cursor_) return fail("cursor position unavailable");
    return *cursor_;
}

Result<Rect> MemoryApp::work_area_at(PhysicalPosition point) {
    std::lock_guard lock(mu_);
    if (fail_monitors_ || monitors_.empty()) return fail("no monitor");
    // Starting from the first monitor gives a valid fallback; the empty list has already been
    // turned away above.
    const Monitor* best = &monitors_.front();
    int64_t best_d = INT64_MAX;
    for (const auto& m : monitors_) {
        Rect r{m.position.x, m.position.y, static_cast<int32_t>(m.size.width), static_cast<int32_t>(m.size.height)};
        if (contains(r, point)) return m.work_area;
        // Distance from the point to the monitor along one axis, 0 when level with it. For a
        // monitor spanning 0 to 1920, x = 2000 gives 80 and x = -50 gives 50. Widening to 64 bits
        // before subtracting keeps the differences from overflowing.
        int64_t dx = std::max<int64_t>({int64_t(r.x) - point.x, 0, int64_t(point.x) - (int64_t(r.x) + r.width)});
        int64_t dy = std::max<int64_t>({int64_t(r.y) - point.y, 0, int64_t(point.y) - (int64_t(r.y) + r.height)});
        // Squared distances order the same way as real ones, so no root is needed. The strict
        // comparison leaves a tie with the earlier monitor.
        if (dx * dx + dy * dy < best_d) {
            best_d = dx * dx + dy * dy;
            best = &m;
        }
    }
    return best->work_area;
}

Status MemoryApp::build_tray(const TraySpec& spec, std::function<void(const std::string&)> on_menu,
                             std::function<void(TrayIconEventKind)> on_icon) {
    std::lock_guard lock(mu_);
    // A second call replaces the previous tray and both of its handlers.
    tray_ = spec;
    tray_menu_ = std::move(on_menu);
    tray_icon_ = std::move(on_icon);
    return ok_status();
}

void MemoryApp::set_shortcut_handler(std::function<void(const std::string&, bool)> handler) {
    std::lock_guard lock(mu_);
    shortcut_handler_ = std::move(handler);
}

Status MemoryApp::register_shortcut(const std::string& accelerator) {
    std::lock_guard lock(mu_);
    if (!parse_accelerator(accelerator)) return fail("cannot parse shortcut " + accelerator);
    // Matches the exact text, so a shortcut marked as taken under one spelling does not block
    // another spelling.
    if (taken_shortcuts_.count(accelerator)) return fail("shortcut " + accelerator + " is taken");
    shortcuts_.push_back(accelerator);
    return ok_status();
}

void MemoryApp::on_display_changed(std::function<void()> handler) {
    std::lock_guard lock(mu_);
    // Handlers add up here, whereas set_shortcut_handler keeps just the latest one.
    display_handlers_.push_back(std::move(handler));
}
void MemoryApp::on_session_locked(std::function<void()> handler) {
    std::lock_guard lock(mu_);
    lock_handlers_.push_back(std::move(handler));
}

Result<bool> MemoryApp::message_dialog(const MessageDialog& dialog) {
    std::lock_guard lock(mu_);
    message_dialogs_.push_back(dialog);
    // A dialog with only an OK button has one possible answer, so the planted one applies to the
    // other button sets.
    return dialog.buttons == MessageButtons::Ok ? true : dialog_answer_;
}

Result<std::optional<std::string>> MemoryApp::save_file_dialog(const FileDialog& dialog) {
    std::lock_guard lock(mu_);
    file_dialogs_.push_back(dialog);
    return file_answer_;
}

Result<std::optional<std::string>> MemoryApp::open_file_dialog(const FileDialog& dialog) {
    // Both kinds of file dialog share one log and one planted answer.
    return save_file_dialog(dialog);
}

Status MemoryApp::open_url(const std::string& url) {
    // Tested before anything is recorded, so opened_urls() lists accepted addresses only.
    if (!url_in_scope(url)) return fail(refused_url_text(url));
    std::lock_guard lock(mu_);
    urls_.push_back(url);
    return ok_status();
}

Status MemoryApp::open_folder(const std::string& path) {
    std::lock_guard lock(mu_);
    folders_.push_back(path);
    return ok_status();
}

Status MemoryApp::autostart_enable() {
    std::lock_guard lock(mu_);
    // A planted failure returns before the flag is touched, so the earlier setting survives.
    if (autostart_failure_) return fail(*autostart_failure_);
    autostart_ = true;
    return ok_status();
}
Status MemoryApp::autostart_disable() {
    std::lock_guard lock(mu_);
    if (autostart_failure_) return fail(*autostart_failure_);
    autostart_ = false;
    return ok_status();
}
Result<bool> MemoryApp::autostart_is_enabled() {
    std::lock_guard lock(mu_);
    if (autostart_failure_) return fail(*autostart_failure_);
    return autostart_;
}

void MemoryApp::post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
}

void MemoryApp::exit(int code) {
    std::lock_guard lock(mu_);
    // Only notes the code, and a later call overwrites it. Windows and posted functions stay as
    // they are.
    exit_code_ = code;
}

void MemoryApp::start(const std::function<void(App&)>& setup) {
    // Windows are built before setup runs, so setup can look them up by label.
    for (const auto& config : context_.windows) build_window(config);
    if (setup) setup(*this);
}

void MemoryApp::set_window_event_handler(WindowEventHandler handler) {
    std::lock_guard lock(mu_);
    window_events_ = std::move(handler);
}

// Changes the list silently; call change_display afterwards to have the handlers told.
void MemoryApp::set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary_index) {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
    primary_ = primary_index;
}
void MemoryApp::fail_monitors(bool f) {
    std::lock_guard lock(mu_);
    fail_monitors_ = f;
}
void MemoryApp::set_cursor(std::optional<PhysicalPosition> position) {
    std::lock_guard lock(mu_);
    cursor_ = position;
}
void MemoryApp::set_default_window_icon(bool present) {
    std::lock_guard lock(mu_);
    has_icon_ = present;
}
void MemoryApp::set_shortcut_taken(const std::string& accelerator) {
    std::lock_guard lock(mu_);
    // Affects later registrations; a shortcut already registered stays registered.
    taken_shortcuts_.insert(accelerator);
}
void MemoryApp::set_dialog_answer(bool answer) {
    std::lock_guard lock(mu_);
    dialog_answer_ = answer;
}
void MemoryApp::set_file_dialog_answer(std::optional<std::string> path) {
    std::lock_guard lock(mu_);
    file_answer_ = std::move(path);
}
void MemoryApp::fail_build(std::optional<std::string> message) {
    std::lock_guard lock(mu_);
    // Stays in force for every build until it is called again with an empty optional.
    build_failure_ = std::move(message);
}
void MemoryApp::fail_emit(bool f) {
    std::lock_guard lock(mu_);
    emit_failure_ = f;
}
void MemoryApp::fail_autostart(std::optional<std::string> message) {
    std::lock_guard lock(mu_);
    autostart_failure_ = std::move(message);
}

void MemoryApp::press_shortcut(const std::string& accelerator, bool pressed) {
    std::function<void(const std::string&, bool)> handler;
    {
        std::lock_guard lock(mu_);
        // A press of a shortcut that was not registered is dropped, as no handler would hear of
        // it.
        if (std::find(shortcuts_.begin(), shortcuts_.end(), accelerator) == shortcuts_.end()) return;
        handler = shortcut_handler_;
    }
    if (handler) handler(accelerator, pressed);
}

void MemoryApp::click_tray_item(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mu_);
        // The id is passed on as given, without looking for it in the tray's menu.
        handler = tray_menu_;
    }
    if (handler) handler(id);
}

void MemoryApp::click_tray_icon(TrayIconEventKind kind) {
    std::function<void(TrayIconEventKind)> handler;
    {
        std::lock_guard lock(mu_);
        handler = tray_icon_;
    }
    if (handler) handler(kind);
}

void MemoryApp::change_display() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mu_);
        // Works from a copy, so a handler that registers another does not disturb the loop; the
        // new one first runs at the next change.
        handlers = display_handlers_;
    }
    for (auto& h : handlers) h();
}

void MemoryApp::lock_session() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mu_);
        handlers = lock_handlers_;
    }
    for (auto& h : handlers) h();
}

// Runs posted functions until the queue is empty, including those posted meanwhile. With A and B
// queued and A posting C, the order is A, B, C. A function that always posts itself again would
// keep this from returning.
void MemoryApp::run_posted() {
    while (true) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(mu_);
            // Takes the whole queue in one step, so the functions run without the lock and can
            // call post.
            batch.swap(posted_);
        }
        if (batch.empty()) return;
        for (auto& fn : batch) fn();
    }
}

std::vector<EmittedEvent> MemoryApp::events() const {
    std::lock_guard lock(mu_);
    return events_;
}
std::vector<std::string> MemoryApp::event_names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.event);
    return names;
}
// Takes the app's lock, so a method already holding it must append to calls_ itself, as
// build_window does.
void MemoryApp::record_call(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> MemoryApp::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void MemoryApp::clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
}

void MemoryApp::clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
}
std::vector<std::string> MemoryApp::registered_shortcuts() const {
    std::lock_guard lock(mu_);
    return shortcuts_;
}
std::optional<TraySpec> MemoryApp::tray() const {
    std::lock_guard lock(mu_);
    return tray_;
}
std::vector<MessageDialog> MemoryApp::message_dialogs() const {
    std::lock_guard lock(mu_);
    return message_dialogs_;
}
std::vector<FileDialog> MemoryApp::file_dialogs() const {
    std::lock_guard lock(mu_);
    return file_dialogs_;
}
std::vector<std::string> MemoryApp::opened_urls() const {
    std::lock_guard lock(mu_);
    return urls_;
}
std::vector<std::string> MemoryApp::opened_folders() const {
    std::lock_guard lock(mu_);
    return folders_;
}
std::optional<int> MemoryApp::exit_code() const {
    std::lock_guard lock(mu_);
    return exit_code_;
}
std::vector<std::string> MemoryApp::window_labels() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> labels;
    for (const auto& w : windows_) labels.push_back(w->label());
    return labels;
}

void MemoryApp::dispatch_window_event(Window& window, const WindowEvent& event) {
    WindowEventHandler handler;
    {
        std::lock_guard lock(mu_);
        // Copied so the handler runs unlocked and may close windows or replace itself.
        handler = window_events_;
    }
    if (handler) handler(window, event);
}

void MemoryApp::remove_window(const std::string& label) {
    std::lock_guard lock(mu_);
    // Drops the app's reference; destroy holds its own, so the window is not destructed in the
    // middle of this call.
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](const std::shared_ptr<MemoryWindow>& w) { return w->label() == label; }),
                   windows_.end());
}

}  // namespace quillery::host
