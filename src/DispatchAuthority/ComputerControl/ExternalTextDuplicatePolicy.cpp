#include "DispatchAuthority/ComputerControl/ExternalTextDuplicatePolicy.h"

namespace qm::ExternalTextDuplicatePolicy {

bool alreadyContainsExactInsertion(const std::optional<QString>& currentValue, const QString& insertion,
                                   bool allowRepeat) {
    if (allowRepeat || insertion.isEmpty() || !currentValue) return false;
    return currentValue->normalized(QString::NormalizationForm_C)
        .endsWith(insertion.normalized(QString::NormalizationForm_C));
}

}  // namespace qm::ExternalTextDuplicatePolicy
