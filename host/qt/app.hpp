// The application object of the Qt back end: the window table, monitors,
// tray, hot keys, dialogs and the desktop services.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <QWebEngineProfile>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qt_internal.hpp"
#include "quillery/host/host.hpp"

namespace quillery::host::qt {

class QtWindow;

class QtApp : public App {
public:
    QtApp(RunOptions options, QWebEngineProfile* profile, HeldReplies* held_replies);
    ~QtApp() override;

    const RunOptions& options() const { return options_; }
    HeldReplies* held_replies() const { return held_replies_; }

    std::string product_name() const override { return options_.context.product_name; }
    std::string version() const override { return options_.context.version; }
    bool has_default_window_icon() const override { return !icon_.isNull(); }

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
    Result<std::optional<std::string>> save_file_dialog(const FileDialog& dialog) override {
        return file_dialog(dialog, true);
    }
    Result<std::optional<std::string>> open_file_dialog(const FileDialog& dialog) override {
        return file_dialog(dialog, false);
    }

    Status open_url(const std::string& url) override;
    Status open_folder(const std::string& path) override;

    Status autostart_enable() override;
    Status autostart_disable() override;
    Result<bool> autostart_is_enabled() override;

    void post(std::function<void()> fn) override;
    void exit(int code) override;

    // Ends the program in order, on the UI thread: every page first saves
    // what it holds (for a short while at most), then the windows and the
    // tray go while the application still runs, then the event loop ends
    // with `code`. Asked again while ending, it changes nothing.
    void end(int code);
    // Asks every page of ours to save what it holds; gives how many were asked.
    std::size_t flush_pages();
    // A page has saved what it held (see end).
    void page_flushed(const std::string& label);
    // Whether the page of `label` holds what it could not save.
    bool page_holds_close(const std::string& label) const;

    // Used by the window classes, on the UI thread.
    void window_event(const std::string& label, const WindowEvent& event);
    void window_destroyed(const std::string& label);
    QWidget* parent_widget(const std::string& label);
    QString bridge_script() const;
    void toggle_maximize(const std::string& label);
    void start_drag(const std::string& label);
    void set_drawn(const std::string& label, std::optional<PageView::Drawn> drawn);

private:
    Result<std::optional<std::string>> file_dialog(const FileDialog& dialog, bool save);
    void watch_screens();
    void finish_end();

    RunOptions options_;
    QWebEngineProfile* profile_;
    QPointer<HeldReplies> held_replies_;
    QIcon icon_;
    std::vector<std::shared_ptr<QtWindow>> windows_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    bool ending_ = false;
    bool ended_ = false;
    int exit_code_ = 0;
    std::set<std::string> flushing_;  // pages asked to save, not done yet
    std::unique_ptr<HotKeys> hotkeys_;
    std::unique_ptr<ConfigureWatch> configure_watch_;
    SessionWatcher* session_ = nullptr;
    std::vector<std::function<void()>> display_handlers_;
    std::vector<std::function<void()>> lock_handlers_;
};

}  // namespace quillery::host::qt
