#include "Core/AppShell/APIKeyPersistenceError.h"

namespace qm {

QString describe(APIKeyPersistenceError error) {
    switch (error) {
    case APIKeyPersistenceError::writeFailed: break;
    case APIKeyPersistenceError::refusedKey:
        return QStringLiteral(
            "That key is empty, too long or holds a control character, so it was not saved. Your previous saved "
            "key has not been replaced.");
    }
    return QStringLiteral(
        "The key connected successfully, but could not be saved in the keyring. Unlock your login keyring and try "
        "again. Your previous saved key has not been replaced.");
}

}  // namespace qm
