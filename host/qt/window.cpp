// The page view: a top-level window with its own resize borders and the
// window events it reports.
#include <QChildEvent>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWindow>

#include "app.hpp"
#include "qt_common.hpp"

namespace quillery::host::qt {

namespace {

// Asks the X server, which also knows the windows of other programs stacked
// above ours.
bool pointer_over(const QWidget& window) {
    const QWindow* w = window.windowHandle();
    return w && window.isVisible() && QGuiApplication::topLevelAt(QCursor::pos()) == w;
}

}  // namespace

void PageView::hold_leave(QObject* target) {
    held_leave_ = target;
    if (!leave_watch_) {
        leave_watch_ = new QTimer(this);
        leave_watch_->setInterval(50);
        connect(leave_watch_, &QTimer::timeout, this, [this] {
            if (held_leave_ && pointer_over(*this)) return;
            leave_watch_->stop();
            if (!held_leave_) return;
            QPointer<QObject> target = held_leave_;
            held_leave_ = nullptr;
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(target, &leave);
        });
    }
    leave_watch_->start();
}

bool PageView::event(QEvent* event) {
    // The page's widget is a child that arrives after the view; the view
    // watches its pointer events.
    if (event->type() == QEvent::ChildPolished) {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (child && child->isWidgetType()) {
            child->removeEventFilter(this);
            child->installEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

bool PageView::eventFilter(QObject* watched, QEvent* event) {
    // Moving or resizing the window under a still pointer makes Qt tell the
    // page's widget the pointer left, though it stays over the window; the
    // page would take it for a real leave. The window system knows better.
    if (event->type() == QEvent::Leave) {
        if (pointer_over(*this)) {
            hold_leave(watched);
            return true;
        }
        held_leave_ = nullptr;
    } else if (event->type() == QEvent::Enter) {
        // Qt follows the pointer again and sends the next leave itself.
        held_leave_ = nullptr;
    }
    if (!resize_borders || (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress))
        return QWebEngineView::eventFilter(watched, event);
    if (isMaximized() || isFullScreen()) return false;
    constexpr int border = 5;
    QPoint p = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    Qt::Edges edges;
    if (p.x() < border) edges |= Qt::LeftEdge;
    if (p.x() >= width() - border) edges |= Qt::RightEdge;
    if (p.y() < border) edges |= Qt::TopEdge;
    if (p.y() >= height() - border) edges |= Qt::BottomEdge;
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::MouseMove) {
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

void PageView::closeEvent(QCloseEvent* event) {
    if (force_close) {
        event->accept();
        return;
    }
    // Going now would drop what the page could not save; it says why.
    if (app_.page_holds_close(label_)) {
        event->ignore();
        return;
    }
    bool prevented = false;
    WindowEvent ev;
    ev.kind = WindowEventKind::CloseRequested;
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
    if (unloading_) return;
    unloading_ = true;
    auto finish = [self = QPointer<PageView>(this)] {
        if (!self) return;
        self->force_close = true;
        self->close();
    };
    QObject::connect(p, &QWebEnginePage::windowCloseRequested, this, finish);
    QTimer::singleShot(1500, this, finish);
    p->triggerAction(QWebEnginePage::RequestClose);
}

void PageView::moveEvent(QMoveEvent* event) {
    QWebEngineView::moveEvent(event);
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
    ev.size = {to_u32(width() * dpr), to_u32(height() * dpr)};
    app_.window_event(label_, ev);
}

}  // namespace quillery::host::qt
