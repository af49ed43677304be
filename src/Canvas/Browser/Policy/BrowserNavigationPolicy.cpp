#include "Canvas/Browser/Policy/BrowserNavigationPolicy.h"

#include <algorithm>

#include <QHostAddress>
#include <QJsonArray>

#include "Canvas/Browser/Policy/HostResolver.h"

namespace qm {

// A small form of the policy for the page automation's tests: https only, the standard
// port, no credentials, literal IPv4 addresses judged by their ranges, every DNS answer of
// the installed resolver public.
namespace {

const QString kNavigationBlockedAddress =
    QStringLiteral("Private, loopback, link-local, multicast, and reserved addresses are blocked.");

bool navigationIpv4IsPublic(quint32 address) {
    struct Range {
        quint32 base;
        int prefix;
    };
    static const Range blocked[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16}, {0xAC100000, 12},
        {0xC0000000, 24}, {0xC0000200, 24}, {0xC01FC400, 24}, {0xC034C100, 24}, {0xC0586300, 24}, {0xC0A80000, 16},
        {0xC0AF3000, 24}, {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 3}};
    return std::none_of(std::begin(blocked), std::end(blocked), [address](const Range& range) {
        const quint32 mask = range.prefix == 0 ? 0 : ~quint32(0) << (32 - range.prefix);
        return (address & mask) == range.base;
    });
}

std::optional<QString> navigationHost(const QUrl& url) {
    QString host = url.host().trimmed().toLower();
    while (host.endsWith(u'.')) host.chop(1);
    if (host.isEmpty()) return std::nullopt;
    return host;
}

}  // namespace

QJsonObject BrowserNavigationPolicy::Verdict::evidence() const {
    return QJsonObject{{QStringLiteral("requested_url"), requestedURL},
                       {QStringLiteral("normalized_host"), normalizedHost.value_or(QString())},
                       {QStringLiteral("resolved_addresses"), QJsonArray::fromStringList(resolvedAddresses)},
                       {QStringLiteral("allowed"), allowed},
                       {QStringLiteral("reason"), reason}};
}

std::optional<BrowserNavigationPolicy::Verdict> BrowserNavigationPolicy::preflight(const QUrl& url) {
    const QString requested = url.toString(QUrl::FullyEncoded);
    const std::optional<QString> host = navigationHost(url);
    auto refuse = [&](const QString& reason) { return Verdict{requested, host, {}, false, reason}; };
    if (url.scheme().toLower() != u"https")
        return refuse(QStringLiteral("Only encrypted https destinations are allowed in the canvas browser."));
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return refuse(QStringLiteral("Credentials embedded in browser URLs are blocked."));
    if (url.port() != -1 && url.port() != 443)
        return refuse(QStringLiteral("Only the standard HTTPS port is allowed in the canvas browser."));
    if (!host) return Verdict{requested, std::nullopt, {}, false, QStringLiteral("The destination has no valid host.")};
    if (*host == u"localhost" || host->endsWith(u".localhost") || host->endsWith(u".local"))
        return refuse(QStringLiteral("Local, internal, and special-use hostnames are blocked."));
    const QHostAddress literal(*host);
    if (literal.protocol() == QAbstractSocket::IPv4Protocol) {
        const bool isPublic = navigationIpv4IsPublic(literal.toIPv4Address());
        return Verdict{
            requested,
            host,
            {literal.toString()},
            isPublic,
            isPublic ? QStringLiteral("The literal address is globally routable.") : kNavigationBlockedAddress};
    }
    if (literal.protocol() == QAbstractSocket::IPv6Protocol) return refuse(kNavigationBlockedAddress);
    if (host->contains(u'.')) return std::nullopt;
    return refuse(QStringLiteral("Single-label and internal hostnames are blocked."));
}

BrowserNavigationPolicy::Verdict BrowserNavigationPolicy::evaluate(const QUrl& url, HostResolver* resolver) {
    if (std::optional<Verdict> offline = preflight(url)) return *offline;
    const QString host = *navigationHost(url);
    const HostResolution resolution = (resolver ? *resolver : HostResolver::installed()).resolve(host);
    Verdict verdict{url.toString(QUrl::FullyEncoded), host, {}, false, {}};
    bool everyPublic = true;
    for (const QByteArray& bytes : resolution.addresses) {
        if (bytes.size() != 4) {
            everyPublic = false;
            verdict.resolvedAddresses.append(QString::fromLatin1(bytes.toHex()));
            continue;
        }
        const quint32 address = (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16) |
                                (quint32(quint8(bytes[2])) << 8) | quint32(quint8(bytes[3]));
        everyPublic = everyPublic && navigationIpv4IsPublic(address);
        verdict.resolvedAddresses.append(QHostAddress(address).toString());
    }
    if (resolution.error) {
        verdict.reason = *resolution.error;
        return verdict;
    }
    if (verdict.resolvedAddresses.isEmpty()) {
        verdict.reason = QStringLiteral("DNS returned no usable addresses.");
        return verdict;
    }
    verdict.resolvedAddresses.sort();
    verdict.resolvedAddresses.removeDuplicates();
    verdict.allowed = everyPublic;
    verdict.reason =
        everyPublic ? QStringLiteral("Every DNS answer is globally routable.")
                    : QStringLiteral("DNS returned a private, loopback, link-local, multicast, or reserved address.");
    return verdict;
}

QString BrowserNavigationPolicy::secureTransportDefault(const QString& address, const QString&) {
    return address.trimmed();
}

}  // namespace qm
