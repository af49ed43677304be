#include <gtest/gtest.h>

#include <functional>

#include <QSet>

#include "DispatchAuthority/Authority/ComputerUseWorkflowOwnershipPolicy.h"

using namespace qm;

namespace {

SemanticAppDeliveryTarget safariTarget() {
    return {QStringLiteral("A1"),
            QStringLiteral("Safari"),
            QStringLiteral("com.apple.Safari"),
            733,
            {QStringLiteral("Safari")}};
}

AppDeliverySemanticProposal plainProposal(const char* operation, const char* key = "A1") {
    AppDeliverySemanticProposal proposal;
    proposal.operation = QString::fromLatin1(operation);
    proposal.targetKey = QString::fromLatin1(key);
    proposal.submitMode = QStringLiteral("none");
    proposal.confidence = QStringLiteral("high");
    proposal.leadingLayout = QStringLiteral("unchanged");
    proposal.trailingLayout = QStringLiteral("unchanged");
    proposal.repeatMode = QStringLiteral("deduplicate");
    return proposal;
}

using WorkflowPredicateFunction =
    std::function<bool(const AppDeliverySemanticProposal&, const SemanticAppDeliveryTarget&)>;

struct WorkflowPredicate {
    const char* name;
    const char* operation;
    WorkflowPredicateFunction owns;
};

// The ownership predicate with an offered current target, so only the proposal decides.
const WorkflowPredicate workflowPredicates[] = {
    {"status", "workflow_status", &ComputerUseWorkflowStatusPolicy::owns},
    {"continuation", "continue_workflow", &ComputerUseWorkflowContinuationPolicy::owns},
    {"ownership", "workflow",
     [](const AppDeliverySemanticProposal& proposal, const SemanticAppDeliveryTarget& target) {
         return ComputerUseWorkflowOwnershipPolicy::owns(proposal, QString(), target, true);
     }},
};

}  // namespace

TEST(ComputerUseWorkflowPolicies, OnlyAPlainProposalOfTheirOwnOperationForTheTargetBelongs) {
    struct Row {
        const char* change;
        std::function<void(AppDeliverySemanticProposal&)> apply;
        bool owns;
    };
    const Row rows[] = {
        {"plain", [](auto&) {}, true},
        {"destination and repeat mode are not read",
         [](auto& p) {
             p.destination = QStringLiteral("the reading list");
             p.repeatMode = QStringLiteral("repeat");
         },
         true},
        {"medium confidence", [](auto& p) { p.confidence = QStringLiteral("medium"); }, false},
        {"another target's key", [](auto& p) { p.targetKey = QStringLiteral("A2"); }, false},
        {"no key", [](auto& p) { p.targetKey.clear(); }, false},
        {"submit mode submit", [](auto& p) { p.submitMode = QStringLiteral("submit"); }, false},
        {"submit mode insert_only", [](auto& p) { p.submitMode = QStringLiteral("insert_only"); }, false},
        {"routing prefix of a space", [](auto& p) { p.routingPrefix = QStringLiteral(" "); }, false},
        {"routing suffix", [](auto& p) { p.routingSuffix = QStringLiteral("please"); }, false},
        {"leading layout newline", [](auto& p) { p.leadingLayout = QStringLiteral("newline"); }, false},
        {"trailing layout space", [](auto& p) { p.trailingLayout = QStringLiteral("space"); }, false},
        {"a delivery", [](auto& p) { p.operation = QStringLiteral("deliver"); }, false},
        {"operation in capitals", [](auto& p) { p.operation = p.operation.toUpper(); }, false},
    };
    for (const WorkflowPredicate& predicate : workflowPredicates) {
        for (const Row& row : rows) {
            AppDeliverySemanticProposal proposal = plainProposal(predicate.operation);
            row.apply(proposal);
            EXPECT_EQ(predicate.owns(proposal, safariTarget()), row.owns) << predicate.name << ": " << row.change;
        }
        // Each answers for its own operation only.
        for (const WorkflowPredicate& other : workflowPredicates)
            EXPECT_EQ(predicate.owns(plainProposal(other.operation), safariTarget()), &predicate == &other)
                << predicate.name << " on " << other.operation;
    }
}

TEST(ComputerUseWorkflowPolicies, AnEmptyKeyNeverNamesATargetWithoutAKey) {
    SemanticAppDeliveryTarget keyless = safariTarget();
    keyless.key.clear();
    for (const WorkflowPredicate& predicate : workflowPredicates)
        EXPECT_FALSE(predicate.owns(plainProposal(predicate.operation, ""), keyless)) << predicate.name;
}

