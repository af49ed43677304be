#include "RemoteKit/Security/RemotePairingInvite.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>

#include "Foundation/Text/DisplayText.h"
#include "RemoteKit/Protocol/RemoteProtocol.h"
#include "RemoteKit/Security/RemoteEncodings.h"

using namespace Qt::StringLiterals;

namespace qm {

namespace {

// The computer's name is shown on the phone: no control or direction character travels with it.
QString shownName(const QString& name) { return DisplayText::withoutControlOrBidiCharacters(name); }

constexpr qsizetype kMinimumTokenSize = 16;

// Everything but the unreserved characters and a few that read plainly in a query;
// "&", "=", "#", "+" and "%" are always encoded.
QString queryEncoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text, ":/@,;!$'()*?")); }

struct LinkItem {
    QString name;
    std::optional<QString> value;
};

// The query split as written: an item without "=" has no value, and "+" stays "+".
QList<LinkItem> linkItems(QStringView query) {
    QList<LinkItem> items;
    for (const QStringView part : query.split(u'&')) {
        const qsizetype equals = part.indexOf(u'=');
        const auto decoded = [](QStringView text) { return QUrl::fromPercentEncoding(text.toUtf8()); };
        if (equals < 0)
            items.append({decoded(part), std::nullopt});
        else
            items.append({decoded(part.first(equals)), decoded(part.sliced(equals + 1))});
    }
    return items;
}

// The first item of that name decides, with or without a value.
std::optional<QString> itemValue(const QList<LinkItem>& items, QStringView name) {
    for (const LinkItem& item : items)
        if (item.name == name) return item.value;
    return std::nullopt;
}

// A whole decimal number: sign, digits, fraction, exponent; nothing before or after.
std::optional<double> decimalNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<RemoteRelayAddress> linkRelay(const QList<LinkItem>& items) {
    const std::optional<QString> base = itemValue(items, u"r");
    const std::optional<QString> room = itemValue(items, u"room");
    const std::optional<QString> roomKey = itemValue(items, u"rk");
    if (!base || !room || !roomKey) return std::nullopt;
    // QUrl lower-cases the scheme; the link's own must already be lower case.
    if (!base->startsWith(u"https:"_s) && !base->startsWith(u"http:"_s)) return std::nullopt;
    const QUrl url(*base, QUrl::StrictMode);
    if (!RemoteRelayAddress::isAcceptableBaseURL(url)) return std::nullopt;
    return RemoteRelayAddress{url, *room, *roomKey};
}

}  // namespace

QUrl RemotePairingInvite::url() const {
    QStringList query{u"v="_s + QString::number(RemoteProtocol::version), u"id="_s + queryEncoded(macId),
                      u"n="_s + queryEncoded(shownName(macName)),         u"k="_s + queryEncoded(macPublicKey),
                      u"t="_s + RemoteEncodings::base64URLEncoded(token), u"h="_s + queryEncoded(endpoints.join(u','))};
    if (expiresAt && std::isfinite(*expiresAt)) query.append(u"x="_s + QString::number(qint64(std::trunc(*expiresAt))));
    if (relay) {
        query.append(u"r="_s + queryEncoded(relay->baseURL.toString(QUrl::FullyEncoded)));
        query.append(u"room="_s + queryEncoded(relay->roomId));
        query.append(u"rk="_s + queryEncoded(relay->roomKey));
    }
    QUrl link;
    link.setScheme(QString::fromLatin1(scheme));
    link.setHost(u"pair"_s);
    link.setQuery(query.join(u'&'), QUrl::StrictMode);
    return link;
}

QString RemotePairingInvite::linkText() const { return url().toString(QUrl::FullyEncoded); }

std::optional<RemotePairingInvite> RemotePairingInvite::fromLinkText(const QString& link) {
    if (!QUrl(link, QUrl::StrictMode).isValid()) return std::nullopt;
    // Split by hand: QUrl would lower-case the scheme and the host.
    const QString prefix = QString::fromLatin1(scheme) + u"://"_s;
    if (!link.startsWith(prefix)) return std::nullopt;
    QStringView rest = QStringView(link).sliced(prefix.size());
    if (const qsizetype fragment = rest.indexOf(u'#'); fragment >= 0) rest = rest.first(fragment);
    const auto authorityEnd = std::find_if(rest.begin(), rest.end(), [](QChar c) { return c == u'/' || c == u'?'; });
    const QStringView authority = rest.first(authorityEnd - rest.begin());
    if (authority != u"pair") return std::nullopt;
    const qsizetype queryStart = rest.indexOf(u'?');
    if (queryStart < 0) return std::nullopt;
    const QList<LinkItem> items = linkItems(rest.sliced(queryStart + 1));

    const std::optional<QString> id = itemValue(items, u"id");
    const std::optional<QString> key = itemValue(items, u"k");
    const std::optional<QString> tokenText = itemValue(items, u"t");
    if (!id || !key || !tokenText) return std::nullopt;
    const std::optional<QByteArray> keyBytes = RemoteEncodings::base64URLDecoded(*key);
    const std::optional<QByteArray> tokenBytes = RemoteEncodings::base64URLDecoded(*tokenText);
    if (!keyBytes || keyBytes->size() != 32 || !tokenBytes || tokenBytes->size() < kMinimumTokenSize)
        return std::nullopt;

    RemotePairingInvite invite;
    invite.macId = *id;
    invite.macName = shownName(itemValue(items, u"n").value_or(u"Computer"_s));
    invite.macPublicKey = *key;
    invite.token = *tokenBytes;
    if (const std::optional<QString> hosts = itemValue(items, u"h"))
        for (const QStringView endpoint : QStringView(*hosts).split(u',', Qt::SkipEmptyParts))
            invite.endpoints.append(endpoint.toString());
    if (const std::optional<QString> expiry = itemValue(items, u"x")) invite.expiresAt = decimalNumber(*expiry);
    invite.relay = linkRelay(items);
    return invite;
}

std::optional<RemotePairingInvite> RemotePairingInvite::fromText(const QString& text) {
    return fromLinkText(text.trimmed());
}

bool RemotePairingInvite::isExpired(double nowSeconds) const { return expiresAt && *expiresAt < nowSeconds; }

std::optional<QUrl> RemotePairedMac::webSocketURL(const QString& endpoint) {
    const QUrl url(
        u"ws://"_s + endpoint +
            QLatin1StringView(RemoteProtocol::webSocketPath.data(), qsizetype(RemoteProtocol::webSocketPath.size())),
        QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

void RemotePairedMac::encode(RemoteObjectWriter& writer) const {
    writer.text("macId"_L1, macId);
    writer.text("macName"_L1, macName);
    writer.text("macPublicKey"_L1, macPublicKey);
    writer.texts("endpoints"_L1, endpoints);
    writer.date("pairedAt"_L1, pairedAt);
    writer.record("relay"_L1, relay);
}

RemotePairedMac RemotePairedMac::decode(RemoteObjectReader& reader) {
    RemotePairedMac mac;
    mac.macId = reader.text("macId"_L1);
    mac.macName = reader.text("macName"_L1);
    mac.macPublicKey = reader.text("macPublicKey"_L1);
    mac.endpoints = reader.texts("endpoints"_L1);
    mac.pairedAt = reader.date("pairedAt"_L1);
    mac.relay = reader.optionalRecord<RemoteRelayAddress>("relay"_L1);
    return mac;
}

}  // namespace qm
