#include "DispatchAuthority/ComputerControl/ComputerControlPointerPolicy.h"

namespace qm::ComputerControlPointerPolicy {

const QSet<QString>& pointerActions() {
    static const QSet<QString> actions{"click", "right_click", "double_click", "drag", "hover"};
    return actions;
}

const QSet<QString>& modifierNames() {
    static const QSet<QString> names{"cmd", "shift", "option", "ctrl"};
    return names;
}

const QSet<QString>& unmodifiedActions() {
    static const QSet<QString> actions{"double_click", "hover"};
    return actions;
}

bool allows(const QString& action, const QStringList& modifiers) {
    if (!pointerActions().contains(action)) return false;
    QSet<QString> seen;
    for (const QString& modifier : modifiers) {
        if (!modifierNames().contains(modifier) || seen.contains(modifier)) return false;
        seen.insert(modifier);
    }
    return modifiers.isEmpty() || !unmodifiedActions().contains(action);
}

}  // namespace qm::ComputerControlPointerPolicy
