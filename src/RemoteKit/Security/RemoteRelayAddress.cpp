#include "RemoteKit/Security/RemoteRelayAddress.h"

#include "RemoteKit/Security/RemoteEncodings.h"
#include "RemoteKit/Security/RemoteKitLabels.h"

using namespace Qt::StringLiterals;

namespace qm {

std::optional<QUrl> RemoteRelayAddress::production() {
    const QUrl url(
        QString::fromLatin1(RemoteKitLabels::relayBaseUrl.data(), qsizetype(RemoteKitLabels::relayBaseUrl.size())),
        QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty()) return std::nullopt;
    return url;
}

QString RemoteRelayAddress::keyHash(const QString& roomKey) {
    const QByteArray prefix(RemoteKitLabels::roomKeyPrefix.data(), qsizetype(RemoteKitLabels::roomKeyPrefix.size()));
    return RemoteEncodings::sha256Hex(prefix + roomKey.toUtf8());
}

bool RemoteRelayAddress::isAcceptableBaseURL(const QUrl& url) {
    if (!url.isValid()) return false;
    if (url.scheme() == u"https"_s) return !url.host().isEmpty();
    return url.scheme() == u"http"_s && (url.host() == u"127.0.0.1"_s || url.host() == u"localhost"_s);
}

void RemoteRelayAddress::encode(RemoteObjectWriter& writer) const {
    writer.text("baseURL"_L1, baseURL.toString(QUrl::FullyEncoded));
    writer.text("roomId"_L1, roomId);
    writer.text("roomKey"_L1, roomKey);
}

RemoteRelayAddress RemoteRelayAddress::decode(RemoteObjectReader& reader) {
    RemoteRelayAddress address;
    const QString base = reader.text("baseURL"_L1);
    address.baseURL = QUrl(base, QUrl::StrictMode);
    if (!reader.failed() && !address.baseURL.isValid())
        reader.fail(RemoteCodingError::Kind::dataCorrupted, "baseURL"_L1, u"Invalid URL string."_s);
    address.roomId = reader.text("roomId"_L1);
    address.roomKey = reader.text("roomKey"_L1);
    return address;
}

}  // namespace qm
