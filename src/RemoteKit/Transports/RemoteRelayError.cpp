#include "RemoteKit/Transports/RemoteRelayError.h"

namespace qm {

QString describe(const RemoteRelayError& error) {
    if (error.kind == RemoteRelayError::Kind::closed) return QStringLiteral("The relay connection closed.");
    // Both mean the room or its key is gone: only a new pairing helps.
    if (error.status == 401 || error.status == 404)
        return QStringLiteral("This pairing no longer opens your computer's relay. Scan a new code on the computer.");
    return QStringLiteral("The relay refused the request (%1 %2).").arg(error.status).arg(error.text);
}

}  // namespace qm