TEST(ComputerUseWorkflowOwnershipPolicy, TheUserNamesTheApplicationUnlessItWasOfferedAsTheCurrentOne) {
    struct Row {
        const char* utterance;
        bool implicit;
        bool owns;
    };
    const Row rows[] = {
        {"click the blue button", false, false},
        {"in Safari click the blue button", false, true},
        {"in safari click the blue button", false, true},
        {"in Safaris click the blue button", false, false},
        {"click the blue button", true, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ComputerUseWorkflowOwnershipPolicy::owns(plainProposal("workflow"), QString::fromUtf8(row.utterance),
                                                           safariTarget(), row.implicit),
                  row.owns)
            << row.utterance << " implicit=" << row.implicit;

    auto medium = plainProposal("workflow");
    medium.confidence = QStringLiteral("medium");
    EXPECT_FALSE(ComputerUseWorkflowOwnershipPolicy::owns(medium, QStringLiteral("in Safari click the blue button"),
                                                          safariTarget(), true));
}

TEST(ComputerUseWorkflowOwnershipPolicy, ProviderCalls) {
    using N = ToolName;
    const std::optional<QString> none;
    struct Row {
        const char* name;
        std::optional<ToolName> tool;
        std::optional<QString> targetName;
        bool taskIsActive;
        bool boundConfirmation;
        bool allowed;
    };
    const Row rows[] = {
        {"confirmation without a bound answer", N::resolveVoiceConfirmation, none, true, false, false},
        {"confirmation with a bound answer", N::resolveVoiceConfirmation, none, false, true, true},
        {"driver, no task", N::computerDriver, none, false, false, true},
        {"delegation, no task", N::delegateComputerUse, none, false, false, true},
        {"type while the task runs", N::typeText, none, true, false, true},
        {"type with no task", N::typeText, QStringLiteral("Safari"), false, false, false},
        {"finish while the task runs", N::finishComputerUse, none, true, false, true},
        {"open another app while the task runs", N::openApp, QStringLiteral("Notes"), true, false, true},
        {"open the owned app, no task", N::openApp, QStringLiteral("Safari"), false, false, true},
        {"open it, name padded", N::openApp, QStringLiteral("  Safari \n"), false, false, true},
        {"list the owned app, no task", N::listScreenElements, QStringLiteral("safari"), false, false, true},
        {"open another app, no task", N::openApp, QStringLiteral("Notes"), false, false, false},
        {"open a blank name, no task", N::openApp, QStringLiteral("   "), false, false, false},
        {"open no name, no task", N::openApp, none, false, false, false},
        {"click the owned app, no task", N::clickElement, QStringLiteral("Safari"), false, false, false},
        {"deliver while the task runs", N::deliverAppPrompt, QStringLiteral("Safari"), true, false, false},
        {"terminal while the task runs", N::createTerminal, none, true, false, false},
        {"terminal with no task", N::createTerminal, none, false, true, false},
        {"no tool", std::nullopt, QStringLiteral("Safari"), true, true, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ComputerUseWorkflowOwnershipPolicy::providerCallIsAllowed(row.tool, row.targetName, safariTarget(),
                                                                            row.taskIsActive, row.boundConfirmation),
                  row.allowed)
            << row.name;
}

// Over every tool: what passes while the task runs, and what passes when it does not.
TEST(ComputerUseWorkflowOwnershipPolicy, TheAllowedToolsAreTheTasksOwnSteps) {
    using N = ToolName;
    const auto allowed = [](bool taskIsActive, bool boundConfirmation) {
        QSet<QString> tools;
        for (const ToolRow& row : toolRows())
            if (ComputerUseWorkflowOwnershipPolicy::providerCallIsAllowed(
                    row.name, QStringLiteral("Safari"), safariTarget(), taskIsActive, boundConfirmation))
                tools.insert(wireName(row.name));
        return tools;
    };
    const QSet<QString> running = wireNames(
        {N::listScreenElements, N::clickElement, N::clickElementSequence, N::clickScreenPoint, N::scrollScreenElements,
         N::typeText, N::pressKeys, N::openApp, N::finishComputerUse, N::computerDriver, N::delegateComputerUse});
    EXPECT_EQ(allowed(true, false), running);
    EXPECT_EQ(allowed(true, true), running + wireNames({N::resolveVoiceConfirmation}));
    EXPECT_EQ(allowed(false, false),
              wireNames({N::listScreenElements, N::openApp, N::computerDriver, N::delegateComputerUse}));
}
