#include <gtest/gtest.h>

#include <limits>

#include <QJsonObject>

#include "DispatchAuthority/Authority/AggregateTerminalStatusAuthorityPolicy.h"
#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"
#include "DispatchAuthority/Authority/ComputerUseCompletedGoalFence.h"
#include "DispatchAuthority/Authority/ConsumedTerminalRetryPolicy.h"
#include "DispatchAuthority/Authority/DirectAppDeliveryAuthorityPolicy.h"
#include "DispatchAuthority/Authority/NamedTerminalStatusAuthorityPolicy.h"
#include "DispatchAuthority/Authority/SemanticAppPlannerLifetimePolicy.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"

using namespace qm;

TEST(ToolDispatchAuthorityPolicy, FinalAuthorityForExecution) {
    using ToolDispatchAuthorityPolicy::finalAuthorityForExecution;
    const QString refreshed = QStringLiteral("refreshed words");
    for (const char* tool :
         {"send_prompt", "append_terminal_prompt", "submit_terminal_prompt", "retry_terminal_delivery"}) {
        SCOPED_TRACE(tool);
        const QString name = QString::fromLatin1(tool);
        EXPECT_EQ(finalAuthorityForExecution(toolName(name), QStringLiteral("  "), true, refreshed), std::nullopt);
        EXPECT_EQ(finalAuthorityForExecution(toolName(name), QStringLiteral("  run it"), true, refreshed),
                  QStringLiteral("  run it"));
        EXPECT_EQ(finalAuthorityForExecution(toolName(name), QStringLiteral("run it"), false, refreshed), std::nullopt);
    }
    EXPECT_EQ(finalAuthorityForExecution(ToolName::openApp, QStringLiteral("open notes"), true, std::nullopt),
              std::nullopt);
    EXPECT_EQ(finalAuthorityForExecution(ToolName::openApp, QString(), false, refreshed), refreshed);
}

TEST(ToolDispatchAuthorityPolicy, NonTerminalEffectTools) {
    using ToolDispatchAuthorityPolicy::isNonTerminalEffectTool;
    const QStringList yes{
        "play_media",         "play_on_spotify",    "media_control", "open_browser",       "browser_fill",
        "browser_click_text", "browser_navigate",   "browser_media", "click_browser_link", "scroll_browser",
        "read_browser_page",  "deliver_app_prompt", "type_text",     "press_keys",         "system_control",
        "system_tool",        "set_volume",         "open_url",      "open_app",           "manage_window",
    };
    for (const QString& name : yes) EXPECT_TRUE(isNonTerminalEffectTool(name)) << name.toStdString();
    for (const char* name : {"send_prompt", "Open_app", "OPEN_APP", "create_terminal", ""})
        EXPECT_FALSE(isNonTerminalEffectTool(QString::fromLatin1(name))) << name;
}

TEST(ToolDispatchAuthorityPolicy, OnlyPromptReadAndCanvasCallsOfTheTurnAwaitTheLocalPrompt) {
    using ToolDispatchAuthorityPolicy::shouldAwaitDirectTerminalPlanBeforeProvider;
    for (const char* name : {"send_prompt", "append_terminal_prompt", "submit_terminal_prompt",
                             "retry_terminal_delivery", "read_terminal", "canvas_state"}) {
        EXPECT_TRUE(shouldAwaitDirectTerminalPlanBeforeProvider(QString::fromLatin1(name), 7, 7, true)) << name;
        EXPECT_FALSE(shouldAwaitDirectTerminalPlanBeforeProvider(QString::fromLatin1(name), 6, 7, true)) << name;
        EXPECT_FALSE(shouldAwaitDirectTerminalPlanBeforeProvider(QString::fromLatin1(name), std::nullopt, 7, true))
            << name;
        EXPECT_FALSE(shouldAwaitDirectTerminalPlanBeforeProvider(QString::fromLatin1(name), 7, 7, false)) << name;
    }
    for (const char* name : {"create_terminal", "terminal_tool", "Send_prompt", "handoff_terminal_output", ""})
        EXPECT_FALSE(shouldAwaitDirectTerminalPlanBeforeProvider(QString::fromLatin1(name), 7, 7, true)) << name;
}

