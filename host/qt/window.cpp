// The page view: a top-level window with its own resize borders and the
// window events it reports.
#include <QChildEvent>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>

#include "app.hpp"
#include "qt_common.hpp"

namespace quillery::host::qt {

bool PageView::event(QEvent* event) {
    // The page's widget is a child that arrives after the view; the borders
    // watch its mouse events.
    if (resize_borders && event->type() == QEvent::ChildPolished) {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (child && child->isWidgetType()) {
            child->removeEventFilter(this);
            child->installEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

bool PageView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress)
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
    bool prevented = false;
    WindowEvent ev;
    ev.kind = WindowEventKind::CloseRequested;
    ev.prevent_close = &prevented;
    app_.window_event(label_, ev);
    if (prevented)
        event->ignore();
    else
        event->accept();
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
