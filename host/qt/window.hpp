// The Window interface over one page view; every call runs on the UI thread.
#pragma once

#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <string>

#include "qt_common.hpp"
#include "qt_internal.hpp"

namespace quillery::host::qt {

// Wraps a Qt page view and its bridge so that callers deal in physical pixels and Status or Result
// values instead of widgets. Commands go through act and questions through query; both hop to the
// UI thread, look up the view there and return the gone error if it no longer exists. Sizes and
// positions are multiplied by the view's device pixel ratio on the way out and divided by it on
// the way in. Events take a separate path through the bridge, so emit depends on the bridge being
// alive and not on the view.
class QtWindow : public Window {
public:
    QtWindow(WindowConfig config, PageView* view, Bridge* bridge)
        : config_(std::move(config)), view_(view), bridge_(bridge) {}

    std::string label() const override { return config_.label; }
    const WindowConfig& config() const { return config_; }
    // Null once Qt has destroyed the view, so a caller has to test the result before using it.
    PageView* view() const { return view_.data(); }
    Bridge* bridge() const { return bridge_.data(); }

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
    Status unminimize() override {
        return act([](PageView* v) {
            // Clears just the minimized bit, so a window that was maximized before comes back
            // maximized; showNormal would drop that state too.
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
    Status close() override {
        // The view can refuse the close event, and the bool from QWidget::close is not passed on:
        // ok means the close was requested, not that the window is gone.
        return act([](PageView* v) { v->close(); });
    }
    Status destroy() override {
        return act([](PageView* v) {
            // QWidget::close delivers the close event before it returns, so the flag has to be set
            // first for the event's handler to see it.
            v->force_close = true;
            v->close();
        });
    }
    Status start_dragging() override {
        return act([](PageView* v) {
            // A widget has no window handle until its native window is created; until then this
            // does nothing and still reports ok.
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

    // At a fractional scale a whole logical pixel is not a whole physical
    // one: where Qt would land a pixel off, the window goes where asked.
    Status set_position(PhysicalPosition p) override {
        return act([p](PageView* v) {
            double dpr = v->devicePixelRatioF();
            // Moves in logical pixels first, then converts back to see whether Qt hit the target.
            // At scale 2, x = 101 is 50.5 logical; 50 comes back as 100 and 51 as 102, so the
            // native placement runs. At x = 100 the round trip is exact and it does not.
            v->move(to_i32(p.x / dpr), to_i32(p.y / dpr));
            if (to_i32(v->x() * dpr) != p.x || to_i32(v->y() * dpr) != p.y) place_native(v, QPoint(p.x, p.y), {});
        });
    }
    Status set_size(PhysicalSize s) override {
        return act([this, s](PageView* v) {
            double dpr = v->devicePixelRatioF();
            QSize logical(to_i32(s.width / dpr), to_i32(s.height / dpr));
            // resize is held to the widget's minimum and maximum size, while setFixedSize moves
            // both limits along with the size.
            if (config_.resizable)
                v->resize(logical);
            else
                v->setFixedSize(logical);  // the shell sizes a window the user cannot
            if (to_u32(v->width() * dpr) != s.width || to_u32(v->height() * dpr) != s.height)
                place_native(v, {}, QSize(to_i32(s.width), to_i32(s.height)));
        });
    }
    Status set_always_on_top(bool on_top) override {
        return act([on_top](PageView* v) {
            Qt::WindowFlags flags = v->windowFlags();
            if (flags.testFlag(Qt::WindowStaysOnTopHint) != on_top) {
                // The window manager changes the state in place; setting the
                // widget's flags would rebuild the native window, which loses
                // its taskbar state and the focus.
                flags.setFlag(Qt::WindowStaysOnTopHint, on_top);
                // Records the flags in the widget without touching the native window, so
                // is_always_on_top reads the new value; the QWindow call after it makes the change
                // on screen.
                v->overrideWindowFlags(flags);
                if (QWindow* w = v->windowHandle()) w->setFlags(flags);
            }
            // Above the other windows kept on top, as the last one raised.
            if (on_top && v->isVisible()) v->raise();
        });
    }

    Result<PhysicalPosition> outer_position() const override {
        return query<PhysicalPosition>([](PageView* v) {
            double dpr = v->devicePixelRatioF();
            // The frame geometry includes the title bar and borders; inner_position uses
            // geometry(), which leaves them out.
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
            // Having no screen is an empty optional inside a successful result; an error is kept
            // for a view that is gone.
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

    Status eval(const std::string& script) override {
        // runJavaScript is asynchronous, so ok means the script was handed to the page, not that
        // it ran or succeeded.
        return act([&script](PageView* v) { v->page()->runJavaScript(QString::fromStdString(script)); });
    }
    Status emit(const std::string& event, const std::string& payload_json) override {
        return on_ui([&]() -> Status {
            Bridge* b = bridge_.data();
            if (!b) return gone(config_.label);
            emit_now(*b, event, payload_json);
            return ok_status();
        });
    }

    // Events reach only a document of our own origin.
    static void emit_now(Bridge& b, const std::string& event, const std::string& payload_json) {
        // The check is made per event, so the answer for one document is not carried over after
        // the page navigates. An event held back here still gives ok from emit.
        if (b.trusted()) Q_EMIT b.event(QString::fromStdString(event), QString::fromStdString(payload_json));
    }

private:
    // Runs f on the UI thread with a live view. The lambda captures by reference, so it relies on
    // on_ui returning after the lambda has finished; the null test sits inside it because the view
    // may go away before it runs.
    template <class F>
    Status act(F&& f) {
        return on_ui([&]() -> Status {
            PageView* v = view_.data();
            if (!v) return gone(config_.label);
            f(v);
            return ok_status();
        });
    }
    template <class T, class F>
    Result<T> query(F&& f) const {
        return on_ui([&]() -> Result<T> {
            PageView* v = view_.data();
            if (!v) return gone(config_.label);
            return T(f(v));
        });
    }

    // The configuration as given at construction; the setters do not write back to it, so it can
    // differ from the window's present state.
    WindowConfig config_;
    // QPointer does not own its object and turns null when that object is destroyed, which is what
    // the tests in act, query and emit rely on.
    QPointer<PageView> view_;
    QPointer<Bridge> bridge_;
};

}  // namespace quillery::host::qt
