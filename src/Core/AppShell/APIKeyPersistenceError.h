#pragma once

#include <QString>

namespace qm {

// A verified API key that could not be saved in the keyring.
enum class APIKeyPersistenceError { writeFailed };

QString describe(APIKeyPersistenceError error);

}  // namespace qm
