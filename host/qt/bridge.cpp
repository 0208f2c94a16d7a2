// The page bridge: the object pages reach over the web channel, and the
// script that wraps it as window.__QUILLERY__.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <atomic>

#include "app.hpp"
#include "qt_common.hpp"

namespace quillery::host::qt {

// Connects a page to the application: it builds the script that pages run, takes their calls and
// sends back the answers. attach stores the token of the current document, and answers go out
// under that token and the id of the call. A command passes from invoke to the command handler in
// the run options, together with a QtReply that may be resolved on another thread. QtReply posts
// the answer to the UI thread, where answer drops it if a new document has been attached since.
// Long answers go through HeldReplies, short ones in the signal itself.
QString QtApp::bridge_script() const {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QFile bridge(QStringLiteral(":/quillery/bridge.js"));
    if (!channel.open(QIODevice::ReadOnly) || !bridge.open(QIODevice::ReadOnly)) qFatal("host: bridge scripts missing");
    QString body = QString::fromUtf8(bridge.readAll());
    body.replace(QStringLiteral("__QUILLERY_VERSION__"), quoted(options_.context.version));
    // The channel library stays inside this function, out of the page's globals.
    return QStringLiteral("(function () {\n") + QString::fromUtf8(channel.readAll()) + QStringLiteral("\n") + body +
           QStringLiteral("\n})();\n");
}

// Worked out afresh at each call from the token and the page's present address, so a page that
// moves to another origin loses its access without attach being called.
bool Bridge::trusted() const { return !document_.isEmpty() && page_ && is_own_origin(page_->url()); }

void Bridge::attach(const QString& document) {
    // Only our own bridge script holds the channel, and only in documents of
    // our origin; an empty token would read as no document at all.
    if (document.isEmpty()) return;
    // A hold belongs to the document that set it: a new token clears it, the same token attached
    // again keeps it. This must come before document_ is overwritten.
    if (document != document_) hold_close_ = false;
    document_ = document;
}

void Bridge::answer(const QString& document, int id, bool ok, const QString& json) {
    // An answer for an earlier document ends here, so the page now loaded gets no reply to a call
    // it did not make.
    if (document.isEmpty() || document != document_) return;
    Q_EMIT reply(document, id, ok, json);
}

// Takes the JSON by value so that a long answer can be moved into HeldReplies instead of copied.
// The token is checked first, so nothing is held for a document that is gone.
void Bridge::answer(const QString& document, int id, bool ok, std::string json) {
    if (document.isEmpty() || document != document_) return;
    if (json.size() < HeldReplies::kMinSize || !app_.held_replies()) {
        Q_EMIT reply(document, id, ok, QString::fromStdString(json));
        return;
    }
    const HeldReplies::Held held = app_.held_replies()->hold(std::move(json));
    Q_EMIT heldReply(document, id, ok, held.tokens, held.arrays, held.texts);
}

namespace {

// More than a page with rounded parts needs, far fewer than would slow the server.
constexpr qsizetype kMaxShapeRects = 4096;

// Answers one page call; may be resolved from any thread, once.
class QtReply : public Reply, public std::enable_shared_from_this<QtReply> {
public:
    QtReply(Bridge* bridge, int id) : bridge_(bridge), document_(bridge->document()), id_(id) {}
    void resolve(const std::string& json) override { send(true, std::string(json)); }
    void resolve(std::string&& json) override { send(true, std::move(json)); }
    void reject(const std::string& json) override { send(false, std::string(json)); }

private:
    void send(bool ok, std::string json) {
        // The exchange lets just the first answer through, whichever thread it comes from; a later
        // resolve or reject does nothing.
        if (answered_.exchange(true) || !qApp) return;
        auto self = shared_from_this();
        // Queued even when already on the UI thread, so the answer goes out after invoke has
        // returned. self keeps the reply alive until then, and bridge_ reads as null if the bridge
        // has been destroyed.
        QMetaObject::invokeMethod(
            qApp,
            [self, ok, json = std::move(json)]() mutable {
                if (Bridge* b = self->bridge_.data()) b->answer(self->document_, self->id_, ok, std::move(json));
            },
            Qt::QueuedConnection);
    }
    QPointer<Bridge> bridge_;  // read on the UI thread only
    QString document_;         // the document that asked
    int id_;
    std::atomic<bool> answered_{false};
};

}  // namespace

void Bridge::invoke(int id, const QString& command, const QString& args_json) {
    if (!trusted()) {
        answer(document_, id, false, quoted(refused_operation_text("invoke")));
        return;
    }
    Invocation inv;
    inv.command = command.toStdString();
    inv.args_json = args_json.isEmpty() ? "{}" : args_json.toStdString();
    inv.window = label_.toStdString();
    auto r = std::make_shared<QtReply>(this, id);
    inv.reply = r;
    // The URL opener is the host's own service, reached by name like a command.
    if (inv.command == "open_url") {
        // Unreadable JSON, or JSON that is not an object, gives an empty object here and so ends
        // as a missing url.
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
        handled = handler && handler(inv);
    } catch (const std::exception& e) {
        // If the handler had already answered before it threw, this reject is ignored, since a
        // reply goes out once.
        r->reject(json_quote(e.what()));
        return;
    }
    if (!handled) r->reject(json_quote(unknown_command_text(inv.command)));
}

void Bridge::emitEvent(int id, const QString& name, const QString& payload_json) {
    if (!trusted()) {
        answer(document_, id, false, quoted(refused_operation_text("event.emit")));
        return;
    }
    app_.emit(name.toStdString(), payload_json.isEmpty() ? "null" : payload_json.toStdString());
    answer(document_, id, true, QStringLiteral("null"));
}

void Bridge::windowOperation(int id, const QString& operation) {
    answer(document_, id, false, quoted(refused_operation_text("window." + operation.toStdString())));
}

void Bridge::startDrag() {
    if (trusted()) app_.start_drag(label_.toStdString());
}

void Bridge::toggleMaximizeFromDrag() {
    if (trusted()) app_.toggle_maximize(label_.toStdString());
}

void Bridge::setShape(const QString& shape_json) {
    if (!trusted()) return;
    // None, or one that cannot be read, leaves the whole window to the pointer.
    QJsonObject shape = QJsonDocument::fromJson(shape_json.toUtf8()).object();
    double width = shape.value(QStringLiteral("width")).toDouble(-1);
    double height = shape.value(QStringLiteral("height")).toDouble(-1);
    if (!(width > 0 && height > 0 && width < 1e5 && height < 1e5))
        return app_.set_drawn(label_.toStdString(), std::nullopt);
    QRect window(0, 0, static_cast<int>(width), static_cast<int>(height));
    // Reads a list of [x, y, width, height]. One bad entry, such as a fraction, refuses the whole
    // list, while a missing list reads as empty. In a window of 800 by 600, [780, 0, 40, 30] is
    // cut to a width of 20.
    auto read = [&window](const QJsonValue& value) -> std::optional<std::vector<QRect>> {
        QJsonArray list = value.toArray();
        if (list.size() > kMaxShapeRects) return std::nullopt;
        std::vector<QRect> rects;
        for (const QJsonValue& item : list) {
            QJsonArray r = item.toArray();
            if (r.size() != 4) return std::nullopt;
            QRect rect(r[0].toInt(-1), r[1].toInt(-1), r[2].toInt(-1), r[3].toInt(-1));
            if (rect.x() < 0 || rect.y() < 0 || rect.width() <= 0 || rect.height() <= 0) return std::nullopt;
            rects.push_back(rect.intersected(window));
        }
        return rects;
    };
    auto drawn = read(shape.value(QStringLiteral("rects")));
    auto pointer = read(shape.value(QStringLiteral("pointer")));
    if (!drawn || !pointer) return app_.set_drawn(label_.toStdString(), std::nullopt);
    app_.set_drawn(label_.toStdString(), PageView::Drawn{window.size(), std::move(*drawn), std::move(*pointer)});
}

void Bridge::flushed(const QString& document) {
    // A late notice from the previous document must not count as the save of the one now loaded.
    if (trusted() && document == document_) app_.page_flushed(label_.toStdString());
}

void Bridge::holdClose(const QString& document, bool hold) {
    if (trusted() && document == document_) hold_close_ = hold;
}

// The origin is checked again here, so a hold stops counting once the page has gone elsewhere.
bool Bridge::holds_close() const { return hold_close_ && trusted(); }

}  // namespace quillery::host::qt
