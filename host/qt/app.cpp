/*
 * Carries out the host's App interface with Qt. Calls that touch widgets or the window table go
 * through on_ui or a queued call to the UI thread, while the launch-at-login calls work on a file
 * in the caller's thread. The window table is the shared centre: build_window adds an entry, and
 * the destroyed signal of its view removes it. Ending runs in stages: the pages are asked to save,
 * the last answer or a timer leads to finish_end, and the event loop is left after the windows are
 * gone.
 */
#include "app.hpp"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>

#include <filesystem>
#include <fstream>

#include "qt_common.hpp"
#include "window.hpp"

namespace quillery::host::qt {

QtApp::QtApp(RunOptions options, QWebEngineProfile* profile, HeldReplies* held_replies)
    : options_(std::move(options)), profile_(profile), held_replies_(held_replies) {
    // Bytes that do not load as an image leave icon_ null, and build_tray then refuses to make a
    // tray icon.
    QPixmap icon;
    if (!options_.context.default_window_icon.empty() &&
        icon.loadFromData(reinterpret_cast<const uchar*>(options_.context.default_window_icon.data()),
                          static_cast<uint>(options_.context.default_window_icon.size()))) {
        icon_ = QIcon(icon);
        qApp->setWindowIcon(icon_);
    }
    hotkeys_ = std::make_unique<HotKeys>();
    // Installing a filter does not hand over ownership: hotkeys_ keeps the object, and the
    // destructor has to take the filter out again.
    qApp->installNativeEventFilter(hotkeys_.get());
    // A native filter sees an event before Qt has handled it, so the shape update is queued to run
    // afterwards. With the view as context, the call is dropped if the view is destroyed first.
    // internalWinId reads the handle without creating a native window, which winId would do.
    configure_watch_ = std::make_unique<ConfigureWatch>([this](quintptr window) {
        for (auto& w : windows_)
            if (PageView* v = w->view(); v && v->follows_page_shape() && v->internalWinId() == window)
                QMetaObject::invokeMethod(
                    v, [v] { v->update_shape(); }, Qt::QueuedConnection);
    });
    qApp->installNativeEventFilter(configure_watch_.get());
    watch_screens();
    session_ = new SessionWatcher(
        [this] {
            for (auto& h : lock_handlers_) h();
        },
        qApp);
    session_->start();
}

// The filters must come out before the members that own them are destroyed, or the application
// would go on calling freed objects. The application object therefore has to be alive still.
QtApp::~QtApp() {
    qApp->removeNativeEventFilter(hotkeys_.get());
    qApp->removeNativeEventFilter(configure_watch_.get());
}

// ---- Monitors and cursor ----

Result<std::vector<Monitor>> QtApp::available_monitors() {
    // Capturing by reference works here because on_ui hands back the function's result, so the
    // caller's frame stays in place until the function has run.
    return on_ui([&]() -> Result<std::vector<Monitor>> {
        std::vector<Monitor> list;
        for (const QScreen* s : QGuiApplication::screens()) list.push_back(to_monitor(s));
        return list;
    });
}

Result<std::optional<Monitor>> QtApp::primary_monitor() {
    return on_ui([&]() -> Result<std::optional<Monitor>> {
        const QScreen* s = QGuiApplication::primaryScreen();
        // No screen is a successful answer without a monitor, not an error.
        if (!s) return std::optional<Monitor>();
        return std::optional<Monitor>(to_monitor(s));
    });
}

Result<PhysicalPosition> QtApp::cursor_position() {
    return on_ui([&]() -> Result<PhysicalPosition> {
        // Qt reports the cursor in logical pixels, while the host deals in physical ones. On a
        // single screen at the origin with a ratio of 1.5, (400, 300) becomes (600, 450). A point
        // on no screen is taken at ratio 1.
        QPoint p = QCursor::pos();
        const QScreen* s = QGuiApplication::screenAt(p);
        double dpr = s ? s->devicePixelRatio() : 1.0;
        return PhysicalPosition{to_i32(p.x() * dpr), to_i32(p.y() * dpr)};
    });
}

Result<Rect> QtApp::work_area_at(PhysicalPosition point) {
    return on_ui([&]() -> Result<Rect> {
        const QScreen* best = nullptr;
        // Distances are 64-bit because the square of anything above 46340 pixels overflows a
        // signed 32-bit integer.
        int64_t best_d = INT64_MAX;
        for (const QScreen* s : QGuiApplication::screens()) {
            Monitor m = to_monitor(s);
            int64_t x0 = m.position.x, y0 = m.position.y, x1 = x0 + m.size.width, y1 = y0 + m.size.height;
            // The distance along one axis is 0 inside the monitor. The right edge is exclusive:
            // for a monitor from 0 to 1920, x = 1919 gives 0, x = 1920 gives 1 and x = -5 gives 5.
            int64_t dx = point.x < x0 ? x0 - point.x : (point.x >= x1 ? point.x - x1 + 1 : 0);
            int64_t dy = point.y < y0 ? y0 - point.y : (point.y >= y1 ? point.y - y1 + 1 : 0);
            // Squared distances order the same way as real ones, so no root is needed. The strict
            // comparison keeps the earlier screen on a tie.
            if (dx * dx + dy * dy < best_d) {
                best_d = dx * dx + dy * dy;
                best = s;
            }
        }
        if (!best) return fail("no monitor");
        return to_monitor(best).work_area;
    });
}

// ---- Tray, hot keys and notices ----

Status QtApp::build_tray(const TraySpec& spec, std::function<void(const std::string&)> on_menu,
                         std::function<void(TrayIconEventKind)> on_icon) {
    return on_ui([&]() -> Status {
        // Both refusals come before anything is allocated, so a failed call leaves no menu behind
        // and an existing tray icon untouched.
        if (icon_.isNull()) return fail("the application has no window icon");
        if (tray_) return fail("the tray icon exists already");
        auto* menu = new QMenu();
        // Kept in a member because setContextMenu does not take ownership; finish_end deletes the
        // menu.
        tray_menu_ = menu;
        for (const auto& item : spec.items) {
            if (item.separator) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromStdString(literal_menu_text(item.text)));
            // The handler and the id are copied into each connection, as clicks come long after
            // the caller's spec is gone.
            QObject::connect(action, &QAction::triggered, qApp, [on_menu, id = item.id] {
                if (on_menu) on_menu(id);
            });
        }
        tray_ = new QSystemTrayIcon(icon_, qApp);
        tray_->setToolTip(QString::fromStdString(spec.tooltip));
        tray_->setContextMenu(menu);
        // Trigger is a plain click. Other reasons, such as a double click or a middle click, are
        // passed on as Other.
        QObject::connect(tray_, &QSystemTrayIcon::activated, qApp, [on_icon](QSystemTrayIcon::ActivationReason r) {
            if (on_icon)
                on_icon(r == QSystemTrayIcon::Trigger ? TrayIconEventKind::LeftClick : TrayIconEventKind::Other);
        });
        tray_->show();
        return ok_status();
    });
}

