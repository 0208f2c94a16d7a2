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
#include <string_view>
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
class HeldBuffer : public QIODevice {
public:
    HeldBuffer(HeldReplies::Part part, QObject* parent) : QIODevice(parent), part_(std::move(part)) {}
    ~HeldBuffer() override {
        close();
        part_ = {};
        trim_when_idle();
    }
    bool isSequential() const override { return false; }
    qint64 size() const override {
        return static_cast<qint64>(part_.size + (part_.opens ? 1 : 0) + (part_.closes ? 1 : 0));
    }

protected:
    qint64 readData(char* out, qint64 max) override {
        if (!part_.reply) return -1;
        const std::string_view pieces[] = {part_.opens ? "[" : "",
                                           std::string_view(*part_.reply).substr(part_.offset, part_.size),
                                           part_.closes ? "]" : ""};
        std::size_t at = static_cast<std::size_t>(pos());
        std::size_t n = 0;
        for (std::string_view piece : pieces) {
            if (at >= piece.size()) {
                at -= piece.size();
                continue;
            }
            const std::size_t take = std::min(piece.size() - at, static_cast<std::size_t>(max) - n);
            std::memcpy(out + n, piece.data() + at, take);
            n += take;
            at = 0;
        }
        return static_cast<qint64>(n);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    HeldReplies::Part part_;
};

QString new_token() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// How many parts a reply of `size` bytes is read in.
std::size_t part_count(std::size_t size) {
    return std::clamp<std::size_t>(size / HeldReplies::kPartSize, 1, HeldReplies::kMaxParts);
}

// Where each of `n` parts ends: parts of about equal size, each cut before a
// byte that starts a character, so that every part reads as text of its own.
std::vector<std::size_t> part_ends(const std::string& bytes, std::size_t n) {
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

HeldReplies::Held HeldReplies::hold(std::string json) {
    // The long strings, mostly, in parts about as many as the JSON's.
    const std::size_t part_bytes = std::max(kPartSize, json.size() / kMaxParts + 1);
    LiftedJson lifted = lift_long_strings(std::move(json), kLongString, part_bytes);
    json = one_byte_json(std::move(lifted.json));
    const std::size_t n = part_count(json.size());
    // A list (every listing of notes) goes as lists of its own, which the
    // page parses each as it arrives; anything else as text cut anywhere.
    const std::vector<std::size_t> cuts = json_array_cuts(json, n);
    const bool arrays = !cuts.empty();
    auto reply = std::make_shared<const std::string>(std::move(json));
    std::vector<Part> parts;
    if (arrays) {
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            parts.push_back(Part{reply, at, cut - at, at > 0, true});
            at = cut + 1;  // past the comma
        }
        parts.push_back(Part{reply, at, reply->size() - at, true, false});
    } else {
        std::size_t at = 0;
        for (std::size_t end : part_ends(*reply, n)) {
            parts.push_back(Part{reply, at, end - at});
            at = end;
        }
    }
    for (std::string& text : lifted.texts) {
        const std::size_t size = text.size();
        parts.push_back(Part{std::make_shared<const std::string>(std::move(text)), 0, size, false, false, true});
    }
    QStringList tokens;
    {
        std::lock_guard lock(mu_);
        for (Part& part : parts) {
            tokens.push_back(new_token());
            replies_.insert(tokens.back(), std::move(part));
        }
    }
    // A document gone before it read its reply leaves it here.
    QTimer::singleShot(kLifetimeMs, this, [this, tokens] {
        for (const QString& token : tokens) (void)take(token);
    });
    const qsizetype texts = static_cast<qsizetype>(lifted.texts.size());
    return {tokens.mid(0, tokens.size() - texts).join(QLatin1Char(',')), arrays,
            tokens.mid(tokens.size() - texts).join(QLatin1Char(','))};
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
        const bool text = part->text;
        auto* buffer = new HeldBuffer(std::move(*part), job);
        buffer->open(QIODevice::ReadOnly);
        job->reply(text ? QByteArrayLiteral("text/plain; charset=utf-8") : QByteArrayLiteral("application/json"),
                   buffer);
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
