#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "Voice/Dispatch/ControlPlanningPolicy.h"

namespace qm {
namespace control_planning_policy_tests {

using namespace ComputerUseNoEditorRecoveryPolicy;

OwnedComputerUseWorkflow workflow(std::optional<QString> destination,
                                  QList<OwnedComputerUseWorkflow::ProgressReceipt> progress) {
    OwnedComputerUseWorkflow w;
    w.currentAppName = QStringLiteral("Chat");
    w.expectedDestination = std::move(destination);
    w.progress = std::move(progress);
    return w;
}

TEST(ControlPlanningPolicyTest, WorkflowContextNamesTheWindowTheDestinationAndEveryVerifiedStepExactly) {
    const OwnedComputerUseWorkflow::ProgressReceipt opened{1, QStringLiteral("opened_app"), QStringLiteral("Chat"),
                                                           QStringLiteral("Chat is frontmost")};
    const OwnedComputerUseWorkflow::ProgressReceipt listed{2, QStringLiteral("listed_controls"), QStringLiteral("Chat"),
                                                           QStringLiteral("12 controls")};
    const struct {
        std::optional<QString> destination;
        QList<OwnedComputerUseWorkflow::ProgressReceipt> progress;
        QString expected;
    } cases[] = {
        {QStringLiteral("Dana Rivera"),
         {opened, listed},
         QStringLiteral("Chat window: inbox list\nUser-authored destination: Dana Rivera\n"
                        "Locally verified prior progress:\nopened_app: Chat is frontmost\n"
                        "listed_controls: 12 controls")},
        // No destination says so; no progress leaves the label's line feed last.
        {std::nullopt,
         {},
         QStringLiteral("Chat window: inbox list\nUser-authored destination: none\n"
                        "Locally verified prior progress:\n")},
        // An empty destination gives nothing after its label.
        {QString(),
         {listed},
         QStringLiteral("Chat window: inbox list\nUser-authored destination: \n"
                        "Locally verified prior progress:\nlisted_controls: 12 controls")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ControlPlanningPolicy::workflowContext(QStringLiteral("Chat window: inbox list"),
                                                         workflow(c.destination, c.progress)),
                  c.expected);
}

TEST(ControlPlanningPolicyTest, EachBoundStepBecomesExactlyTheCallThatPerformsIt) {
    const QString token = QStringLiteral("snap-9");
    const QString dana = QStringLiteral("Dana Rivera");
    const struct {
        Action action;
        std::optional<QString> destination;
        std::optional<ControlPlanningPolicy::Call> expected;
    } cases[] = {
        {Click{{8}, token}, dana,
         ControlPlanningPolicy::Call{ToolName::clickElement,
                                     {{QStringLiteral("number"), 8}, {QStringLiteral("snapshot_token"), token}}}},
        // A key named twice presses twice, in the proposal's order.
        {Click{{3, 1, 3}, token}, std::nullopt,
         ControlPlanningPolicy::Call{
             ToolName::clickElementSequence,
             {{QStringLiteral("numbers"), QJsonArray{3, 1, 3}}, {QStringLiteral("snapshot_token"), token}}}},
        {Finish{QStringLiteral("task-1")}, dana,
         ControlPlanningPolicy::Call{ToolName::finishComputerUse,
                                     {{QStringLiteral("name"), QStringLiteral("Chat")},
                                      {QStringLiteral("task_token"), QStringLiteral("task-1")}}}},
        // The query is the destination's folded name.
        {Search{4, token}, dana,
         ControlPlanningPolicy::Call{ToolName::typeText,
                                     {{QStringLiteral("number"), 4},
                                      {QStringLiteral("snapshot_token"), token},
                                      {QStringLiteral("text"), QStringLiteral("dana rivera")},
                                      {QStringLiteral("replace"), true},
                                      {QStringLiteral("submit"), false},
                                      {QStringLiteral("context"), dana}}}},
        // A search with nothing of the user's own to type falls back to looking again.
        {Search{4, token}, std::nullopt, std::nullopt},
        {Search{4, token}, QStringLiteral("my dm"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ControlPlanningPolicy::recoveryCall(c.action, QStringLiteral("Chat"), c.destination), c.expected)
            << (c.expected ? wireName(c.expected->tool).toStdString() : "fallback");
}

TEST(ControlPlanningPolicyTest, TheModelsSelectionIsProposedAsItsOwnHighConfidenceClickInItsOrder) {
    SemanticNamedAppControlCandidate open;
    open.key = QStringLiteral("k2");
    open.title = QStringLiteral("Open");
    SemanticNamedAppControlCandidate send;
    send.key = QStringLiteral("k5");
    send.title = QStringLiteral("Send");
    const NamedAppControlSemanticProposal proposal = ControlPlanningPolicy::selectionProposal({send, open, send});
    EXPECT_EQ(proposal,
              (NamedAppControlSemanticProposal{QStringLiteral("click"),
                                               {QStringLiteral("k5"), QStringLiteral("k2"), QStringLiteral("k5")},
                                               QStringLiteral("high")}));
    EXPECT_EQ(ControlPlanningPolicy::selectionLabels({open, send}),
              (QStringList{QStringLiteral("Open"), QStringLiteral("Send")}));
}

}  // namespace control_planning_policy_tests
}  // namespace qm