// The 0 returned inside carries no meaning. When on_ui comes back the handler is in place, so a
// hot key registered next finds it.
void QtApp::set_shortcut_handler(std::function<void(const std::string&, bool)> handler) {
    on_ui([&] {
        hotkeys_->set_handler(std::move(handler));
        return 0;
    });
}

Status QtApp::register_shortcut(const std::string& accelerator) {
    return on_ui([&] { return hotkeys_->add(accelerator); });
}

void QtApp::on_display_changed(std::function<void()> handler) {
    on_ui([&] {
        display_handlers_.push_back(std::move(handler));
        return 0;
    });
}

void QtApp::on_session_locked(std::function<void()> handler) {
    on_ui([&] {
        lock_handlers_.push_back(std::move(handler));
        return 0;
    });
}

// ---- Desktop services ----

Status QtApp::open_url(const std::string& url) {
    // Checked before anything reaches Qt, which would also open schemes such as file: with
    // whatever program is registered for them.
    if (!url_in_scope(url)) return fail(refused_url_text(url));
    return on_ui([&]() -> Status {
        QUrl u(QString::fromStdString(url));
        if (!u.isValid()) return fail("invalid URL: " + url);
        if (!QDesktopServices::openUrl(u)) return fail("no program could open " + url);
        return ok_status();
    });
}