TEST(ToolDispatchAuthorityPolicy, CompletedTerminalReplayPartition) {
    using ToolDispatchAuthorityPolicy::completedTerminalReplayPartition;
    EXPECT_EQ(completedTerminalReplayPartition({}), ToolDispatchAuthorityPolicy::CompletedTerminalReplayPartition{});
    const auto partition = completedTerminalReplayPartition({true, false, true});
    EXPECT_EQ(partition.completedIndices, (QList<qsizetype>{0, 2}));
    EXPECT_EQ(partition.freshIndices, QList<qsizetype>{1});
}

TEST(DirectAppDeliveryAuthorityPolicy, EveryFactMustBeClean) {
    using Policy = DirectAppDeliveryAuthorityPolicy::Facts;
    const Policy clean{.taskIsCancelled = false,
                       .isActive = true,
                       .privacyPurgeInProgress = false,
                       .generationMatches = true,
                       .epochMatches = true,
                       .authorityWasFinal = true,
                       .containedUntrustedContentAtCapture = false,
                       .containsUntrustedContentNow = false,
                       .echoSuspectAtCapture = false,
                       .providerTranscriptBecameEchoSuspectAfterCapture = false,
                       .externalMediaQuarantinedAtCapture = false,
                       .externalMediaQuarantinedNow = false,
                       .appIdentityIsCurrent = true,
                       .untrustedContentIsOnlyTargetObservation = false};
    EXPECT_TRUE(DirectAppDeliveryAuthorityPolicy::authorizes(clean));

    // Each single flip refuses; the echo flagged after capture included.
    bool Policy::*const flips[] = {
        &Policy::taskIsCancelled,
        &Policy::isActive,
        &Policy::privacyPurgeInProgress,
        &Policy::generationMatches,
        &Policy::epochMatches,
        &Policy::authorityWasFinal,
        &Policy::containedUntrustedContentAtCapture,
        &Policy::containsUntrustedContentNow,
        &Policy::echoSuspectAtCapture,
        &Policy::providerTranscriptBecameEchoSuspectAfterCapture,
        &Policy::externalMediaQuarantinedAtCapture,
        &Policy::externalMediaQuarantinedNow,
        &Policy::appIdentityIsCurrent,
    };
    for (std::size_t i = 0; i < std::size(flips); ++i) {
        Policy facts = clean;
        facts.*flips[i] = !(facts.*flips[i]);
        EXPECT_FALSE(DirectAppDeliveryAuthorityPolicy::authorizes(facts)) << "flag " << i;
    }

    Policy observingTarget = clean;
    observingTarget.containsUntrustedContentNow = true;
    observingTarget.untrustedContentIsOnlyTargetObservation = true;
    EXPECT_TRUE(DirectAppDeliveryAuthorityPolicy::authorizes(observingTarget));
    observingTarget.containedUntrustedContentAtCapture = true;
    EXPECT_FALSE(DirectAppDeliveryAuthorityPolicy::authorizes(observingTarget));

    // A default Facts is the refusing one.
    EXPECT_FALSE(DirectAppDeliveryAuthorityPolicy::authorizes(Policy{}));
}

TEST(TerminalStatusAuthorityPolicy, ModeAndConfidence) {
    struct Row {
        const char* confidence;
        bool authorizes;
    };
    const Row rows[] = {{"high", true},  {"medium", true},  {"low", false},
                        {"High", false}, {"Medium", false}, {"", false}};
    for (const Row& row : rows) {
        const QString confidence = QString::fromLatin1(row.confidence);
        EXPECT_EQ(NamedTerminalStatusAuthorityPolicy::authorizes({QStringLiteral("status_query"), confidence}, true,
                                                                 false, false, false),
                  row.authorizes)
            << row.confidence;
        EXPECT_EQ(AggregateTerminalStatusAuthorityPolicy::authorizes(
                      {QStringLiteral("aggregate_status_query"), confidence}, true, false, false, false),
                  row.authorizes)
            << row.confidence;
    }
    const NamedTerminalStatusSemanticProposal named{QStringLiteral("status_query"), QStringLiteral("high")};
    EXPECT_FALSE(NamedTerminalStatusAuthorityPolicy::authorizes(named, false, false, false, false));
    EXPECT_FALSE(NamedTerminalStatusAuthorityPolicy::authorizes(named, true, true, false, false));
    EXPECT_FALSE(NamedTerminalStatusAuthorityPolicy::authorizes(named, true, false, true, false));
    EXPECT_FALSE(NamedTerminalStatusAuthorityPolicy::authorizes(named, true, false, false, true));
    EXPECT_FALSE(NamedTerminalStatusAuthorityPolicy::authorizes(
        {QStringLiteral("aggregate_status_query"), QStringLiteral("high")}, true, false, false, false));
    EXPECT_FALSE(AggregateTerminalStatusAuthorityPolicy::authorizes(
        {QStringLiteral("status_query"), QStringLiteral("high")}, true, false, false, false));
}

