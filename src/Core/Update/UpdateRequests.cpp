#include "Core/Update/UpdateRequests.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include "Foundation/Runtime/NetworkReplies.h"

namespace qm {

namespace {

// Takes no cookie and offers none.
class UpdateRefusingCookieJar final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

}  // namespace

QNetworkRequest UpdateRequests::get(const QUrl& url, const QSslConfiguration& ssl, std::chrono::milliseconds timeout) {
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    // Qt's NoLessSafe policy refuses an https→http hop before it is requested.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    return request;
}

void UpdateRequests::configure(QNetworkAccessManager& network) {
    network.setCookieJar(new UpdateRefusingCookieJar);
    network.setCache(nullptr);
    network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

bool UpdateRequests::isStatusError(QNetworkReply::NetworkError error) {
    const int code = error;
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError) ||
           (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError) ||
           error == QNetworkReply::ProtocolInvalidOperationError;
}

void UpdateRequests::abortSoon(QNetworkReply* reply) {
    QMetaObject::invokeMethod(
        reply, [reply = QPointer<QNetworkReply>(reply)] { NetworkReplies::abortUnlessEnding(reply); },
        Qt::QueuedConnection);
}

UpdateReplyWatch::~UpdateReplyWatch() {
    release();
    if (!m_reply) return;
    if (!m_reply->isFinished()) UpdateRequests::abortSoon(m_reply);
    m_reply->deleteLater();
}

void UpdateReplyWatch::release() {
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) QObject::disconnect(connection);
    m_connections.clear();
}

}  // namespace qm
