// Our own origin: the scheme that serves the embedded files and the page
// that refuses to leave it.
#include <QBuffer>
#include <QDesktopServices>
#include <QWebEngineUrlRequestJob>

#include "qt_common.hpp"
#include "qt_internal.hpp"

namespace quillery::host::qt {

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    QUrl url = job->requestUrl();
    if (url.host() != kHost || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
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

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (is_own_origin(url)) return true;
    if (!is_main_frame) return url.scheme() == QLatin1String("about");
    // The load the program itself started; never one a page or a drop asks for.
    if (type == NavigationTypeTyped && !allowed_outside.isEmpty() && url == allowed_outside) return true;
    std::string text = url.toString().toStdString();
    if (type == NavigationTypeLinkClicked && url_in_scope(text)) QDesktopServices::openUrl(url);
    return false;
}

}  // namespace quillery::host::qt
