#pragma once

#include <QString>

namespace qm::ComputerControlSequencePolicy {

// Only plain push buttons may be pressed as part of a bounded sequence.
bool allows(const QString& role);

}  // namespace qm::ComputerControlSequencePolicy
