#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/ComputerUseNoEditorRecoveryPolicy.h"
#include "Voice/Dispatch/OwnedComputerUseWorkflow.h"

namespace qm {

// What the owned task's planning routes tell the cognition service and what call a bound
// step becomes. Pure; main thread or any.
namespace ControlPlanningPolicy {

// The task's state for a computer-use question: the observed window, the user's own
// destination ("none" without one) and every locally verified step, in order, untrimmed.
QString workflowContext(const QString& visibleContext, const OwnedComputerUseWorkflow& workflow);

// The model's own selection as a proposal: press exactly these controls, in its order.
NamedAppControlSemanticProposal selectionProposal(const QList<SemanticNamedAppControlCandidate>& selected);
QStringList selectionLabels(const QList<SemanticNamedAppControlCandidate>& selected);

struct Call {
    ToolName tool;
    QJsonObject args;

    friend bool operator==(const Call&, const Call&) = default;
};

// The call that performs a bound step in `appName`; none when it takes the visual fallback
// (a search without the user's destination, or one that gives no query).
std::optional<Call> recoveryCall(const ComputerUseNoEditorRecoveryPolicy::Action& action, const QString& appName,
                                 const std::optional<QString>& destination);

}  // namespace ControlPlanningPolicy

}  // namespace qm
