/*
 * Runs the desktop application on Qt, with web pages as its windows. The run function sets up the
 * engine's switches and URL scheme, then the application object, the profile and the windows, and
 * stays in the event loop until exit. QtApp keeps the list of windows; each QtWindow only watches
 * its PageView, so a handle may outlive the view behind it. The list and the handlers are used on
 * the UI thread, and calls from other threads are carried there. Pages call in through Bridge and
 * get answers as reply signals matched by id, while widget events go out through
 * QtApp::window_event.
 */
#include "quillery/host/qt_host.hpp"

#include <QApplication>
#include <QBuffer>
#include <QChildEvent>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

#include "qt_internal.hpp"

// Resources of a static library are registered by hand, outside any namespace.
static void init_bridge_resource() { Q_INIT_RESOURCE(bridge); }

namespace quillery::host::qt {
namespace {

// Together these name our own origin: is_own_origin and page_url use both, and SchemeHandler
// checks the host of each request.
constexpr const char* kScheme = "quillery";
constexpr const char* kHost = "localhost";

// False as well once the application object is gone, because qApp is null then; on_ui therefore
// tests qApp again before it queues a call.
bool on_ui_thread() { return qApp && QThread::currentThread() == qApp->thread(); }

// What a call gives when the application has ended before it could run.
template <class T>
struct NotRun {
    // Calls with a plain result get a default one, such as an empty list from windows or a null
    // pointer from get_window.
    static T value() { return T{}; }
};
// A Result can carry an error, so here the caller can tell an ended application from an empty
// answer.
template <class T>
struct NotRun<Result<T>> {
    static Result<T> value() { return fail("the application has ended"); }
};

// Runs f on the UI thread and waits for its result.
template <class F>
auto on_ui(F&& f) -> decltype(f()) {
    using R = decltype(f());
    // A blocking queued call to the thread it is made from would deadlock, so on the UI thread f
    // runs directly.
    if (on_ui_thread()) return f();
    if (!qApp) return NotRun<R>::value();
    // Stays empty if the call is dropped, which tells that case from a call that ran. The lambda
    // may refer to f and result by reference because this thread waits until the call is done or
    // discarded.
    std::optional<R> result;
    QMetaObject::invokeMethod(
        qApp, [&] { result.emplace(f()); }, Qt::BlockingQueuedConnection);
    // A call still queued when the event loop is torn down never runs.
    if (!result) return NotRun<R>::value();
    return std::move(*result);
}

// The answer of QtWindow calls when the program still holds the window but its view or bridge has
// been deleted.
Error gone(const std::string& label) { return fail("window " + label + " no longer exists"); }

// Rounds halves away from zero and clamps: 2.5 gives 3, -2.5 gives -3 and 3e9 gives 2147483647.
// The limits are tested before the cast, since casting a double that does not fit is undefined.
int32_t to_i32(double v) {
    v = std::round(v);
    // Only NaN differs from itself.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}
uint32_t to_u32(double v) {
    v = std::round(v);
    // Written as a negation so that NaN, for which any comparison is false, also gives 0, like
    // zero and negative values.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// Turns logical pixels into physical ones, rounding each number by itself: at a ratio of 1.5, an x
// of 101 gives 152 (from 151.5) and a width of 33 gives 50 (from 49.5).
Rect scaled(const QRect& r, double dpr) {
    return {to_i32(r.x() * dpr), to_i32(r.y() * dpr), to_i32(r.width() * dpr), to_i32(r.height() * dpr)};
}

// Describes a screen in physical pixels, using its own ratio: 1280 x 720 at 1.5 becomes 1920 x
// 1080. The name keeps its default when Qt has none.
Monitor to_monitor(const QScreen* s) {
    double dpr = s->devicePixelRatio();
    QRect g = s->geometry();
    Monitor m;
    if (!s->name().isEmpty()) m.name = s->name().toStdString();
    m.size = {to_u32(g.width() * dpr), to_u32(g.height() * dpr)};
    m.position = {to_i32(g.x() * dpr), to_i32(g.y() * dpr)};
    m.scale_factor = dpr;
    m.work_area = scaled(s->availableGeometry(), dpr);
    return m;
}

// Scheme and host must both match; path and query play no part. The page calls of Bridge and the
// navigation rule of Page rest on this test.
bool is_own_origin(const QUrl& url) { return url.scheme() == kScheme && url.host() == kHost; }

QUrl page_url(const std::string& url) {
    // Pages of our own origin are given relative to it; the test program also
    // builds windows on outside addresses.
    if (url.find("://") != std::string::npos) return QUrl(QString::fromStdString(url));
    // Leading slashes are dropped because the format below adds one: "index.html" and
    // "/index.html" lead to the same page.
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return QUrl(QString("%1://%2/").arg(kScheme, kHost) + QString::fromStdString(path));
}

// Gives the text as a JSON string, the form needed by error replies to a page and by the version
// put into the bridge script.
QString quoted(const std::string& text) { return QString::fromStdString(json_quote(text)); }

}  // namespace

// ---- The application ----

class QtWindow;

// Shares ownership of each QtWindow with whoever holds its pointer, while the Qt objects behind it
// belong to Qt. There is no lock: methods that touch windows, tray, hot keys or handlers go
// through on_ui, and the helpers for the window classes expect to be on the UI thread already. The
// autostart methods only read options_ and work on files, so they run on the calling thread.
class QtApp : public App {
public:
    // Needs a living QApplication, as it installs things on qApp. An icon that is empty or cannot
    // be decoded is no error here: icon_ stays null and build_tray refuses later.
    QtApp(RunOptions options, QWebEngineProfile* profile) : options_(std::move(options)), profile_(profile) {
        QPixmap icon;
        if (!options_.context.default_window_icon.empty() &&
            icon.loadFromData(reinterpret_cast<const uchar*>(options_.context.default_window_icon.data()),
                              static_cast<uint>(options_.context.default_window_icon.size()))) {
            icon_ = QIcon(icon);
            qApp->setWindowIcon(icon_);
        }
        hotkeys_ = std::make_unique<HotKeys>();
        // Qt does not take ownership of the filter; hotkeys_ keeps it alive and the destructor
        // takes it out again.
        qApp->installNativeEventFilter(hotkeys_.get());
        watch_screens();
        session_ = new SessionWatcher(
            [this] {
                for (auto& h : lock_handlers_) h();
            },
            qApp);
        session_->start();
    }

    // Must come before hotkeys_ is freed, or Qt would keep calling a dead filter. When run returns
    // early, this object goes before the QApplication declared ahead of it, so qApp still exists
    // here.
    ~QtApp() override { qApp->removeNativeEventFilter(hotkeys_.get()); }

    const RunOptions& options() const { return options_; }

    std::string product_name() const override { return options_.context.product_name; }
    std::string version() const override { return options_.context.version; }
    bool has_default_window_icon() const override { return !icon_.isNull(); }

    WindowPtr get_window(const std::string& label) override;
    std::vector<WindowPtr> windows() override;
    Result<WindowPtr> build_window(const WindowConfig& config) override;
    Status emit(const std::string& event, const std::string& payload_json) override;

    Result<std::vector<Monitor>> available_monitors() override {
        return on_ui([&]() -> Result<std::vector<Monitor>> {
            std::vector<Monitor> list;
            for (const QScreen* s : QGuiApplication::screens()) list.push_back(to_monitor(s));
            return list;
        });
    }
    Result<std::optional<Monitor>> primary_monitor() override {
        return on_ui([&]() -> Result<std::optional<Monitor>> {
            const QScreen* s = QGuiApplication::primaryScreen();
            // Having no screen is an answer without a value, not an error.
            if (!s) return std::optional<Monitor>();
            return std::optional<Monitor>(to_monitor(s));
        });
    }
    // Qt reports logical pixels; they are scaled by the ratio of the screen under the cursor, as
    // to_monitor does with positions. Where no screen is found, the ratio counts as 1.
    Result<PhysicalPosition> cursor_position() override {
        return on_ui([&]() -> Result<PhysicalPosition> {
            QPoint p = QCursor::pos();
            const QScreen* s = QGuiApplication::screenAt(p);
            double dpr = s ? s->devicePixelRatio() : 1.0;
            return PhysicalPosition{to_i32(p.x() * dpr), to_i32(p.y() * dpr)};
        });
    }
    // Takes the screen nearest to the point by squared distance, which is 0 inside a screen. For a
    // single screen of 1920 x 1080 at 0,0 the point 2000,500 has dx = 2000 - 1920 + 1 = 81 and dy
    // = 0, so 6561. On a tie the screen listed first stays.
    Result<Rect> work_area_at(PhysicalPosition point) override {
        return on_ui([&]() -> Result<Rect> {
            const QScreen* best = nullptr;
            int64_t best_d = INT64_MAX;
            for (const QScreen* s : QGuiApplication::screens()) {
                Monitor m = to_monitor(s);
                // 64 bits keep a position plus a size from overflowing. x1 and y1 lie one past the
                // last pixel, hence the + 1 in the distances.
                int64_t x0 = m.position.x, y0 = m.position.y, x1 = x0 + m.size.width, y1 = y0 + m.size.height;
                int64_t dx = point.x < x0 ? x0 - point.x : (point.x >= x1 ? point.x - x1 + 1 : 0);
                int64_t dy = point.y < y0 ? y0 - point.y : (point.y >= y1 ? point.y - y1 + 1 : 0);
                if (dx * dx + dy * dy < best_d) {
                    best_d = dx * dx + dy * dy;
                    best = s;
                }
            }
            if (!best) return fail("no monitor");
            return to_monitor(best).work_area;
        });
    }

    // Succeeds once per application, since tray_ is never cleared. The tray shows the window icon,
    // so without one there is no tray.
    Status build_tray(const TraySpec& spec, std::function<void(const std::string&)> on_menu,
                      std::function<void(TrayIconEventKind)> on_icon) override {
        return on_ui([&]() -> Status {
            if (icon_.isNull()) return fail("the application has no window icon");
            if (tray_) return fail("the tray icon exists already");
            auto* menu = new QMenu();
            for (const auto& item : spec.items) {
                if (item.separator) {
                    menu->addSeparator();
                    continue;
                }
                QAction* action = menu->addAction(QString::fromStdString(item.text));
                // The id and the callback are copied, because the spec belongs to the caller and a
                // menu item may be chosen long after this returns.
                QObject::connect(action, &QAction::triggered, qApp, [on_menu, id = item.id] {
                    if (on_menu) on_menu(id);
                });
            }
            tray_ = new QSystemTrayIcon(icon_, qApp);
            tray_->setToolTip(QString::fromStdString(spec.tooltip));
            tray_->setContextMenu(menu);
            // Trigger is a plain click; other ways to activate the icon, such as a double or
            // middle click, are passed on as Other.
            QObject::connect(tray_, &QSystemTrayIcon::activated, qApp, [on_icon](QSystemTrayIcon::ActivationReason r) {
                if (on_icon)
                    on_icon(r == QSystemTrayIcon::Trigger ? TrayIconEventKind::LeftClick : TrayIconEventKind::Other);
            });
            tray_->show();
            return ok_status();
        });
    }

    void set_shortcut_handler(std::function<void(const std::string&, bool)> handler) override {
        on_ui([&] {
            hotkeys_->set_handler(std::move(handler));
            // A result of void cannot be kept in the optional of on_ui, so calls without a result
            // return a dummy value.
            return 0;
        });
    }
    Status register_shortcut(const std::string& accelerator) override {
        return on_ui([&] { return hotkeys_->add(accelerator); });
    }

    // Handlers are never removed and run in the order they were added, once for each Qt signal.
    // One change of the monitors can raise several signals, so a handler must bear repeated calls.
    void on_display_changed(std::function<void()> handler) override {
        on_ui([&] {
            display_handlers_.push_back(std::move(handler));
            return 0;
        });
    }
    void on_session_locked(std::function<void()> handler) override {
        on_ui([&] {
            lock_handlers_.push_back(std::move(handler));
            return 0;
        });
    }

    Result<bool> message_dialog(const MessageDialog& dialog) override {
        return on_ui([&]() -> Result<bool> {
            QMessageBox box(parent_widget(dialog.parent));
            box.setWindowTitle(QString::fromStdString(dialog.title.empty() ? product_name() : dialog.title));
            box.setTextFormat(Qt::PlainText);  // texts carry note titles and error texts, never markup
            box.setText(QString::fromStdString(dialog.text));
            switch (dialog.buttons) {
                case MessageButtons::Ok:
                    box.setStandardButtons(QMessageBox::Ok);
                    break;
                case MessageButtons::OkCancel:
                    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
                    break;
                case MessageButtons::YesNo:
                    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
                    break;
            }
            // exec runs an event loop of its own: other windows go on working, and queued calls
            // may run before the answer is there.
            int answer = box.exec();
            return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
        });
    }

    Result<std::optional<std::string>> save_file_dialog(const FileDialog& dialog) override {
        return file_dialog(dialog, true);
    }
    Result<std::optional<std::string>> open_file_dialog(const FileDialog& dialog) override {
        return file_dialog(dialog, false);
    }

    // The scope is checked first, on the calling thread, so a refused address never reaches the
    // system. Page calls to open_url and requests for new windows come through here too.
    Status open_url(const std::string& url) override {
        if (!url_in_scope(url)) return fail(refused_url_text(url));
        return on_ui([&]() -> Status {
            QUrl u(QString::fromStdString(url));
            if (!u.isValid()) return fail("invalid URL: " + url);
            if (!QDesktopServices::openUrl(u)) return fail("no program could open " + url);
            return ok_status();
        });
    }

    // A path that cannot be examined counts as no folder. The test also keeps this call from
    // opening a plain file in its program.
    Status open_folder(const std::string& path) override {
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) return fail("not a folder: " + path);
        return on_ui([&]() -> Status {
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
                return fail("no program could open the folder " + path);
            return ok_status();
        });
    }

    // Writes the whole entry afresh with the path of the running program, so enabling it again
    // after the program has moved corrects the path.
    Status autostart_enable() override {
        std::filesystem::path file = autostart_entry_path(options_.context.package_name);
        std::vector<std::string> args = {QCoreApplication::applicationFilePath().toStdString()};
        for (const auto& a : options_.context.autostart_args) args.push_back(a);
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        // A folder that exists already leaves ec clear.
        if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << autostart_entry(options_.context.product_name, options_.context.description, args);
        // Closed before the test, as buffered text may fail to reach the disk only now. A failed
        // open shows in the same test.
        out.close();
        if (!out) return fail("cannot write " + file.string());
        return ok_status();
    }
    Status autostart_disable() override {
        std::error_code ec;
        // Removing an entry that does not exist leaves ec clear, so disabling twice succeeds.
        std::filesystem::remove(autostart_entry_path(options_.context.package_name), ec);
        if (ec) return fail("cannot remove the autostart entry: " + ec.message());
        return ok_status();
    }
    Result<bool> autostart_is_enabled() override {
        std::error_code ec;
        auto status = std::filesystem::status(autostart_entry_path(options_.context.package_name), ec);
        // Tested before ec, because a missing file may set the error code too, and it simply means
        // "not enabled".
        if (status.type() == std::filesystem::file_type::not_found) return false;
        if (ec) return fail("cannot read the autostart entry: " + ec.message());
        return status.type() == std::filesystem::file_type::regular;
    }

    // Queued even from the UI thread, so fn runs after the current code has returned to the event
    // loop. Once the application has ended, fn is dropped.
    void post(std::function<void()> fn) override {
        if (qApp) QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    }
    // Queued so that a call made before the event loop starts still ends it;
    // QCoreApplication::exit does nothing without a running loop. The code becomes the result of
    // run.
    void exit(int code) override {
        if (qApp)
            QMetaObject::invokeMethod(
                qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    }

    // Used by the window classes, on the UI thread.
    void window_event(const std::string& label, const WindowEvent& event);
    void window_destroyed(const std::string& label);
    QWidget* parent_widget(const std::string& label);
    QString bridge_script() const;
    void toggle_maximize(const std::string& label);
    void start_drag(const std::string& label);

private:
    // Both public pickers end here and differ only in the Qt call. The filters A with txt and md
    // and B with pdf become "A (*.txt *.md);;B (*.pdf)".
    Result<std::optional<std::string>> file_dialog(const FileDialog& dialog, bool save) {
        return on_ui([&]() -> Result<std::optional<std::string>> {
            QStringList filters;
            for (const auto& f : dialog.filters) {
                QStringList patterns;
                for (const auto& e : f.extensions) patterns << "*." + QString::fromStdString(e);
                filters << QString::fromStdString(f.name) + " (" + patterns.join(' ') + ")";
            }
            QString start = QString::fromStdString(dialog.file_name);
            QString title = QString::fromStdString(dialog.title);
            QWidget* parent = parent_widget(dialog.parent);
            QString chosen = save ? QFileDialog::getSaveFileName(parent, title, start, filters.join(";;"))
                                  : QFileDialog::getOpenFileName(parent, title, start, filters.join(";;"));
            if (chosen.isEmpty()) return std::optional<std::string>();
            return std::optional<std::string>(chosen.toStdString());
        });
    }

    // Connects the screens present now and, through screenAdded, those that come later. The
    // connections of a removed screen end with it.
    void watch_screens() {
        auto changed = [this] {
            for (auto& h : display_handlers_) h();
        };
        auto watch = [this, changed](QScreen* s) {
            QObject::connect(s, &QScreen::geometryChanged, qApp, changed);
            QObject::connect(s, &QScreen::availableGeometryChanged, qApp, changed);
        };
        for (QScreen* s : QGuiApplication::screens()) watch(s);
        QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [watch, changed](QScreen* s) {
            watch(s);
            changed();
        });
        QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, changed);
        QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, qApp, changed);
    }

