#include "DispatchAuthority/ComputerControl/ComputerControlLeasePolicy.h"

namespace qm::ComputerControlLeasePolicy {

std::optional<QString> observationTaskToken(const std::optional<QString>& token) {
    if (!token || token->trimmed().isEmpty()) return std::nullopt;
    return token;
}

}  // namespace qm::ComputerControlLeasePolicy
