#include "Core/Stores/MakerService.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "Core/AppShell/Keychain.h"
#include "Core/Update/BundleInfo.h"

namespace qm::MakerService {
namespace {

bool isLoopbackHost(const QString& host) {
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QNetworkAccessManager& network() {
    // One per process, on the main thread, released with the application.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

int inFlight = 0;  // main thread only

}  // namespace

int requestsInFlight() { return inFlight; }

bool optedOut(const UserDefaults* defaults) {
    if (defaults == nullptr || !defaults->contains(QLatin1String(kOptOutKey))) return true;
    return defaults->boolValue(QLatin1String(kOptOutKey));
}

std::optional<QUrl> endpoint(const UserDefaults* defaults, const QString& path, bool allowLoopbackHttp) {
    if (defaults == nullptr) return std::nullopt;
    const auto text = defaults->stored<QString>(QLatin1String(kBaseURLKey));
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    QUrl base(text->trimmed(), QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty() || !base.userInfo().isEmpty()) return std::nullopt;
    const QString scheme = base.scheme();
    const bool allowed = scheme == QLatin1String("https") ||
                         (allowLoopbackHttp && scheme == QLatin1String("http") && isLoopbackHost(base.host()));
    if (!allowed) return std::nullopt;
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    base.setPath(basePath + path);
    base.setQuery(QString());
    base.setFragment(QString());
    return base;
}

std::optional<QByteArray> installationToken(SecretStore* secrets) {
    if (secrets == nullptr) return std::nullopt;
    const auto token =
        Keychain::read(*secrets, QLatin1String(Keychain::kService), QLatin1String(kInstallationTokenAccount));
    if (!token || token->isEmpty()) return std::nullopt;
    return token->toUtf8();
}

QString appVersion() { return BundleInfo::running().version; }

QCoro::Task<std::optional<int>> postJson(QUrl url, QByteArray token, QByteArray body,
                                         std::chrono::milliseconds timeout) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    // A redirect could carry the token elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply = network().post(request, body);
    QNetworkReply* pending = reply.data();
    ++inFlight;
    co_await pending;
    --inFlight;
    if (!reply) co_return std::nullopt;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) co_return std::nullopt;
    co_return status.toInt();
}

}  // namespace qm::MakerService
