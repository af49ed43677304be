#include "RemoteKit/Security/RemoteEncodings.h"

#include <QCryptographicHash>

#include "Foundation/Text/StrictBase64.h"

namespace qm::RemoteEncodings {

QString base64URLEncoded(QByteArrayView bytes) {
    return QString::fromLatin1(
        bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> base64URLDecoded(QStringView text) {
    QByteArray standard = text.toLatin1();
    // A character Latin-1 cannot hold became "?", which no alphabet has.
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (standard.size() % 4 != 0) standard.append('=');
    return strictBase64Decoded(standard);
}

QString sha256Hex(QByteArrayView bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace qm::RemoteEncodings