Status QtApp::open_folder(const std::string& path) {
    std::error_code ec;
    // A missing path, a plain file and a path that cannot be examined all end here. Without the
    // test, a file's path would be opened in its own program.
    if (!std::filesystem::is_directory(path, ec)) return fail("not a folder: " + path);
    return on_ui([&]() -> Status {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
            return fail("no program could open the folder " + path);
        return ok_status();
    });
}

Status QtApp::autostart_enable() {
    // The entry is rewritten from scratch on each call, so enabling again replaces an old program
    // path with the current one.
    std::filesystem::path file = autostart_entry_path(options_.context.package_name);
    std::vector<std::string> args = {QCoreApplication::applicationFilePath().toStdString()};
    for (const auto& a : options_.context.autostart_args) args.push_back(a);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << autostart_entry(options_.context.product_name, options_.context.description, args);
    // Closing flushes the buffer, so the stream is tested afterwards: a full disk may show up only
    // at this point. A file that could not be opened has set the failure state as well.
    out.close();
    if (!out) return fail("cannot write " + file.string());
    return ok_status();
}

Status QtApp::autostart_disable() {
    std::error_code ec;
    // Removing an entry that does not exist sets no error, so disabling twice succeeds.
    std::filesystem::remove(autostart_entry_path(options_.context.package_name), ec);
    if (ec) return fail("cannot remove the autostart entry: " + ec.message());
    return ok_status();
}

Result<bool> QtApp::autostart_is_enabled() {
    std::error_code ec;
    auto status = std::filesystem::status(autostart_entry_path(options_.context.package_name), ec);
    // Tested before ec, because a missing file may set the error code too, and that simply means
    // "not enabled".
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (ec) return fail("cannot read the autostart entry: " + ec.message());
    return status.type() == std::filesystem::file_type::regular;
}

void QtApp::post(std::function<void()> fn) {
    // Queued even when called on the UI thread, so the function does not run inside its caller.
    // Once the application object is gone, it is dropped silently.
    if (qApp) QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

// Returns before the end begins, so the code that asked for it can finish first.
void QtApp::exit(int code) {
    if (qApp)
        QMetaObject::invokeMethod(
            qApp, [this, code] { end(code); }, Qt::QueuedConnection);
}

// ---- The end of the program ----

namespace {
// How long the pages may take to save what they hold before the program ends
// anyway: the whole end stays well within the two seconds a session manager
// or a service supervisor gives after its request to stop.
constexpr int kFlushWaitMs = 1000;
}  // namespace

void QtApp::end(int code) {
    if (ending_) return;
    // Set before flush_pages, which notes the labels to wait for only while the program is ending.
    // It also makes the first exit code win over later calls.
    ending_ = true;
    exit_code_ = code;
    if (flush_pages() == 0) {
        finish_end();
        return;
    }
    // The timer is not cancelled when the pages answer in time; finish_end ignores the second
    // arrival.
    QTimer::singleShot(kFlushWaitMs, qApp, [this] { finish_end(); });
}

std::size_t QtApp::flush_pages() {
    std::size_t asked = 0;
    for (auto& w : windows_)
        if (Bridge* b = w->bridge(); b && b->trusted()) {
            // The label goes in before the signal, so that an answer finds it there. When the
            // program is not ending, pages are asked to save but nobody waits for them.
            if (ending_) flushing_.insert(w->label());
            Q_EMIT b->flushRequested();
            ++asked;
        }
    return asked;
}

void QtApp::page_flushed(const std::string& label) {
    // An unknown label or a repeated answer erases nothing and stops here. With "main" and
    // "settings" outstanding, the first answer leaves one label and returns; the second empties
    // the set and goes on.
    if (!ending_ || !flushing_.erase(label) || !flushing_.empty()) return;
    // After the page's last reply has gone out.
    QMetaObject::invokeMethod(
        qApp, [this] { finish_end(); }, Qt::QueuedConnection);
}

// Reads the window table without on_ui, so it belongs on the UI thread. An unknown label or a
// window without a bridge holds nothing.
bool QtApp::page_holds_close(const std::string& label) const {
    for (const auto& w : windows_)
        if (w->label() == label) {
            Bridge* b = w->bridge();
            return b && b->holds_close();
        }
    return false;
}

// Reached from end, from the last page's answer or from the timer; ended_ lets the first one
// through. The windows are walked through a copy of the table, since destroying one can remove its
// entry from the table during the loop.
void QtApp::finish_end() {
    if (ended_) return;
    ended_ = true;
    flushing_.clear();
    // Widgets outliving the event loop would be destroyed by the
    // application's own teardown, after Qt's window system has gone.
    if (tray_) {
        tray_->hide();
        // The icon goes before its menu, because it still points at the menu.
        delete tray_;
        tray_ = nullptr;
    }
    delete tray_menu_;
    tray_menu_ = nullptr;
    // Destroyed, not closed: a window closed by the user would mark its
    // floating note closed, and the pages have saved already.
    for (auto& w : std::vector<std::shared_ptr<QtWindow>>(windows_)) (void)w->destroy();
    int code = exit_code_;
    // Queued once more so that events already posted by destroying the windows are handled first.
    // The exit code is captured by value, which leaves this step independent of the object.
    QMetaObject::invokeMethod(
        qApp,
        [code] {
            // Runs the pending deleteLater deletions of all objects now, while the window system
            // is still up, instead of leaving them to the teardown.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::exit(code);
        },
        Qt::QueuedConnection);
}

void QtApp::watch_screens() {
    auto changed = [this] {
        for (auto& h : display_handlers_) h();
    };
    auto watch = [this, changed](QScreen* s) {
        // One change of a screen can raise both signals, so the handlers may run more than once
        // for it and have to bear repeats. They must not register further handlers while running,
        // since that could move the list being walked.
        QObject::connect(s, &QScreen::geometryChanged, qApp, changed);
        QObject::connect(s, &QScreen::availableGeometryChanged, qApp, changed);
    };
    for (QScreen* s : QGuiApplication::screens()) watch(s);
    // The loop above reaches just the screens present at the start; a screen plugged in later
    // needs its own connections before its changes are noticed.
    QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [watch, changed](QScreen* s) {
        watch(s);
        changed();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, changed);
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, qApp, changed);
}

