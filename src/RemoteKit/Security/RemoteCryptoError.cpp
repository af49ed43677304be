#include "RemoteKit/Security/RemoteCryptoError.h"

namespace qm {

QString describe(const RemoteCryptoError& error) {
    switch (error.kind) {
    case RemoteCryptoError::Kind::rejected: return error.reason;
    case RemoteCryptoError::Kind::badKey: return QStringLiteral("The key is not valid.");
    case RemoteCryptoError::Kind::badFrame: return QStringLiteral("A message could not be decrypted.");
    case RemoteCryptoError::Kind::replayedFrame: return QStringLiteral("A message arrived twice or out of order.");
    case RemoteCryptoError::Kind::macKeyMismatch:
        return QStringLiteral("This computer's key doesn't match the one you paired with.");
    case RemoteCryptoError::Kind::unexpectedMessage: return QStringLiteral("The other side sent something unexpected.");
    }
    return {};
}

}  // namespace qm
