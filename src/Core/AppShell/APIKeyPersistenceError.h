#pragma once

#include <QString>

namespace qm {

// An API key that was not saved in the keyring: the write failed, or the key was
// refused by ApiKeyPolicy before anything was written.
enum class APIKeyPersistenceError { writeFailed, refusedKey };

QString describe(APIKeyPersistenceError error);

}  // namespace qm
