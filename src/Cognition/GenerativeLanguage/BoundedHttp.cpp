#include "Cognition/GenerativeLanguage/BoundedHttp.h"

#include <cmath>
#include <memory>

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include "Core/Execution/AsyncDeadline.h"

namespace qm::BoundedHttp {
namespace {

// One per process, on the main thread, released with the application.
QPointer<QNetworkAccessManager>& sharedManager() {
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

QNetworkAccessManager& network() {
    QPointer<QNetworkAccessManager>& manager = sharedManager();
    if (!manager) manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

QCoro::Task<std::optional<Response>> transfer(QNetworkRequest request, Method method, QByteArray body,
                                              std::stop_token stop) {
    QPointer<QNetworkReply> reply = method == Method::post ? network().post(request, body) : network().get(request);
    QNetworkReply* pending = reply.data();
    // The deadline or the caller stops the transfer; abort on the reply's own thread.
    std::stop_callback abortOnStop(stop, [reply] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [reply] {
                if (reply) reply->abort();
            },
            Qt::QueuedConnection);
    });
    co_await pending;
    if (!reply) co_return std::nullopt;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || stop.stop_requested()) co_return std::nullopt;
    Response response;
    response.statusCode = status.toInt();
    response.data = reply->readAll();
    if (reply->hasRawHeader("Retry-After")) response.retryAfter = QString::fromLatin1(reply->rawHeader("Retry-After"));
    co_return response;
}

}  // namespace

void releaseConnections() {
    // Deleting the manager stops its network thread and waits for it.
    delete sharedManager().data();
}

QCoro::Task<std::optional<Response>> perform(Clock& clock, QNetworkRequest request, Method method, QByteArray body,
                                             double timeout, std::stop_token stop) {
    if (!(timeout > 0)) co_return std::nullopt;
    const double milliseconds = std::ceil(timeout * 1000.0);
    request.setTransferTimeout(milliseconds > 2'000'000'000.0 ? 2'000'000'000 : int(milliseconds));
    // A redirect could carry the key elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    auto racing = AsyncDeadline::value(
        clock, timeout,
        [request, method, body](std::stop_token operationStop) {
            return transfer(request, method, body, operationStop);
        },
        stop);
    co_return co_await racing;
}

}  // namespace qm::BoundedHttp
