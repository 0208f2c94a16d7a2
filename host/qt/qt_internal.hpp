// Qt classes of the host back end, shared by its files.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillery/host/host.hpp"
#include "quillery/host/services.hpp"

namespace quillery::host::qt {

class QtApp;

// Replies too large to travel well inside the channel's JSON messages (the
// text would be escaped into the message and parsed twice). Each waits here
// under a random token that only the document that asked is told, until that
// document reads it, once, over our own scheme; one never read is dropped.
class HeldReplies : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMinSize = 64 * 1024;
    static constexpr const char* kPath = "/__reply/";
    static constexpr int kLifetimeMs = 120000;

    // A large reply is cut into parts of at least this size (at most
    // kMaxParts), each under a token of its own: the document reads them side
    // by side, which is quicker than one long read.
    static constexpr std::size_t kPartSize = std::size_t{1} << 20;
    static constexpr std::size_t kMaxParts = 4;
    // Strings this long or longer (note bodies) travel as text of their own.
    static constexpr std::size_t kLongString = 256;

    // Bytes of a reply that a part shows; the reply lives while any part does.
    struct Part {
        std::shared_ptr<const std::string> reply;
        std::size_t offset = 0;
        std::size_t size = 0;
        // A part of a list is read with the brackets that make it a list of
        // its own where a cut left it open.
        bool opens = false;
        bool closes = false;
        // Strings lifted out of the reply's JSON (lift_long_strings), as text.
        bool text = false;
    };

    explicit HeldReplies(QObject* parent) : QObject(parent) {}
    struct Held {
        QString tokens;  // of the parts, in order, joined by commas
        bool arrays;     // each part is an array, and the reply their elements
        QString texts;   // of the lifted strings' parts, in order, joined by commas
    };
    // On the UI thread.
    Held hold(std::string json);
    std::optional<Part> take(const QString& token);

private:
    std::mutex mu_;
    QHash<QString, Part> replies_;
};

// Serves the embedded files under our own origin, and held replies.
class SchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    SchemeHandler(std::function<std::optional<Asset>(std::string_view)> resolve, HeldReplies* held, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), resolve_(std::move(resolve)), held_(held) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::function<std::optional<Asset>(std::string_view)> resolve_;
    QPointer<HeldReplies> held_;
};

// Refuses every request outside our own origin, so nothing a page loads
// leaves the machine.
class RequestFilter : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit RequestFilter(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

// Keeps the window on our own origin: navigation elsewhere is refused, and
// a document the engine commits without asking (about:blank) is replaced by
// the last page of ours.
class Page : public QWebEnginePage {
    Q_OBJECT
public:
    Page(QWebEngineProfile* profile, QObject* parent);
    // An outside address the program itself built the window on.
    QUrl allowed_outside;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

private:
    void url_changed(const QUrl& url);
    QUrl last_own_;
};

// A window a page asked for and is refused: it loads nothing, and goes once
// the engine is done with it. Answered at once, the asking document would
// stay blocked in the engine for a long while; so would one left unanswered.
class RefusedWindow : public QWebEnginePage {
    Q_OBJECT
public:
    explicit RefusedWindow(QWebEngineProfile* profile);

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool) override { return false; }
};

// The object a page reaches through the web channel.
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(QtApp& app, QString label, QWebEnginePage* page, QObject* parent)
        : QObject(parent), app_(app), label_(std::move(label)), page_(page) {}

    // The document now shown introduces itself with a token of its own;
    // replies owed to any other document are dropped.
    Q_INVOKABLE void attach(const QString& document);
    Q_INVOKABLE void invoke(int id, const QString& command, const QString& args_json);
    Q_INVOKABLE void emitEvent(int id, const QString& name, const QString& payload_json);
    Q_INVOKABLE void windowOperation(int id, const QString& operation);
    Q_INVOKABLE void alert(const QString& text);
    Q_INVOKABLE void confirm(int id, const QString& text);
    Q_INVOKABLE void startDrag();
    Q_INVOKABLE void toggleMaximizeFromDrag();
    Q_INVOKABLE void setShape(const QString& shape_json);
    // The document has saved what it held, as asked by flushRequested.
    Q_INVOKABLE void flushed(const QString& document);
    // The document holds what it could not save: a close by the user leaves
    // the window open while it does.
    Q_INVOKABLE void holdClose(const QString& document, bool hold);
    bool holds_close() const;

    // Calls count, and events go, only while a document of our own origin
    // is attached.
    bool trusted() const;
    // The document shown is not ours to trust (an error page).
    void detach() { document_.clear(); }
    const QString& document() const { return document_; }
    // Answers a call of `document`, unless another document is shown now.
    void answer(const QString& document, int id, bool ok, const QString& json);
    // The same for a command's result, which may be large enough to be held.
    void answer(const QString& document, int id, bool ok, std::string json);