TEST(BrowserLinkSelectionAuthorityPolicy, RawValuesRoundTrip) {
    EXPECT_EQ(browserLinkSelectionSemanticMode(QStringLiteral("open_numbered_link")),
              BrowserLinkSelectionSemanticMode::openNumberedLink);
    EXPECT_EQ(browserLinkSelectionSemanticMode(QStringLiteral("none")), BrowserLinkSelectionSemanticMode::none);
    EXPECT_EQ(browserLinkSelectionSemanticMode(QStringLiteral("None")), std::nullopt);
    EXPECT_EQ(browserLinkSelectionScope(QStringLiteral("search_result")), BrowserLinkSelectionScope::searchResult);
    EXPECT_EQ(browserLinkSelectionScope(QStringLiteral("page_link")), BrowserLinkSelectionScope::pageLink);
    EXPECT_EQ(browserLinkSelectionScope(QStringLiteral("link")), std::nullopt);
    EXPECT_EQ(rawValue(BrowserLinkSelectionScope::searchResult), QStringLiteral("search_result"));
    EXPECT_EQ(rawValue(BrowserLinkSelectionSemanticMode::openNumberedLink), QStringLiteral("open_numbered_link"));
}

TEST(BrowserLinkSelectionAuthorityPolicy, NumberAndAuthority) {
    using namespace BrowserLinkSelectionAuthorityPolicy;
    const BrowserLinkSelectionSemanticProposal third{BrowserLinkSelectionSemanticMode::openNumberedLink, 3,
                                                     BrowserLinkSelectionScope::searchResult, QStringLiteral("high")};
    EXPECT_EQ(proposedNumber(third, toolName(QStringLiteral("click_browser_link")), 7), 3);
    EXPECT_EQ(proposedNumber(third, toolName(QStringLiteral("browser_click_text")), std::nullopt), 3);
    EXPECT_EQ(proposedNumber(std::nullopt, toolName(QStringLiteral("click_browser_link")), 7), 7);
    EXPECT_EQ(proposedNumber(third, toolName(QStringLiteral("browser_navigate")), 7), std::nullopt);

    EXPECT_TRUE(authorizes(third, 3, true, false, false));
    EXPECT_FALSE(authorizes(third, std::nullopt, true, false, false));
    EXPECT_FALSE(authorizes(third, 4, true, false, false));
    EXPECT_FALSE(authorizes(third, 3, false, false, false));
    EXPECT_FALSE(authorizes(third, 3, true, true, false));
    EXPECT_FALSE(authorizes(third, 3, true, false, true));
    EXPECT_FALSE(authorizes(std::nullopt, 3, true, false, false));
    for (qint64 number : {0, 41}) {
        auto proposal = third;
        proposal.number = number;
        EXPECT_FALSE(authorizes(proposal, number, true, false, false)) << number;
    }
    auto forty = third;
    forty.number = 40;
    EXPECT_TRUE(authorizes(forty, 40, true, false, false));
    auto medium = third;
    medium.confidence = QStringLiteral("medium");
    EXPECT_FALSE(authorizes(medium, 3, true, false, false));
    auto noMode = third;
    noMode.mode = BrowserLinkSelectionSemanticMode::none;
    EXPECT_FALSE(authorizes(noMode, 3, true, false, false));
}

