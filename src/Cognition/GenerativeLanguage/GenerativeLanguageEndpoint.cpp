#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"

namespace qm {
namespace {

// "host" or "host:port" of the base address; empty when it has no host.
QString authorityOf(const QUrl& base) {
    if (!base.isValid() || base.host().isEmpty()) return {};
    QString authority = base.host(QUrl::FullyEncoded);
    if (authority.contains(QLatin1Char(':'))) authority = QLatin1Char('[') + authority + QLatin1Char(']');
    if (base.port() >= 0) authority += QLatin1Char(':') + QString::number(base.port());
    return authority;
}

}  // namespace

std::optional<QUrl> GenerativeLanguageEndpoint::rest(const QString& pathAndQuery) const {
    const QString authority = authorityOf(base);
    if (authority.isEmpty()) return std::nullopt;
    const QUrl url(QStringLiteral("https://") + authority + QLatin1Char('/') + pathAndQuery, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) return std::nullopt;
    return url;
}

std::optional<QUrl> GenerativeLanguageEndpoint::liveSocket(const QString& apiKey) const {
    const QString authority = authorityOf(base);
    if (authority.isEmpty()) return std::nullopt;
    const QString text =
        QStringLiteral("wss://") + authority +
        QStringLiteral("/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent?key=") +
        QString::fromLatin1(QUrl::toPercentEncoding(apiKey));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

}  // namespace qm
