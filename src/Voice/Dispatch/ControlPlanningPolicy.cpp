#include "Voice/Dispatch/ControlPlanningPolicy.h"

#include <variant>

#include <QJsonArray>

#include "DispatchAuthority/ComputerControl/ComputerControlDestinationPolicy.h"
#include "Voice/Session/VoiceDispatchPolicy.h"

namespace qm::ControlPlanningPolicy {

QString workflowContext(const QString& visibleContext, const OwnedComputerUseWorkflow& workflow) {
    QStringList progress;
    for (const OwnedComputerUseWorkflow::ProgressReceipt& receipt : workflow.progress)
        progress.append(receipt.action + QStringLiteral(": ") + receipt.outcome);
    return visibleContext + QStringLiteral("\nUser-authored destination: ") +
           workflow.expectedDestination.value_or(QStringLiteral("none")) +
           QStringLiteral("\nLocally verified prior progress:\n") + progress.join(u'\n');
}

NamedAppControlSemanticProposal selectionProposal(const QList<SemanticNamedAppControlCandidate>& selected) {
    NamedAppControlSemanticProposal proposal{QStringLiteral("click"), {}, QStringLiteral("high")};
    for (const SemanticNamedAppControlCandidate& control : selected) proposal.targetKeys.append(control.key);
    return proposal;
}

QStringList selectionLabels(const QList<SemanticNamedAppControlCandidate>& selected) {
    QStringList labels;
    for (const SemanticNamedAppControlCandidate& control : selected) labels.append(control.title);
    return labels;
}

std::optional<Call> recoveryCall(const ComputerUseNoEditorRecoveryPolicy::Action& action, const QString& appName,
                                 const std::optional<QString>& destination) {
    using namespace ComputerUseNoEditorRecoveryPolicy;
    const QString tokenKey = QStringLiteral("snapshot_token");
    if (const Click* click = std::get_if<Click>(&action)) {
        if (click->indices.size() == 1)
            return Call{ToolName::clickElement,
                        {{QStringLiteral("number"), click->indices.first()}, {tokenKey, click->snapshotToken}}};
        QJsonArray numbers;
        for (const qint64 index : click->indices) numbers.append(index);
        return Call{ToolName::clickElementSequence,
                    {{QStringLiteral("numbers"), numbers}, {tokenKey, click->snapshotToken}}};
    }
    if (const Finish* finish = std::get_if<Finish>(&action))
        return Call{ToolName::finishComputerUse,
                    {{QStringLiteral("name"), appName}, {QStringLiteral("task_token"), finish->taskToken}}};
    const Search& search = std::get<Search>(action);
    if (!destination) return std::nullopt;
    const std::optional<QString> query = ComputerControlDestinationPolicy::searchQuery(*destination);
    if (!query) return std::nullopt;
    return Call{ToolName::typeText,
                VoiceDispatchPolicy::destinationSearchArgs(search.index, search.snapshotToken, *query, *destination)};
}

}  // namespace qm::ControlPlanningPolicy
