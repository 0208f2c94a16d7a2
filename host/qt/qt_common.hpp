// Helpers shared by the files of the Qt back end: the UI thread, pixel
// rounding, monitors and our own origin.
#pragma once

#include <QApplication>
#include <QMetaObject>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QThread>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "quillery/host/host.hpp"
#include "quillery/host/services.hpp"

namespace quillery::host::qt {

constexpr const char* kScheme = "quillery";
constexpr const char* kHost = "localhost";

inline bool on_ui_thread() { return qApp && QThread::currentThread() == qApp->thread(); }

// What a call gives when the application has ended before it could run.
template <class T>
struct NotRun {
    static T value() { return T{}; }
};
template <class T>
struct NotRun<Result<T>> {
    static Result<T> value() { return fail("the application has ended"); }
};

// Runs f on the UI thread and waits for its result.
template <class F>
auto on_ui(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (on_ui_thread()) return f();
    if (!qApp) return NotRun<R>::value();
    std::optional<R> result;
    QMetaObject::invokeMethod(
        qApp, [&] { result.emplace(f()); }, Qt::BlockingQueuedConnection);
    // A call still queued when the event loop is torn down never runs.
    if (!result) return NotRun<R>::value();
    return std::move(*result);
}

inline Error gone(const std::string& label) { return fail("window " + label + " no longer exists"); }

inline int32_t to_i32(double v) {
    v = std::round(v);
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}
inline uint32_t to_u32(double v) {
    v = std::round(v);
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

inline Rect scaled(const QRect& r, double dpr) {
    return {to_i32(r.x() * dpr), to_i32(r.y() * dpr), to_i32(r.width() * dpr), to_i32(r.height() * dpr)};
}

inline Monitor to_monitor(const QScreen* s) {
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

inline bool is_own_origin(const QUrl& url) { return url.scheme() == kScheme && url.host() == kHost; }

inline QUrl page_url(const std::string& url) {
    // Pages of our own origin are given relative to it; the test program also
    // builds windows on outside addresses.
    if (url.find("://") != std::string::npos) return QUrl(QString::fromStdString(url));
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return QUrl(QString("%1://%2/").arg(kScheme, kHost) + QString::fromStdString(path));
}

inline QString quoted(const std::string& text) { return QString::fromStdString(json_quote(text)); }
}  // namespace quillery::host::qt