    RunOptions options_;
    // Belongs to the QApplication; the pages using it must be deleted first, which the end of run
    // sees to.
    QWebEngineProfile* profile_;
    QIcon icon_;
    // In order of creation, with no two equal labels; window_destroyed takes an entry out when its
    // view goes.
    std::vector<std::shared_ptr<QtWindow>> windows_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<HotKeys> hotkeys_;
    SessionWatcher* session_ = nullptr;
    std::vector<std::function<void()>> display_handlers_;
    std::vector<std::function<void()>> lock_handlers_;
};

// ---- Windows ----

class QtWindow : public Window {
public:
    // Takes no ownership of the view or the bridge. The pointers turn null when these are deleted,
    // and the calls below then answer with the gone error.
    QtWindow(WindowConfig config, PageView* view, Bridge* bridge)
        : config_(std::move(config)), view_(view), bridge_(bridge) {}

    std::string label() const override { return config_.label; }
    const WindowConfig& config() const { return config_; }
    PageView* view() const { return view_.data(); }
    Bridge* bridge() const { return bridge_.data(); }

    // A window configured without focus is not raised; build_window sets WA_ShowWithoutActivating
    // from the same setting.
    Status show() override {
        return act([this](PageView* v) {
            v->show();
            if (config_.focus) v->raise();
        });
    }
    Status hide() override {
        return act([](PageView* v) { v->hide(); });
    }
    Status set_focus() override {
        return act([](PageView* v) {
            v->raise();
            v->activateWindow();
        });
    }
    Status minimize() override {
        return act([](PageView* v) { v->showMinimized(); });
    }
    // Clears just the minimized bit, so a window that was maximized before comes back maximized.
    Status unminimize() override {
        return act([](PageView* v) {
            if (v->isMinimized()) v->setWindowState(v->windowState() & ~Qt::WindowMinimized);
        });
    }
    Status maximize() override {
        return act([](PageView* v) { v->setWindowState(v->windowState() | Qt::WindowMaximized); });
    }
    Status unmaximize() override {
        return act([](PageView* v) { v->setWindowState(v->windowState() & ~Qt::WindowMaximized); });
    }
    Status toggle_maximize() override {
        return act([](PageView* v) { v->setWindowState(v->windowState() ^ Qt::WindowMaximized); });
    }
    // Goes through PageView::closeEvent, where the program may prevent it and the page gets time
    // to finish. Success means that the request was made, not that the window is gone.
    Status close() override {
        return act([](PageView* v) { v->close(); });
    }
    // With force_close set, closeEvent accepts at once, asking neither the program nor the page.
    // The Destroyed event still follows when the view is deleted.
    Status destroy() override {
        return act([](PageView* v) {
            v->force_close = true;
            v->close();
        });
    }
    Status start_dragging() override {
        return act([](PageView* v) {
            // A view never shown may have no native window yet; the call then does nothing.
            if (QWindow* w = v->windowHandle()) w->startSystemMove();
        });
    }

