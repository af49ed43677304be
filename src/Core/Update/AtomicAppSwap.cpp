#include "Core/Update/AtomicAppSwap.h"

namespace qm::AtomicAppSwap {

bool exchange(const QString&, const QString&) { return false; }

}  // namespace qm::AtomicAppSwap