Q_SIGNALS:
    void reply(const QString& document, int id, bool ok, const QString& json);
    // The answer waits in HeldReplies under the tokens of its parts: as
    // arrays whose elements it lists, or as text cut anywhere; its long
    // strings under the tokens of `texts`.
    void heldReply(const QString& document, int id, bool ok, const QString& tokens, bool arrays,
                   const QString& texts);
    void event(const QString& name, const QString& payload_json);
    // The program is about to end: the page saves what it has not saved yet.
    void flushRequested();

private:
    QtApp& app_;
    QString label_;
    QPointer<QWebEnginePage> page_;
    QString document_;
    bool hold_close_ = false;
};

// A top-level window showing one page.
class PageView : public QWebEngineView {
    Q_OBJECT
public:
    PageView(QtApp& app, std::string label) : app_(app), label_(std::move(label)) {}
    bool force_close = false;
    bool skip_taskbar = false;
    // A frameless window the user may resize gets resize borders of its own.
    bool resize_borders = false;
    bool maximizable = true;

    // The parts a transparent page draws, and where else it takes the
    // pointer, measured at the page size `viewport`: the window takes the
    // pointer only there, and where no compositor runs, shows only what is
    // drawn. While the window's size differs from the one measured at (a
    // resize under way), and with none given, the whole window counts.
    struct Drawn {
        QSize viewport;
        std::vector<QRect> drawn, pointer;
    };
    void set_drawn(std::optional<Drawn> drawn);
    // Follows the window's size as the X server has it; any time.
    void update_shape();
    bool follows_page_shape() const { return drawn_.has_value(); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QtApp& app_;
    std::string label_;
    bool on_border_ = false;
    bool unloading_ = false;
    // The page's widget whose leave was held back while the pointer stayed
    // over the window: Qt may then take the pointer for gone and send no
    // leave when it really goes, so the view watches for that itself.
    QPointer<QObject> held_leave_;
    QTimer* leave_watch_ = nullptr;
    void hold_leave(QObject* target);
    // Whether the pointer is over this window where it takes the pointer.
    bool pointer_inside() const;
    // Tells the page where the pointer is now.
    void sync_pointer();

    std::optional<Drawn> drawn_;
    // The whole window takes the pointer again.
    void drop_shape();
    // The shape in effect, in the window's own pixels; none while the whole
    // window counts.
    std::optional<std::pair<std::vector<QRect>, std::vector<QRect>>> shape_;
    QTimer* shape_retry_ = nullptr;
    int shape_retries_ = 0;
    static constexpr int kShapeRetries = 20;
    static constexpr int kResyncMs = 150;
};

// Keeps an X11 window off the taskbar and pager; called before it is mapped.
void mark_skip_taskbar(QWidget* widget);

// Moves or sizes an X11 window to exact physical pixels, which Qt's logical
// geometry misses by one at a fractional scale. Either part may be left out.
void place_native(QWidget* widget, std::optional<QPoint> position, std::optional<QSize> size);

// Limits an X11 window to what it draws, in the window's pixels: its input
// shape to `drawn` and `pointer`, and where no compositing manager runs, its
// bounding shape likewise. None makes the whole window count.
void shape_native(QWidget* widget, const std::vector<QRect>* drawn, const std::vector<QRect>* pointer);
// The window's place on the screen and size as the X server has them now.
std::optional<QRect> native_geometry(QWidget* widget);

// Tells of each X11 window the server has configured (moved or sized).
class ConfigureWatch : public QAbstractNativeEventFilter {
public:
    explicit ConfigureWatch(std::function<void(quintptr window)> on_configured)
        : on_configured_(std::move(on_configured)) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    std::function<void(quintptr)> on_configured_;
};

// Receives the session-lock signals from D-Bus.
class SessionWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionWatcher(std::function<void()> on_lock, QObject* parent)
        : QObject(parent), on_lock_(std::move(on_lock)) {}
    void start();

public Q_SLOTS:
    void locked();
    void screenSaverActive(bool active);

private:
    std::function<void()> on_lock_;
};

// Global hot keys as X11 key grabs on the root window.
class HotKeys : public QAbstractNativeEventFilter {
public:
    HotKeys();
    ~HotKeys() override;
    Status add(const std::string& accelerator);
    void set_handler(std::function<void(const std::string&, bool)> handler) { handler_ = std::move(handler); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    struct Grab {
        std::string accelerator;
        uint8_t keycode;
        uint16_t modifiers;
    };
    void* connection_ = nullptr;  // xcb_connection_t
    uint32_t root_ = 0;
    void* symbols_ = nullptr;  // xcb_key_symbols_t
    std::vector<Grab> grabs_;
    std::vector<std::pair<uint8_t, std::string>> held_;  // pressed hot keys by key code
    std::function<void(const std::string&, bool)> handler_;
};

}  // namespace quillery::host::qt
