#pragma once

#include <optional>

#include <QString>

namespace qm::ComputerControlLeasePolicy {

// The task token an observation request carries: none for a blank one; otherwise the
// token exactly as given (it is an identity, so it is not trimmed).
std::optional<QString> observationTaskToken(const std::optional<QString>& token);

}  // namespace qm::ComputerControlLeasePolicy
