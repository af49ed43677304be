#pragma once

#include <QString>

namespace qm::ComputerControlVerificationPolicy {

// Whether a change anywhere in the window may verify pressing a control of this role:
// yes for buttons and the like, never for navigation roles, whose change proves nothing.
bool acceptsWindowSemanticChange(const QString& role);

}  // namespace qm::ComputerControlVerificationPolicy
