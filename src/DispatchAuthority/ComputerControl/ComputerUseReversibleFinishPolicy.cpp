#include "DispatchAuthority/ComputerControl/ComputerUseReversibleFinishPolicy.h"

#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"

namespace qm::ComputerUseReversibleFinishPolicy {

const QSet<QString>& reversibleActions() {
    static const QSet<QString> actions{"opened_app", "pressed_control", "pressed_control_sequence", "scrolled"};
    return actions;
}

bool plannerMayFinish(const QList<Step>& steps) {
    // Receipts that do not start at the first step may be missing an effect.
    if (!steps.isEmpty() && steps.first().step != 1) return false;
    for (const Step& step : steps) {
        if (!reversibleActions().contains(step.action)) return false;
        if (!step.action.startsWith(QLatin1String("pressed_control"))) continue;
        for (const QString& control : step.outcome.split(QStringLiteral(" \u2192 ")))
            if (ComputerControlConsequencePolicy::isConsequential(control)) return false;
    }
    return true;
}

}  // namespace qm::ComputerUseReversibleFinishPolicy