    Result<bool> is_visible() const override {
        return query<bool>([](PageView* v) { return v->isVisible(); });
    }
    Result<bool> is_focused() const override {
        return query<bool>([](PageView* v) { return v->isActiveWindow(); });
    }
    Result<bool> is_minimized() const override {
        return query<bool>([](PageView* v) { return v->isMinimized(); });
    }
    Result<bool> is_maximized() const override {
        return query<bool>([](PageView* v) { return v->isMaximized(); });
    }
    Result<bool> is_always_on_top() const override {
        return query<bool>([](PageView* v) { return v->windowFlags().testFlag(Qt::WindowStaysOnTopHint); });
    }

    // Physical to logical, the reverse of outer_position. Rounding can shift the value read back:
    // at 1.5, 100 becomes 67, which reads back as 101.
    Status set_position(PhysicalPosition p) override {
        return act([p](PageView* v) {
            double dpr = v->devicePixelRatioF();
            v->move(to_i32(p.x / dpr), to_i32(p.y / dpr));
        });
    }
    Status set_size(PhysicalSize s) override {
        return act([this, s](PageView* v) {
            double dpr = v->devicePixelRatioF();
            QSize logical(to_i32(s.width / dpr), to_i32(s.height / dpr));
            // setFixedSize sets both the minimum and the maximum, so a window built with a fixed
            // size would not follow a plain resize.
            if (config_.resizable)
                v->resize(logical);
            else
                v->setFixedSize(logical);  // the shell sizes a window the user cannot
        });
    }
    Status set_always_on_top(bool on_top) override {
        return act([on_top](PageView* v) {
            // Without this test, setting the same value again would hide and show the window for
            // nothing.
            if (v->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on_top) return;
            bool visible = v->isVisible();
            v->setWindowFlag(Qt::WindowStaysOnTopHint, on_top);  // hides the window on X11
            if (visible) v->show();
        });
    }
    // Measured at the frame, so a title bar counts; inner_position starts at the page's area.
    Result<PhysicalPosition> outer_position() const override {
        return query<PhysicalPosition>([](PageView* v) {
            double dpr = v->devicePixelRatioF();
            QPoint p = v->frameGeometry().topLeft();
            return PhysicalPosition{to_i32(p.x() * dpr), to_i32(p.y() * dpr)};
        });
    }
    Result<PhysicalPosition> inner_position() const override {
        return query<PhysicalPosition>([](PageView* v) {
            double dpr = v->devicePixelRatioF();
            QPoint p = v->geometry().topLeft();
            return PhysicalPosition{to_i32(p.x() * dpr), to_i32(p.y() * dpr)};
        });
    }
    Result<PhysicalSize> outer_size() const override {
        return query<PhysicalSize>([](PageView* v) {
            double dpr = v->devicePixelRatioF();
            QSize s = v->frameGeometry().size();
            return PhysicalSize{to_u32(s.width() * dpr), to_u32(s.height() * dpr)};
        });
    }
    Result<PhysicalSize> inner_size() const override {
        return query<PhysicalSize>([](PageView* v) {
            double dpr = v->devicePixelRatioF();
            return PhysicalSize{to_u32(v->width() * dpr), to_u32(v->height() * dpr)};
        });
    }
    Result<double> scale_factor() const override {
        return query<double>([](PageView* v) { return v->devicePixelRatioF(); });
    }
    Result<std::optional<Monitor>> current_monitor() const override {
        return query<std::optional<Monitor>>([](PageView* v) -> std::optional<Monitor> {
            const QScreen* s = v->screen();
            if (!s) return std::nullopt;
            return to_monitor(s);
        });
    }
    Result<std::string> title() const override {
        return query<std::string>([](PageView* v) { return v->windowTitle().toStdString(); });
    }
    Result<std::string> url() const override {
        return query<std::string>([](PageView* v) { return v->page()->url().toString().toStdString(); });
    }

