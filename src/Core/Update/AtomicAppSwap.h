#pragma once

#include <QString>

namespace qm::AtomicAppSwap {

// Exchanges two existing paths in one step (renameat2 with RENAME_EXCHANGE, each parent
// opened without following a link). False for every refusal (a missing item, no right,
// two file systems, no support); then both are as they were. Calling it again undoes it.
bool exchange(const QString& first, const QString& second);

}  // namespace qm::AtomicAppSwap
