#include "Platform/SystemPermissions.h"

namespace qm {

SystemPermissions::~SystemPermissions() = default;

}  // namespace qm