    // Success means that the page was handed the script; neither its result nor an error in it
    // comes back.
    Status eval(const std::string& script) override {
        return act([&script](PageView* v) { v->page()->runJavaScript(QString::fromStdString(script)); });
    }
    // Reaches this window's page only and waits until the signal is sent, while QtApp::emit serves
    // each window and queues when called from another thread.
    Status emit(const std::string& event, const std::string& payload_json) override {
        return on_ui([&]() -> Status {
            Bridge* b = bridge_.data();
            if (!b) return gone(config_.label);
            emit_now(*b, event, payload_json);
            return ok_status();
        });
    }

    // Goes without on_ui because its callers are on the UI thread already.
    static void emit_now(Bridge& b, const std::string& event, const std::string& payload_json) {
        Q_EMIT b.event(QString::fromStdString(event), QString::fromStdString(payload_json));
    }

private:
    // Runs f with the living view or gives the gone error. The pointer is tested on the UI thread,
    // where views are deleted, so the view cannot vanish between the test and its use.
    template <class F>
    Status act(F&& f) {
        return on_ui([&]() -> Status {
            PageView* v = view_.data();
            if (!v) return gone(config_.label);
            f(v);
            return ok_status();
        });
    }
    // Like act, but returns what f gives, converted to the T the caller names.
    template <class T, class F>
    Result<T> query(F&& f) const {
        return on_ui([&]() -> Result<T> {
            PageView* v = view_.data();
            if (!v) return gone(config_.label);
            return T(f(v));
        });
    }

