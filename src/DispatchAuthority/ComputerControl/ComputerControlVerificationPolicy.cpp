#include "DispatchAuthority/ComputerControl/ComputerControlVerificationPolicy.h"

namespace qm::ComputerControlVerificationPolicy {

bool acceptsWindowSemanticChange(const QString& role) {
    const QString lowered = role.toLower();
    for (const char* word : {"row", "cell", "tab", "outline", "link", "menuitem", "menubaritem", "disclosure"})
        if (lowered.contains(QLatin1String(word))) return false;
    for (const char* word :
         {"button", "checkbox", "radiobutton", "popupbutton", "menubutton", "incrementor", "colorwell"})
        if (lowered.contains(QLatin1String(word))) return true;
    return false;
}

}  // namespace qm::ComputerControlVerificationPolicy
