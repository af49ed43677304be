#include "Platform/SecretStore.h"

namespace qm {

SecretStore::~SecretStore() = default;

}  // namespace qm