    // The settings the window was built with; later calls such as set_size do not change them.
    WindowConfig config_;
    QPointer<PageView> view_;
    QPointer<Bridge> bridge_;
};

WindowPtr QtApp::get_window(const std::string& label) {
    return on_ui([&]() -> WindowPtr {
        for (auto& w : windows_)
            if (w->label() == label) return w;
        return nullptr;
    });
}

// Returns a copy, so the caller can go through it while windows close. Holding an entry keeps the
// QtWindow, not its view.
std::vector<WindowPtr> QtApp::windows() {
    return on_ui([&] { return std::vector<WindowPtr>(windows_.begin(), windows_.end()); });
}

// Connects view, page, channel and bridge, applies the settings and only then loads the URL. The
// channel must be set before a document loads, and the window must be in windows_ before it is
// shown, since window_event finds it there by label.
Result<WindowPtr> QtApp::build_window(const WindowConfig& config) {
    return on_ui([&]() -> Result<WindowPtr> {
        // window_event, parent_widget and get_window find windows by label, so two living windows
        // cannot share one. After window_destroyed a label is free again.
        for (auto& w : windows_)
            if (w->label() == config.label) return fail("a window with the label " + config.label + " already exists");
        auto* view = new PageView(*this, config.label);
        view->setAttribute(Qt::WA_DeleteOnClose);
        // The page is a child of the view and the channel a child of the page, so deleting the
        // view takes both along.
        auto* page = new Page(profile_, view);
        auto* channel = new QWebChannel(page);
        auto* bridge = new Bridge(*this, QString::fromStdString(config.label), page, page);
        channel->registerObject(QStringLiteral("quillery"), bridge);
        page->setWebChannel(channel);
        view->setPage(page);

        Qt::WindowFlags flags = Qt::Window;
        view->skip_taskbar = config.skip_taskbar;
        // Without decorations the window manager offers no borders to drag, so the view watches
        // its own edges, unless the size is fixed.
        view->resize_borders = config.resizable && !config.decorations;
        view->maximizable = config.maximizable;
        if (!config.decorations) flags |= Qt::FramelessWindowHint;
        if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
        if (!config.shadow) flags |= Qt::NoDropShadowWindowHint;
        view->setWindowFlags(flags);
        view->setWindowTitle(QString::fromStdString(config.title));
        view->setAttribute(Qt::WA_ShowWithoutActivating, !config.focus);
        // The widget and the page each paint a background, and the page's is white by default, so
        // both must be made transparent.
        if (config.transparent) {
            view->setAttribute(Qt::WA_TranslucentBackground);
            page->setBackgroundColor(Qt::transparent);
        }
        // These sizes are logical pixels, unlike those of set_size, which are physical.
        QSize size(to_i32(config.width), to_i32(config.height));
        if (config.min_size) view->setMinimumSize(to_i32(config.min_size->first), to_i32(config.min_size->second));
        if (config.resizable)
            view->resize(size);
        else
            view->setFixedSize(size);
        // Centres in the primary screen's work area: 800 x 600 in an area of 1920 x 1040 at 0,0
        // lands at 560,220. A frame is not counted.
        if (config.center) {
            if (const QScreen* s = QGuiApplication::primaryScreen()) {
                QRect area = s->availableGeometry();
                view->move(area.x() + (area.width() - size.width()) / 2,
                           area.y() + (area.height() - size.height()) / 2);
            }
        }
        QObject::connect(page, &QWebEnginePage::newWindowRequested, page, [this](QWebEngineNewWindowRequest& request) {
            // Pages never open windows of their own; web links go to the system.
            std::string url = request.requestedUrl().toString().toStdString();
            // The request is never given a page to open in, so an address out of scope has no
            // effect at all.
            if (url_in_scope(url)) open_url(url);
        });
        // Copied because destroyed comes long after the caller's config may be gone. By then the
        // PageView part no longer exists, so the window is found by its label alone.
        std::string label = config.label;
        QObject::connect(view, &QObject::destroyed, qApp, [this, label] { window_destroyed(label); });

        auto window = std::make_shared<QtWindow>(config, view, bridge);
        windows_.push_back(window);
        QUrl url = page_url(config.url);
        // Must be set before setUrl, because the page asks acceptNavigationRequest about that
        // load, and only this one outside address passes.
        if (!is_own_origin(url)) page->allowed_outside = url;
        view->setUrl(url);
        if (config.visible) {
            view->show();
            if (config.focus) {
                view->raise();
                view->activateWindow();
            }
        }
        return WindowPtr(window);
    });
}

