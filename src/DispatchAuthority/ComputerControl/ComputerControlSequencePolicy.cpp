#include "DispatchAuthority/ComputerControl/ComputerControlSequencePolicy.h"

namespace qm::ComputerControlSequencePolicy {

bool allows(const QString& role) {
    const QString lowered = role.toLower();
    if (!lowered.contains(QLatin1String("button"))) return false;
    for (const char* word : {"menubutton", "popupbutton", "radiobutton"})
        if (lowered.contains(QLatin1String(word))) return false;
    return true;
}

}  // namespace qm::ComputerControlSequencePolicy
