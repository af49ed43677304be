#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QtEndian>

#include "Canvas/Browser/Policy/HostResolver.h"

namespace qm {

// Stands in until the policy is built: https on the standard port, literal addresses and the
// installed resolver's answers judged by the common private ranges.
namespace {

bool standInIsPublic(const QHostAddress& address) {
    static const QList<QPair<QHostAddress, int>> blocked = {QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/8")),
                                                            QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
                                                            QHostAddress::parseSubnet(QStringLiteral("100.64.0.0/10")),
                                                            QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8")),
                                                            QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16")),
                                                            QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
                                                            QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
                                                            QHostAddress::parseSubnet(QStringLiteral("::1/128")),
                                                            QHostAddress::parseSubnet(QStringLiteral("fc00::/7")),
                                                            QHostAddress::parseSubnet(QStringLiteral("fe80::/10"))};
    for (const auto& subnet : blocked)
        if (address.isInSubnet(subnet)) return false;
    return true;
}

}  // namespace

QJsonObject BrowserNavigationPolicy::Verdict::evidence() const {
    return QJsonObject{{QStringLiteral("requested_url"), requestedURL},
                       {QStringLiteral("normalized_host"), normalizedHost.value_or(QString())},
                       {QStringLiteral("resolved_addresses"), QJsonArray::fromStringList(resolvedAddresses)},
                       {QStringLiteral("allowed"), allowed},
                       {QStringLiteral("reason"), reason}};
}

BrowserNavigationPolicy::Verdict BrowserNavigationPolicy::evaluate(const QUrl& url, HostResolver* resolver) {
    if (std::optional<Verdict> offline = preflight(url)) return *offline;
    const QString host = url.host().toLower();
    Verdict verdict{url.toString(QUrl::FullyEncoded), host, {}, false, QString()};
    const HostResolution answers = (resolver ? *resolver : HostResolver::installed()).resolve(host);
    for (const QByteArray& bytes : answers.addresses) {
        QHostAddress address;
        if (bytes.size() == 4) {
            address.setAddress(qFromBigEndian<quint32>(bytes.constData()));
        } else if (bytes.size() == 16) {
            address.setAddress(reinterpret_cast<const quint8*>(bytes.constData()));
        }
        verdict.resolvedAddresses.append(address.toString());
        if (!standInIsPublic(address))
            verdict.reason = QStringLiteral("The destination resolved to a blocked address.");
    }
    if (answers.error)
        verdict.reason = *answers.error;
    else if (answers.addresses.isEmpty())
        verdict.reason = QStringLiteral("DNS returned no addresses.");
    verdict.allowed = verdict.reason.isEmpty();
    if (verdict.allowed) verdict.reason = QStringLiteral("Every resolved address is public.");
    return verdict;
}

std::optional<BrowserNavigationPolicy::Verdict> BrowserNavigationPolicy::preflight(const QUrl& url) {
    const QString host = url.host().toLower();
    Verdict verdict{url.toString(QUrl::FullyEncoded),
                    host.isEmpty() ? std::nullopt : std::optional(host),
                    {},
                    false,
                    QStringLiteral("Only https destinations on the standard port are allowed.")};
    if (url.scheme().toLower() != QLatin1String("https") || !url.userInfo().isEmpty() ||
        (url.port() != -1 && url.port() != 443) || host.isEmpty())
        return verdict;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".local"))) return verdict;
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        verdict.resolvedAddresses = {literal.toString()};
        verdict.allowed = standInIsPublic(literal);
        verdict.reason = verdict.allowed ? QStringLiteral("The literal address is public.")
                                         : QStringLiteral("The literal address is not public.");
        return verdict;
    }
    if (host.contains(QLatin1Char('.'))) return std::nullopt;
    return verdict;
}

QString BrowserNavigationPolicy::secureTransportDefault(const QString& address, const QString&) {
    return address.trimmed();
}

}  // namespace qm