Status QtApp::emit(const std::string& event, const std::string& payload_json) {
    // Copies the strings, as the queued form may run after the caller's are gone. Windows without
    // a living bridge are skipped; from another thread, success means queued, not delivered.
    auto deliver = [this, event, payload_json] {
        for (auto& w : windows_)
            if (Bridge* b = w->bridge()) QtWindow::emit_now(*b, event, payload_json);
    };
    // From the UI thread at once; from other threads queued, which keeps the
    // order of one thread's events.
    if (on_ui_thread())
        deliver();
    else if (qApp)
        QMetaObject::invokeMethod(qApp, deliver, Qt::QueuedConnection);
    else
        return fail("the application has ended");
    return ok_status();
}

void QtApp::window_event(const std::string& label, const WindowEvent& event) {
    if (!options_.window_event_handler) return;
    for (auto& w : windows_)
        if (w->label() == label) {
            // The handler may close windows or build new ones. The copy keeps this one alive
            // meanwhile, and returning afterwards avoids walking a list that may have changed.
            auto keep = w;
            options_.window_event_handler(*keep, event);
            return;
        }
}

void QtApp::window_destroyed(const std::string& label) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if ((*it)->label() != label) continue;
        auto keep = *it;
        // Taken out before the handler runs, so the handler sees a list without this window and
        // may use its label again. keep still gives it a valid Window, though one without a view.
        windows_.erase(it);
        if (options_.window_event_handler) {
            WindowEvent ev;
            ev.kind = WindowEventKind::Destroyed;
            options_.window_event_handler(*keep, ev);
        }
        return;
    }
}

// An empty or unknown label gives null, and the dialog then simply has no parent.
QWidget* QtApp::parent_widget(const std::string& label) {
    if (label.empty()) return nullptr;
    for (auto& w : windows_)
        if (w->label() == label) return w->view();
    return nullptr;
}

// Here the maximizable setting counts; QtWindow::toggle_maximize does not look at it, so it limits
// the page's gesture but not the program's own calls.
void QtApp::toggle_maximize(const std::string& label) {
    for (auto& w : windows_)
        if (w->label() == label && w->config().maximizable) w->toggle_maximize();
}

void QtApp::start_drag(const std::string& label) {
    if (auto w = get_window(label)) w->start_dragging();
}

QString QtApp::bridge_script() const {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QFile bridge(QStringLiteral(":/quillery/bridge.js"));
    // Without the scripts no page could reach the host, so the process ends. run must have called
    // init_bridge_resource before, or the second path would not exist.
    if (!channel.open(QIODevice::ReadOnly) || !bridge.open(QIODevice::ReadOnly)) qFatal("host: bridge scripts missing");
    QString body = QString::fromUtf8(bridge.readAll());
    // The value brings its own quotes, so the placeholder stands in the script as a bare word.
    body.replace(QStringLiteral("__QUILLERY_VERSION__"), quoted(options_.context.version));
    // The channel library stays inside this function, out of the page's globals.
    return QStringLiteral("(function () {\n") + QString::fromUtf8(channel.readAll()) + QStringLiteral("\n") + body +
           QStringLiteral("\n})();\n");
}

// ---- Page, view and bridge ----

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    QUrl url = job->requestUrl();
    if (url.host() != kHost || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Looks up the path alone, with its leading slash and without the query: index.html?x=1 asks
    // for "/index.html".
    auto asset = resolve_(url.path().toStdString());
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads from the buffer after this method has returned. As a child of the job it
    // lives as long as the request.
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray::fromStdString(asset->bytes));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(asset->content_type), buffer);
}

// Returning false drops the navigation. Our own pages may load in any frame, a subframe may
// otherwise hold only about: documents, and the main frame leaves our origin only for
// allowed_outside.
bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (is_own_origin(url)) return true;
    if (!is_main_frame) return url.scheme() == QLatin1String("about");
    // The load the program itself started; never one a page or a drop asks for.
    if (type == NavigationTypeTyped && !allowed_outside.isEmpty() && url == allowed_outside) return true;
    std::string text = url.toString().toStdString();
    // A followed link that is in scope opens in the system's program while the window keeps its
    // page. Other kinds of navigation are just refused.
    if (type == NavigationTypeLinkClicked && url_in_scope(text)) QDesktopServices::openUrl(url);
    return false;
}

