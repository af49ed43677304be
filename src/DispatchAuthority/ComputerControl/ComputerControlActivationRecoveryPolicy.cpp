#include "DispatchAuthority/ComputerControl/ComputerControlActivationRecoveryPolicy.h"

namespace qm::ComputerControlActivationRecoveryPolicy {

bool isNavigationContainer(const QString& role) {
    const QString lowered = role.toLower();
    for (const char* word : {"row", "cell", "tab", "outline"})
        if (lowered.contains(QLatin1String(word))) return true;
    return false;
}

}  // namespace qm::ComputerControlActivationRecoveryPolicy
