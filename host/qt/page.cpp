// Our own origin: the scheme that serves the embedded files and held
// replies, and the page that refuses to leave it.
#include <QBuffer>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>

#include <malloc.h>

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <vector>

#include "qt_common.hpp"
#include "qt_internal.hpp"

namespace quillery::host::qt {

namespace {

// How long the program stays without a held reply before the heap's free
// pages go back to the system. Trimming after every reply would make the
// next listing fault every page in again; listings in a row reuse them.
constexpr int kTrimIdleMs = 1500;

// (Re)starts the wait, on the UI thread whichever thread lets a reply go;
// only the last reply of a run of them trims.
void trim_when_idle() {
    if (!qApp) return;
    QMetaObject::invokeMethod(
        qApp,
        [] {
            static QPointer<QTimer> timer;
            if (!timer) {
                timer = new QTimer(qApp);
                timer->setSingleShot(true);
                timer->setInterval(kTrimIdleMs);
                QObject::connect(timer, &QTimer::timeout, [] { (void)::malloc_trim(0); });
            }
            timer->start();
        },
        Qt::QueuedConnection);
}

// Serves a part of a held reply from the reply's own bytes, without a copy.
// Such a reply is large (a list of every note): once it is gone, the heap's
// free pages go back to the system rather than stay with the process as a
// second copy.
class HeldBuffer : public QBuffer {
public:
    HeldBuffer(HeldReplies::Part part, QObject* parent) : QBuffer(parent), part_(std::move(part)) {
        setData(QByteArray::fromRawData(part_.reply->data() + part_.offset, static_cast<qsizetype>(part_.size)));
    }
    ~HeldBuffer() override {
        close();
        setData(QByteArray());
        part_ = {};
        trim_when_idle();
    }

private:
    HeldReplies::Part part_;
};

QString new_token() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// Where each part ends: parts of about equal size, each cut before a byte
// that starts a character, so that every part reads as text of its own.
std::vector<std::size_t> part_ends(const std::string& bytes) {
    const std::size_t n = std::clamp<std::size_t>(bytes.size() / HeldReplies::kPartSize, 1, HeldReplies::kMaxParts);
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    for (std::size_t i = 1; i < n; ++i) {
        std::size_t end = std::max(at, bytes.size() * i / n);
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) ++end;
        if (end > at && end < bytes.size()) ends.push_back(at = end);
    }
    ends.push_back(bytes.size());
    return ends;
}

}  // namespace

QString HeldReplies::hold(std::string json) {
    const std::vector<std::size_t> ends = part_ends(json);
    auto reply = std::make_shared<const std::string>(std::move(json));
    QStringList tokens;
    {
        std::lock_guard lock(mu_);
        std::size_t at = 0;
        for (std::size_t end : ends) {
            tokens.push_back(new_token());
            replies_.insert(tokens.back(), Part{reply, at, end - at});
            at = end;
        }
    }
    // A document gone before it read its reply leaves it here.
    QTimer::singleShot(kLifetimeMs, this, [this, tokens] {
        for (const QString& token : tokens) (void)take(token);
    });
    return tokens.join(QLatin1Char(','));
}

std::optional<HeldReplies::Part> HeldReplies::take(const QString& token) {
    std::lock_guard lock(mu_);
    auto it = replies_.find(token);
    if (it == replies_.end()) return std::nullopt;
    Part part = std::move(it.value());
    replies_.erase(it);
    return part;
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    QUrl url = job->requestUrl();
    if (url.host() != kHost || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = url.path();
    if (path.startsWith(QLatin1String(HeldReplies::kPath))) {
        // Read by a document of our own origin, once; the token is known only
        // to the document that asked.
        std::optional<HeldReplies::Part> part;
        if (held_ && is_own_origin(job->initiator()))
            part = held_->take(path.mid(static_cast<qsizetype>(std::strlen(HeldReplies::kPath))));
        if (!part) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new HeldBuffer(std::move(*part), job);
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("application/json"), buffer);
        return;
    }
    auto asset = resolve_(url.path().toStdString());
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray::fromStdString(asset->bytes));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(asset->content_type), buffer);
}

void RequestFilter::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!is_own_origin(info.requestUrl())) info.block(true);
}

Page::Page(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    QObject::connect(this, &QWebEnginePage::urlChanged, this, &Page::url_changed);
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (is_own_origin(url)) return true;
    if (!is_main_frame) return url.scheme() == QLatin1String("about");
    // The load the program itself started; never one a page or a drop asks for.
    // Links the user clicked reach the system's handler through the bridge.
    return type == NavigationTypeTyped && !allowed_outside.isEmpty() && url == allowed_outside;
}

void Page::url_changed(const QUrl& url) {
    if (is_own_origin(url)) {
        last_own_ = url;
        return;
    }
    if (url.isEmpty() || last_own_.isEmpty() || (!allowed_outside.isEmpty() && url == allowed_outside)) return;
    // Some documents (about:blank) commit without a navigation request; the
    // window goes back to our page, once the engine is done with this one.
    QTimer::singleShot(0, this, [this, back = last_own_] {
        if (!is_own_origin(this->url())) setUrl(back);
    });
}

RefusedWindow::RefusedWindow(QWebEngineProfile* profile) : QWebEnginePage(profile) {
    // Its first, refused navigation ends the engine's part; a short while is
    // the limit either way.
    connect(this, &QWebEnginePage::loadFinished, this, &QObject::deleteLater);
    QTimer::singleShot(2000, this, &QObject::deleteLater);
}

}  // namespace quillery::host::qt