bool PageView::event(QEvent* event) {
    // The page's widget is a child that arrives after the view; the borders
    // watch its mouse events.
    if (resize_borders && event->type() == QEvent::ChildPolished) {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (child && child->isWidgetType()) {
            // Removed first so that the filter is in place once, even if the same child is
            // polished again.
            child->removeEventFilter(this);
            child->installEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

// Turns the outer 5 logical pixels into a resize border: in a window 800 wide, x from 0 to 4 is
// the left edge and from 795 to 799 the right. Moves only change the cursor and still reach the
// page; a left press on an edge starts the resize and is swallowed.
bool PageView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress)
        return QWebEngineView::eventFilter(watched, event);
    // A window that fills the screen has no edges to drag.
    if (isMaximized() || isFullScreen()) return false;
    constexpr int border = 5;
    // The event comes from a child widget, so its position is mapped into the view, where the
    // edges are measured.
    QPoint p = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    Qt::Edges edges;
    if (p.x() < border) edges |= Qt::LeftEdge;
    if (p.x() >= width() - border) edges |= Qt::RightEdge;
    if (p.y() < border) edges |= Qt::TopEdge;
    if (p.y() >= height() - border) edges |= Qt::BottomEdge;
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::MouseMove) {
        // With a button held the user is dragging something in the page, such as a text selection,
        // so the cursor is left alone.
        if (static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton) return false;
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
            shape = Qt::SizeFDiagCursor;
        else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
            shape = Qt::SizeBDiagCursor;
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            shape = Qt::SizeHorCursor;
        else if (edges & (Qt::TopEdge | Qt::BottomEdge))
            shape = Qt::SizeVerCursor;
        if (edges) {
            widget->setCursor(shape);
            on_border_ = true;
        } else if (on_border_) {
            // Reset once, on leaving the border; doing so on each move would override the cursors
            // the page sets itself.
            widget->unsetCursor();
            on_border_ = false;
        }
        return false;
    }
    if (!edges || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    if (QWindow* w = windowHandle()) w->startSystemResize(edges);
    return true;
}

void PageView::showEvent(QShowEvent* event) {
    // Runs before the window is mapped; the window manager drops the state
    // each time the window is hidden, so it is set on every show.
    if (skip_taskbar) mark_skip_taskbar(this);
    QWebEngineView::showEvent(event);
}

// A normal close takes two passes. The first asks the program and then the page, and ignores the
// event; the second comes from finish with force_close set and is accepted. Accepting deletes the
// view, which leads to window_destroyed.
void PageView::closeEvent(QCloseEvent* event) {
    if (force_close) {
        event->accept();
        return;
    }
    bool prevented = false;
    WindowEvent ev;
    ev.kind = WindowEventKind::CloseRequested;
    // Points into this call, so the handler must decide before it returns and must not keep the
    // pointer.
    ev.prevent_close = &prevented;
    app_.window_event(label_, ev);
    if (prevented) {
        event->ignore();
        return;
    }
    // The page's own close handlers run first, so that what it sends on the
    // way out reaches us; a page that never answers closes anyway.
    QWebEnginePage* p = page();
    if (!p) {
        event->accept();
        return;
    }
    event->ignore();
    // Closing again while the page is still answering asks the program once more but starts no
    // second unload.
    if (unloading_) return;
    unloading_ = true;
    auto finish = [self = QPointer<PageView>(this)] {
        if (!self) return;
        self->force_close = true;
        self->close();
    };
    // Connected before the request below, so the page's answer cannot be missed. Whichever comes
    // first, the answer or the limit of 1500 ms, closes the view.
    QObject::connect(p, &QWebEnginePage::windowCloseRequested, this, finish);
    QTimer::singleShot(1500, this, finish);
    p->triggerAction(QWebEnginePage::RequestClose);
}

void PageView::moveEvent(QMoveEvent* event) {
    QWebEngineView::moveEvent(event);
    // Moves of a hidden window, such as the centring in build_window, are not reported.
    if (!isVisible()) return;
    double dpr = devicePixelRatioF();
    QPoint p = frameGeometry().topLeft();
    WindowEvent ev;
    ev.kind = WindowEventKind::Moved;
    ev.position = {to_i32(p.x() * dpr), to_i32(p.y() * dpr)};
    app_.window_event(label_, ev);
}

void PageView::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    if (!isVisible()) return;
    double dpr = devicePixelRatioF();
    WindowEvent ev;
    ev.kind = WindowEventKind::Resized;
    // The size without the frame, as inner_size gives it.
    ev.size = {to_u32(width() * dpr), to_u32(height() * dpr)};
    app_.window_event(label_, ev);
}

// Looks at the address shown now, so the result changes as the page navigates.
bool Bridge::trusted() const { return page_ && is_own_origin(page_->url()); }

namespace {

// Answers one page call; may be resolved from any thread, once.
class QtReply : public Reply, public std::enable_shared_from_this<QtReply> {
public:
    QtReply(Bridge* bridge, int id) : bridge_(bridge), id_(id) {}
    void resolve(const std::string& json) override { send(true, json); }
    void reject(const std::string& json) override { send(false, json); }

private:
    void send(bool ok, const std::string& json) {
        // The exchange lets only the first answer through, whichever thread it comes from. Later
        // ones are dropped, as are answers given after the application has ended.
        if (answered_.exchange(true) || !qApp) return;
        // The program may drop its last reference right after answering; this one keeps the object
        // until the queued lambda has run. It requires that the object is held by a shared_ptr, as
        // invoke does.
        auto self = shared_from_this();
        QMetaObject::invokeMethod(
            qApp,
            [self, ok, json] {
                if (Bridge* b = self->bridge_.data()) Q_EMIT b->reply(self->id_, ok, QString::fromStdString(json));
            },
            Qt::QueuedConnection);
    }
    QPointer<Bridge> bridge_;  // read on the UI thread only
    int id_;
    std::atomic<bool> answered_{false};
};

}  // namespace

// Answers refusals, open_url, exceptions and unknown commands itself. A command the handler
// accepts is answered through inv.reply, at once or later and from any thread.
void Bridge::invoke(int id, const QString& command, const QString& args_json) {
    if (!trusted()) {
        Q_EMIT reply(id, false, quoted(refused_operation_text("invoke")));
        return;
    }
    Invocation inv;
    inv.command = command.toStdString();
    inv.args_json = args_json.isEmpty() ? "{}" : args_json.toStdString();
    inv.window = label_.toStdString();
    // A reference stays here so that an exception or an unknown command can still be answered. If
    // the handler has answered before it throws, QtReply drops the second answer.
    auto r = std::make_shared<QtReply>(this, id);
    inv.reply = r;
    // The URL opener is the host's own service, reached by name like a command.
    if (inv.command == "open_url") {
        // Arguments that are not a JSON object give an undefined value, so they are reported as a
        // missing url.
        QJsonValue url = QJsonDocument::fromJson(args_json.toUtf8()).object().value(QStringLiteral("url"));
        if (!url.isString()) {
            r->reject(json_quote(invalid_argument_text(
                "open_url", "url",
                url.isUndefined() ? "missing required key url" : "invalid type, expected a string")));
            return;
        }
        Status s = app_.open_url(url.toString().toStdString());
        if (s)
            r->resolve("null");
        else
            r->reject(json_quote(s.error().message));
        return;
    }
    bool handled = false;
    try {
        const auto& handler = app_.options().command_handler;
        // A missing handler and one that returns false both lead to the unknown command error.
        handled = handler && handler(inv);
    } catch (const std::exception& e) {
        r->reject(json_quote(e.what()));
        return;
    }
    if (!handled) r->reject(json_quote(unknown_command_text(inv.command)));
}

void Bridge::emitEvent(int id, const QString& name, const QString& payload_json) {
    if (!trusted()) {
        Q_EMIT reply(id, false, quoted(refused_operation_text("event.emit")));
        return;
    }
    // Goes to each window, the sender's included. This runs on the UI thread, so the event is sent
    // before the reply below.
    app_.emit(name.toStdString(), payload_json.isEmpty() ? "null" : payload_json.toStdString());
    Q_EMIT reply(id, true, QStringLiteral("null"));
}

