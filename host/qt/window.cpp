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

#include <cmath>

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

bool PageView::pointer_inside() const {
    if (!pointer_over(*this)) return false;
    if (!shape_) return true;
    // Where the window takes no pointer, the pointer is over what lies beneath.
    double dpr = devicePixelRatioF();
    QPoint at = mapFromGlobal(QCursor::pos()) * dpr;
    for (const auto* rects : {&shape_->first, &shape_->second})
        for (const QRect& r : *rects)
            if (r.contains(at)) return true;
    return false;
}

void PageView::sync_pointer() {
    // The page learns where the pointer is only from its moves; a window that
    // narrows or moves under a still pointer would leave it with a place the
    // pointer no longer has, and no leave or enter to come.
    if (!pointer_inside() || QGuiApplication::mouseButtons() != Qt::NoButton) return;
    QPoint global = QCursor::pos();
    QWidget* target = focusProxy();
    if (!target) return;
    QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent move(QEvent::MouseMove, local, local, QPointF(global), Qt::NoButton, Qt::NoButton,
                     QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(target, &move);
}

void PageView::hold_leave(QObject* target) {
    held_leave_ = target;
    if (!leave_watch_) {
        leave_watch_ = new QTimer(this);
        leave_watch_->setInterval(50);
        connect(leave_watch_, &QTimer::timeout, this, [this] {
            if (held_leave_ && pointer_inside()) return;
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
        if (pointer_inside()) {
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

void PageView::set_drawn(std::optional<Drawn> drawn) {
    drawn_ = std::move(drawn);
    shape_retries_ = 0;
    if (drawn_) return update_shape();
    if (shape_retry_) shape_retry_->stop();
    drop_shape();
}

void PageView::drop_shape() {
    if (shape_) shape_native(this, nullptr, nullptr);
    shape_.reset();
}

void PageView::update_shape() {
    if (!drawn_ || !isVisible()) return;
    double dpr = devicePixelRatioF();
    // A place a logical pixel apart is the same one rounded at a fractional scale.
    auto near = [dpr](double physical, double logical) { return std::abs(physical - logical * dpr) <= dpr + 0.5; };
    // The shape is placed relative to the window: it fits only once the X
    // server has the window where and as large as asked (a move and a resize
    // may reach it apart), and the page has drawn at that size.
    std::optional<QRect> x = native_geometry(this);
    QRect asked = geometry();
    bool fits = x && near(x->x(), asked.x()) && near(x->y(), asked.y()) && near(x->width(), asked.width()) &&
                near(x->height(), asked.height()) && std::abs(width() - drawn_->viewport.width()) <= 1 &&
                std::abs(height() - drawn_->viewport.height()) <= 1;
    std::optional<QSize> now;
    if (x) now = x->size();
    if (!fits) {
        // A resize under way: the page has yet to draw at the new size.
        drop_shape();
        // Looked at again in a while, should the server's word never come;
        // for a few seconds at most.
        if (++shape_retries_ > kShapeRetries) return;
        if (!shape_retry_) {
            shape_retry_ = new QTimer(this);
            shape_retry_->setSingleShot(true);
            shape_retry_->setInterval(150);
            connect(shape_retry_, &QTimer::timeout, this, &PageView::update_shape);
        }
        shape_retry_->start();
        return;
    }
    auto to_physical = [&](const std::vector<QRect>& rects) {
        std::vector<QRect> physical;
        physical.reserve(rects.size());
        for (const QRect& r : rects) {
            int x0 = static_cast<int>(std::floor(r.x() * dpr)), y0 = static_cast<int>(std::floor(r.y() * dpr));
            int x1 = static_cast<int>(std::ceil((r.x() + r.width()) * dpr));
            int y1 = static_cast<int>(std::ceil((r.y() + r.height()) * dpr));
            // A part against the window's side reaches it in physical pixels too.
            if (r.x() + r.width() >= drawn_->viewport.width()) x1 = std::max(x1, now->width());
            if (r.y() + r.height() >= drawn_->viewport.height()) y1 = std::max(y1, now->height());
            physical.emplace_back(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
        }
        return physical;
    };
    auto shape = std::make_pair(to_physical(drawn_->drawn), to_physical(drawn_->pointer));
    if (shape_ && *shape_ == shape) return;
    bool resized = !shape_;
    bool was_inside = pointer_inside();
    shape_native(this, &shape.first, &shape.second);
    shape_ = std::move(shape);
    // The window has its new size and place, or takes the pointer where it
    // did not: the page learns where the pointer is, as no move may come;
    // told once more a little later, should it still be taking in its new size.
    if (resized || !was_inside) {
        sync_pointer();
        QTimer::singleShot(kResyncMs, this, &PageView::sync_pointer);
    }
}

void PageView::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    shape_retries_ = 0;
    update_shape();
    if (!isVisible()) return;
    double dpr = devicePixelRatioF();
    WindowEvent ev;
    ev.kind = WindowEventKind::Resized;
    ev.size = {to_u32(width() * dpr), to_u32(height() * dpr)};
    app_.window_event(label_, ev);
}

}  // namespace quillery::host::qt
