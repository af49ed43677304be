#include "Cognition/GenerativeLanguage/BoundedHttp.h"

#include <cmath>
#include <memory>

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include "Core/Execution/AsyncDeadline.h"
#include "Foundation/Runtime/NetworkReplies.h"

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

using Outcome = std::expected<Response, NoResponse>;

NoResponse noResponse(NoResponse::Kind kind, QString description = {}) { return {kind, std::move(description)}; }

// A transfer that ended without an HTTP status: the network's own failures read as
// unreachable; an abort (the deadline's, the transfer timeout's) as timed out.
NoResponse failureOf(const QNetworkReply& reply, const std::stop_token& stop) {
    switch (reply.error()) {
    case QNetworkReply::NoError: return noResponse(NoResponse::Kind::notHttp);
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return noResponse(stop.stop_requested() ? NoResponse::Kind::stopped : NoResponse::Kind::timedOut);
    default: return noResponse(NoResponse::Kind::unreachable, reply.errorString());
    }
}

QCoro::Task<std::optional<Outcome>> transfer(QNetworkRequest request, Method method, QByteArray body,
                                             std::stop_token stop) {
    QPointer<QNetworkReply> reply = method == Method::post ? network().post(request, body) : network().get(request);
    QNetworkReply* pending = reply.data();
    // The deadline or the caller stops the transfer; abort on the reply's own thread.
    std::stop_callback abortOnStop(stop, [reply] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [reply] { NetworkReplies::abortUnlessEnding(reply); }, Qt::QueuedConnection);
    });
    co_await pending;
    if (!reply) co_return Outcome(std::unexpected(noResponse(NoResponse::Kind::stopped)));
    reply->deleteLater();
    if (stop.stop_requested()) co_return Outcome(std::unexpected(noResponse(NoResponse::Kind::stopped)));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) co_return Outcome(std::unexpected(failureOf(*reply, stop)));
    Response response;
    response.statusCode = status.toInt();
    response.data = reply->readAll();
    if (reply->hasRawHeader("Retry-After")) response.retryAfter = QString::fromLatin1(reply->rawHeader("Retry-After"));
    co_return Outcome(std::move(response));
}

}  // namespace

void releaseConnections() {
    // Deleting the manager stops its network thread and waits for it.
    delete sharedManager().data();
}

QCoro::Task<std::expected<Response, NoResponse>> send(Clock& clock, QNetworkRequest request, Method method,
                                                      QByteArray body, double timeout, std::stop_token stop) {
    if (!(timeout > 0)) co_return std::unexpected(noResponse(NoResponse::Kind::timedOut));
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
    std::optional<Outcome> outcome = co_await racing;
    if (outcome) co_return std::move(*outcome);
    co_return std::unexpected(
        noResponse(stop.stop_requested() ? NoResponse::Kind::stopped : NoResponse::Kind::timedOut));
}

QCoro::Task<std::optional<Response>> perform(Clock& clock, QNetworkRequest request, Method method, QByteArray body,
                                             double timeout, std::stop_token stop) {
    auto sending = send(clock, std::move(request), method, std::move(body), timeout, stop);
    std::expected<Response, NoResponse> outcome = co_await sending;
    if (!outcome) co_return std::nullopt;
    co_return std::move(*outcome);
}

}  // namespace qm::BoundedHttp