// Each operation is refused by name, so the page gets an error instead of waiting for an answer.
void Bridge::windowOperation(int id, const QString& operation) {
    Q_EMIT reply(id, false, quoted(refused_operation_text("window." + operation.toStdString())));
}

// Does not hold up the caller, and without an id the page is not told when the box closes.
void Bridge::alert(const QString& text) {
    if (!trusted()) return;
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(app_.product_name()), QString(),
                                QMessageBox::Ok, app_.parent_widget(label_.toStdString()));
    box->setTextFormat(Qt::PlainText);  // a page's text is shown as it stands
    box->setText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->raise();
    box->activateWindow();
}

// Several boxes may be open at once; the id ties each answer to the call that asked.
void Bridge::confirm(int id, const QString& text) {
    if (!trusted()) {
        Q_EMIT reply(id, false, quoted(refused_operation_text("confirm")));
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(app_.product_name()), QString(),
                                QMessageBox::Ok | QMessageBox::Cancel, app_.parent_widget(label_.toStdString()));
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setDefaultButton(QMessageBox::Ok);
    QPointer<Bridge> self(this);
    QObject::connect(box, &QMessageBox::finished, this, [self, id, box](int) {
        // The box can still be read here, since WA_DeleteOnClose deletes it only later from the
        // event loop. Anything but the Ok button counts as false.
        bool ok = box->clickedButton() == box->button(QMessageBox::Ok);
        if (self) Q_EMIT self->reply(id, true, ok ? QStringLiteral("true") : QStringLiteral("false"));
    });
    box->show();
    box->raise();
    box->activateWindow();
}

void Bridge::startDrag() {
    if (trusted()) app_.start_drag(label_.toStdString());
}

void Bridge::toggleMaximizeFromDrag() {
    if (trusted()) app_.toggle_maximize(label_.toStdString());
}

// ---- Entry ----

namespace {

// The signal handler writes to the first end and the event loop watches the second. Global because
// a signal handler receives no context.
int g_signal_pipe[2] = {-1, -1};

// Only write is used, as few functions may be called inside a signal handler and Qt's are not
// among them.
void on_signal(int) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[0], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the browsing data is written
// out as on a normal quit.
void quit_on_signals(QApplication& application) {
    // If this fails, the handlers are not installed and the signals keep the effect they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [notifier] {
        char byte;
        [[maybe_unused]] auto n = ::read(g_signal_pipe[1], &byte, 1);
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

// The order matters to Qt: engine flags, scheme and attribute come before QApplication, and the
// scheme handler and script before the first page loads. Returns 1 if a window cannot be built,
// otherwise the code of the event loop.
int run(int argc, char** argv, RunOptions options) {
    // Nothing in the background may reach the network from the pages' engine,
    // and a debugging port opens only through QTWEBENGINE_REMOTE_DEBUGGING.
    std::string flags = without_debugging_flags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString());
    if (flags.find("--disable-background-networking") == std::string::npos)
        flags += (flags.empty() ? "" : " ") + std::string("--disable-background-networking");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
    // Engine switches on the command line are not taken either.
    std::vector<char*> args(argv, argv + argc);
    // Qt hands everything after --webEngineArgs to the engine, so the list is cut at that word.
    for (size_t i = 0; i < args.size(); ++i)
        if (std::string_view(args[i]) == "--webEngineArgs") {
            args.resize(i);
            break;
        }
    argc = static_cast<int>(args.size());
    // Keeps argv null terminated as in main, and is added after argc is taken so that it is not
    // counted. QApplication goes on using this array, so args must outlive it.
    args.push_back(nullptr);
    argv = args.data();

    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);

    // Qt WebEngine needs shared contexts, and the attribute has an effect only before QApplication
    // is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(options.context.package_name));
    QApplication::setApplicationDisplayName(QString::fromStdString(options.context.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(options.context.version));
    // Closing the last window leaves the program running, for instance in the tray; it ends
    // through exit or a signal.
    QApplication::setQuitOnLastWindowClosed(false);
    quit_on_signals(application);
    init_bridge_resource();

    // A named profile keeps local storage between runs, inside the data folder.
    auto* profile = new QWebEngineProfile(QString::fromStdString(options.context.package_name), &application);
    QString storage = QDir(QString::fromStdString(options.data_dir)).filePath(QStringLiteral("webview"));
    QDir().mkpath(storage);
    profile->setPersistentStoragePath(storage);
    profile->setCachePath(QDir(storage).filePath(QStringLiteral("cache")));
    profile->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
    profile->installUrlSchemeHandler(kScheme, new SchemeHandler(options.context.resolve_asset, profile));

    // Takes over the options, so the code above had to read them first and the code below goes
    // through app->options().
    auto app = std::make_unique<QtApp>(std::move(options), profile);
    QWebEngineScript script;
    script.setName(QStringLiteral("quillery-bridge"));
    // Runs before the page's own scripts and in their world, so they find the bridge ready.
    // Subframes do not get it.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(app->bridge_script());
    profile->scripts()->insert(script);

    for (const auto& config : app->options().context.windows) {
        auto built = app->build_window(config);
        if (!built) {
            std::fprintf(stderr, "error while running %s: window %s: %s\n", app->product_name().c_str(),
                         config.label.c_str(), built.error().message.c_str());
            return 1;
        }
    }
    QtApp* raw = app.get();
    // Waits for the event loop to start, so that threads begun by setup can have their blocking
    // calls to the UI thread served.
    QTimer::singleShot(0, &application, [raw] {
        if (raw->options().setup) raw->options().setup(*raw);
    });
    int code = application.exec();
    // Windows go before the profile they use.
    for (auto& w : raw->windows()) w->destroy();
    // Closing only schedules the deletion of a view, and the event loop that would carry it out
    // has ended, so the pending deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Background threads of the program may still hold the application until
    // the process ends; it stays, and answers them that it has ended.
    app.release();
    return code;
}

}  // namespace quillery::host::qt
