#include "Remote/Host/RemoteDeviceStoreError.h"

namespace qm {

QString describe(const RemoteDeviceStoreError& error) {
    switch (error.kind) {
    case RemoteDeviceStoreError::Kind::folderUnavailable:
        return QStringLiteral("The remote control folder can't be created: %1").arg(describe(error.file));
    case RemoteDeviceStoreError::Kind::identityNotWritten:
        return QStringLiteral("This computer's remote identity can't be saved: %1").arg(describe(error.file));
    case RemoteDeviceStoreError::Kind::noKeyring:
        return QStringLiteral(
            "No keyring is available to keep this computer's remote control keys. Unlock or start the desktop's "
            "keyring and switch phone control on again.");
    case RemoteDeviceStoreError::Kind::noRandomSource:
        return QStringLiteral("The system's secure random source is unavailable.");
    }
    return {};
}

}  // namespace qm