TEST(ConsumedTerminalRetryPolicy, BlocksOnlyTheNextEpochUntilExpiry) {
    const QUuid terminal = QUuid::fromString(QStringLiteral("{6f1c2b9e-1111-4a3b-9c1d-0123456789ab}"));
    const Nanoseconds expiry = std::chrono::seconds(1'800);
    const ConsumedTerminalRetryTombstone tombstone{QStringLiteral("conv"), 2, 7, terminal, expiry};
    const QList<ConsumedTerminalRetryTombstone> list{tombstone};
    const QString conv = QStringLiteral("conv");
    using ConsumedTerminalRetryPolicy::blocksConversationReplay;

    EXPECT_TRUE(blocksConversationReplay(list, conv, 2, 8, terminal, expiry));
    EXPECT_TRUE(blocksConversationReplay(list, conv, 2, 8, terminal, expiry - std::chrono::seconds(60)));
    EXPECT_FALSE(blocksConversationReplay(list, conv, 2, 8, terminal, expiry + Nanoseconds(1)));
    EXPECT_FALSE(blocksConversationReplay(list, conv, 2, 9, terminal, expiry));
    EXPECT_FALSE(blocksConversationReplay(list, conv, 2, 7, terminal, expiry));
    EXPECT_FALSE(blocksConversationReplay(list, QStringLiteral("other"), 2, 8, terminal, expiry));
    EXPECT_FALSE(blocksConversationReplay(list, conv, 3, 8, terminal, expiry));
    EXPECT_FALSE(blocksConversationReplay(list, conv, 2, 8, QUuid::createUuid(), expiry));
    EXPECT_FALSE(blocksConversationReplay({}, conv, 2, 8, terminal, expiry));

    // The top epoch has no successor; it must not wrap to match epoch 0.
    ConsumedTerminalRetryTombstone top = tombstone;
    top.consumedEpoch = std::numeric_limits<quint64>::max();
    EXPECT_FALSE(blocksConversationReplay({top}, conv, 2, 0, terminal, expiry));
    // A later tombstone in the list can still match.
    EXPECT_TRUE(blocksConversationReplay({top, tombstone}, conv, 2, 8, terminal, expiry));
}

TEST(ComputerUseCompletedGoalFence, ReplayResultAndMatch) {
    const QJsonObject result = ComputerUseCompletedGoalFence::replayResult();
    EXPECT_EQ(result.size(), 9);
    // The call itself did not run: never a success of its own.
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("cancelled"));
    EXPECT_EQ(result.value(QStringLiteral("verified")), QJsonValue(true));
    EXPECT_EQ(result.value(QStringLiteral("effect_committed")), QJsonValue(false));
    EXPECT_EQ(result.value(QStringLiteral("requested_outcome_verified")), QJsonValue(true));
    EXPECT_EQ(result.value(QStringLiteral("computer_use_complete")), QJsonValue(true));
    EXPECT_EQ(result.value(QStringLiteral("deduplicated")), QJsonValue(true));
    EXPECT_EQ(result.value(QStringLiteral("_local_receipt_tool")).toString(), QStringLiteral("finish_computer_use"));
    EXPECT_EQ(result.value(QStringLiteral("failure_code")).toString(),
              QStringLiteral("computer_control_goal_already_complete"));
    EXPECT_EQ(result.value(QStringLiteral("note")).toString(),
              QStringLiteral("The original whole goal was already independently verified. No further control was "
                             "executed. Give the user the final result; wait for new user input before another "
                             "action."));

    EXPECT_FALSE(ComputerUseCompletedGoalFence{}.matches(0, 0));
    const ComputerUseCompletedGoalFence fence{5, 2};
    EXPECT_TRUE(fence.matches(5, 2));
    EXPECT_FALSE(fence.matches(5, 3));
    EXPECT_FALSE(fence.matches(6, 2));
}

TEST(SemanticAppPlannerLifetimePolicy, BatchKeepsPlanner) {
    using SemanticAppPlannerLifetimePolicy::batchKeepsAppPlanner;
    EXPECT_FALSE(batchKeepsAppPlanner({}));
    EXPECT_FALSE(batchKeepsAppPlanner({QStringLiteral("send_prompt")}));
    EXPECT_TRUE(batchKeepsAppPlanner({QStringLiteral("send_prompt"), QStringLiteral("press_keys")}));
    for (const char* name : {"open_app", "deliver_app_prompt", "type_text", "press_keys", "list_screen_elements",
                             "click_element", "click_element_sequence", "click_screen_point", "scroll_screen_elements",
                             "finish_computer_use", "computer_driver"})
        EXPECT_TRUE(batchKeepsAppPlanner({QString::fromLatin1(name)})) << name;
    EXPECT_FALSE(batchKeepsAppPlanner({QStringLiteral("Open_App")}));
    // A trusted call of any other tool, unknown names included, ends the turn's local delivery.
    using SemanticAppPlannerLifetimePolicy::shouldCancelAfterTrustedTool;
    EXPECT_FALSE(shouldCancelAfterTrustedTool(ToolName::openApp));
    EXPECT_FALSE(shouldCancelAfterTrustedTool(ToolName::computerDriver));
    for (const char* name : {"send_prompt", "Open_App", "app_tool", ""})
        EXPECT_TRUE(shouldCancelAfterTrustedTool(toolName(QString::fromLatin1(name)))) << name;
}