// ---- The window table ----

WindowPtr QtApp::get_window(const std::string& label) {
    return on_ui([&]() -> WindowPtr {
        for (auto& w : windows_)
            if (w->label() == label) return w;
        return nullptr;
    });
}

std::vector<WindowPtr> QtApp::windows() {
    // A snapshot of shared pointers: the caller can walk it while windows come and go, and may
    // meet one that has since been destroyed.
    return on_ui([&] { return std::vector<WindowPtr>(windows_.begin(), windows_.end()); });
}

Result<WindowPtr> QtApp::build_window(const WindowConfig& config) {
    return on_ui([&]() -> Result<WindowPtr> {
        // The label is the key for every lookup here, so it must be unique. It becomes free again
        // when the old view is destroyed, not when its closing is requested.
        for (auto& w : windows_)
            if (w->label() == config.label) return fail("a window with the label " + config.label + " already exists");
        auto* view = new PageView(*this, config.label);
        view->setAttribute(Qt::WA_DeleteOnClose);
        auto* page = new Page(profile_, view);
        auto* channel = new QWebChannel(page);
        auto* bridge = new Bridge(*this, QString::fromStdString(config.label), page, page);
        // Registered before the page loads, since a page does not learn of objects added after its
        // side of the channel has been set up. The page finds the bridge under this name.
        channel->registerObject(QStringLiteral("quillery"), bridge);
        page->setWebChannel(channel);
        view->setPage(page);

        Qt::WindowFlags flags = Qt::Window;
        view->skip_taskbar = config.skip_taskbar;
        // A window without decorations has no system frame to pull at, so the view is told to
        // offer resize borders itself.
        view->resize_borders = config.resizable && !config.decorations;
        view->maximizable = config.maximizable;
        if (!config.decorations) flags |= Qt::FramelessWindowHint;
        if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
        if (!config.shadow) flags |= Qt::NoDropShadowWindowHint;
        // Done before show, as changing the flags of a visible window hides it.
        view->setWindowFlags(flags);
        view->setWindowTitle(QString::fromStdString(config.title));
        view->setAttribute(Qt::WA_ShowWithoutActivating, !config.focus);
        if (config.transparent) {
            view->setAttribute(Qt::WA_TranslucentBackground);
            // Both settings are needed: a translucent widget would still show the page's own
            // opaque background.
            page->setBackgroundColor(Qt::transparent);
        }
        // Logical pixels, which is what Qt widgets take, so no scale factor is applied.
        QSize size(to_i32(config.width), to_i32(config.height));
        // A wanted size below the minimum is raised to it: 400 wide with a minimum of 500 gives
        // 500. A fixed size, set below, replaces the minimum.
        if (config.min_size) view->setMinimumSize(to_i32(config.min_size->first), to_i32(config.min_size->second));
        if (config.resizable)
            view->resize(size);
        else
            view->setFixedSize(size);
        if (config.center) {
            if (const QScreen* s = QGuiApplication::primaryScreen()) {
                // The offset of the available area counts too: an 800 by 600 window in an area at
                // (0, 40) of 1920 by 1040 lands at (560, 260).
                QRect area = s->availableGeometry();
                view->move(area.x() + (area.width() - size.width()) / 2,
                           area.y() + (area.height() - size.height()) / 2);
            }
        }
        // Pages open no windows of their own, and nothing they ask for goes to
        // the system opener: a link the user clicked reaches it through the
        // bridge. What a frame's window.open or a form aimed at a new window
        // asks for is refused (see RefusedWindow).
        QObject::connect(page, &QWebEnginePage::newWindowRequested, page, [this](QWebEngineNewWindowRequest& request) {
            request.openIn(new RefusedWindow(profile_));
        });
        QObject::connect(page, &QWebEnginePage::loadingChanged, bridge, [bridge](const QWebEngineLoadingInfo& info) {
            // An error page stands at the address that failed, with an opaque origin.
            if (info.isErrorPage()) bridge->detach();
        });
        std::string label = config.label;
        // The signal comes from the base destructor, when the view's own part is already gone, so
        // the handler gets a copied label and does not touch the view.
        QObject::connect(view, &QObject::destroyed, qApp, [this, label] { window_destroyed(label); });

        auto window = std::make_shared<QtWindow>(config, view, bridge);
        // Entered in the table before the page loads and the window shows, because window_event
        // finds a window by its label and would drop earlier events.
        windows_.push_back(window);
        QUrl url = page_url(config.url);
        // The one outside address this page is given has to be in place before setUrl starts
        // loading it.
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
    // Captures copies, as a queued delivery runs after the caller's texts may be gone. Success
    // then means queued, not received.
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
            // The handler may destroy the window and so change the table. The extra pointer keeps
            // the object alive, and returning straight after avoids a loop over a changed vector.
            auto keep = w;
            options_.window_event_handler(*keep, event);
            return;
        }
}

void QtApp::window_destroyed(const std::string& label) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if ((*it)->label() != label) continue;
        auto keep = *it;
        // Erased before the handler runs, so the handler sees a table without this window and
        // could build a new one under the same label. The local pointer keeps the object valid for
        // the event.
        windows_.erase(it);
        if (options_.window_event_handler) {
            WindowEvent ev;
            ev.kind = WindowEventKind::Destroyed;
            options_.window_event_handler(*keep, ev);
        }
        return;
    }
}

// Null for an empty or unknown label, which leaves a dialog without a parent.
QWidget* QtApp::parent_widget(const std::string& label) {
    if (label.empty()) return nullptr;
    for (auto& w : windows_)
        if (w->label() == label) return w->view();
    return nullptr;
}

void QtApp::toggle_maximize(const std::string& label) {
    for (auto& w : windows_)
        if (w->label() == label && w->config().maximizable) w->toggle_maximize();
}

// Windows that are not transparent are passed over. Moving the value inside the loop is sound
// because the first match returns.
void QtApp::set_drawn(const std::string& label, std::optional<PageView::Drawn> drawn) {
    for (auto& w : windows_)
        if (w->label() == label && w->config().transparent) {
            if (PageView* v = w->view()) v->set_drawn(std::move(drawn));
            return;
        }
}

void QtApp::start_drag(const std::string& label) {
    // An unknown label does nothing, and a failed drag is not reported.
    if (auto w = get_window(label)) w->start_dragging();
}

}  // namespace quillery::host::qt
