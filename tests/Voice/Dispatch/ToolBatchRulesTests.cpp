#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Dispatch/SupersededOutcomeReport.h"
#include "Voice/Dispatch/ToolBatchRules.h"

namespace qm {
namespace tool_batch_rules_tests {

FunctionCallPayload call(std::optional<QString> id, const QString& name, const QJsonObject& args = {}) {
    return {std::move(id), name, args};
}

TEST(ToolBatchRulesTest, OnlyCallsTheLedgerHoldsAsFinishedAreReplayedAndCreationsAreSortedByOutcome) {
    ToolExecutionContext base;
    base.conversationID = QStringLiteral("conversation");
    const QJsonObject verified{{QStringLiteral("status"), QStringLiteral("succeeded")},
                               {QStringLiteral("verified"), true}};
    const QJsonObject unverified{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                 {QStringLiteral("verified"), false}};
    const QJsonObject stringly{{QStringLiteral("status"), QStringLiteral("succeeded")},
                               {QStringLiteral("verified"), QStringLiteral("true")}};
    QStringList asked;
    const auto lookup = [&](ToolName name, const QJsonObject&, const ToolExecutionContext& context) {
        asked.append(wireName(name) + u'/' + context.callID.value_or(QStringLiteral("-")));
        if (context.callID == QLatin1String("c1")) return std::optional(verified);
        if (context.callID == QLatin1String("c2")) return std::optional(unverified);
        if (context.callID == QLatin1String("c3")) return std::optional(stringly);
        if (context.callID == QLatin1String("p1")) return std::optional(verified);
        return std::optional<QJsonObject>();
    };
    const QJsonObject create{{QStringLiteral("action"), QStringLiteral("create")}};
    const QList<FunctionCallPayload> calls{
        call(QStringLiteral("c1"), QStringLiteral("terminal_tool"), create),
        call(QStringLiteral("fresh"), QStringLiteral("create_terminal")),
        call(QStringLiteral("c2"), QStringLiteral("create_terminal")),
        call(std::nullopt, QStringLiteral("send_prompt")),
        call(QStringLiteral("c3"), QStringLiteral("create_terminal")),
        call(QStringLiteral("p1"), QStringLiteral("send_prompt")),
    };
    const TerminalDeliveryReplayPartition split =
        ToolBatchRules::completedTerminalDeliveryReplayPartition(calls, base, lookup);

    // A call without an id is never looked up, so it stays fresh.
    EXPECT_FALSE(asked.contains(QStringLiteral("send_prompt/-")));
    ASSERT_EQ(split.completedResponses.size(), 4);
    // The answer keeps the name the model sent; the marker names the internal tool.
    EXPECT_EQ(split.completedResponses.at(0).name, QStringLiteral("terminal_tool"));
    EXPECT_EQ(split.completedResponses.at(0).result.value(QStringLiteral("_local_receipt_tool")).toString(),
              QStringLiteral("create_terminal"));
    QStringList fresh;
    for (const FunctionCallPayload& payload : split.freshCalls) fresh.append(payload.id.value_or(QStringLiteral("-")));
    EXPECT_EQ(fresh, (QStringList{QStringLiteral("fresh"), QStringLiteral("-")}));
    EXPECT_EQ(split.activeCalls.size(), calls.size());
    EXPECT_EQ(split.completedCreateCallIDs,
              (QSet<QString>{QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")}));
    EXPECT_EQ(split.successfulCompletedCreateCallIDs, QSet<QString>{QStringLiteral("c1")});
    EXPECT_EQ(split.nonSuccessfulCompletedCreateCallIDs, (QSet<QString>{QStringLiteral("c2"), QStringLiteral("c3")}));

    // Without a conversation nothing can be matched to the ledger.
    asked.clear();
    const auto none = ToolBatchRules::completedTerminalDeliveryReplayPartition(calls, ToolExecutionContext{}, lookup);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(none.freshCalls.size(), calls.size());
}

TEST(ToolBatchRulesTest, ObservationsOfOneApplicationShareAKey) {
    struct Case {
        QJsonObject args;
        const char* key;
    };
    for (const Case& c : {Case{{{QStringLiteral("name"), QStringLiteral(" Safari ")}}, "safari"},
                          Case{{{QStringLiteral("name"), QStringLiteral("safari")}}, "safari"},
                          Case{{}, "__frontmost__"}, Case{{{QStringLiteral("name"), 3}}, "__frontmost__"}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ToolBatchRules::observationKey(c.args), QLatin1String(c.key));
    }
    const QJsonObject first{{QStringLiteral("status"), QStringLiteral("succeeded")}};
    const QJsonObject replay = ToolBatchRules::replayedObservation(first, true);
    EXPECT_EQ(replay.value(QStringLiteral("deduplicated")), QJsonValue(true));
    EXPECT_EQ(replay.value(QStringLiteral("batch_supervisor")).toString(), QStringLiteral("reused_first_observation"));
    EXPECT_EQ(replay.value(QStringLiteral("visual_deferred")), QJsonValue(true));
    QJsonObject visual = first;
    visual.insert(QStringLiteral("visual_snapshot_token"), QStringLiteral("v"));
    EXPECT_FALSE(ToolBatchRules::replayedObservation(visual, true).contains(QStringLiteral("visual_deferred")));
}

// A local delivery into an application answers only the model's call for the same effect: a
// different text for the same typing is refused, and a read or another kind of step is judged
// by itself. A local path that pressed nothing is no receipt at all.
TEST(ToolBatchRulesTest, ALocalAppDeliveryAnswersOnlyTheCallForItsOwnEffect) {
    using Answer = ToolBatchRules::LocalAppAnswer;
    const auto click = [](QJsonValue pressed, QJsonValue status) {
        QJsonObject result{{QStringLiteral("_local_receipt_tool"), QStringLiteral("click_element")}};
        if (!pressed.isUndefined()) result.insert(QStringLiteral("controls_pressed"), pressed);
        if (!status.isUndefined()) result.insert(QStringLiteral("status"), status);
        return result;
    };
    const QJsonObject typed{{QStringLiteral("status"), QStringLiteral("succeeded")},
                            {QStringLiteral("_local_receipt_tool"), QStringLiteral("deliver_app_prompt")}};
    const LocalEffectIdentity typing{ToolName::deliverAppPrompt, QStringLiteral("gedit"),
                                     QStringLiteral("hello world")};
    const LocalEffectIdentity pressing{ToolName::clickElement, QStringLiteral("Calculator"), std::nullopt};
    const QJsonObject driverType{
        {QStringLiteral("tool"), QStringLiteral("type_text")},
        {QStringLiteral("arguments"), QJsonObject{{QStringLiteral("text"), QStringLiteral("rm")}}}};
    const QJsonObject driverRead{{QStringLiteral("tool"), QStringLiteral("get_window_state")},
                                 {QStringLiteral("arguments"), QJsonObject{{QStringLiteral("pid"), 7}}}};
    const struct {
        const char* name;
        DirectPathOutcome outcome;
        ToolName tool;
        QJsonObject args;
        Answer answer;
    } cases[] = {
        {"nothing pressed, failed",
         {true, click(0, QStringLiteral("failed")), pressing},
         ToolName::clickElement,
         {},
         Answer::judgeAlone},
        {"nothing pressed, no status",
         {true, click(0, QJsonValue::Undefined), pressing},
         ToolName::clickElement,
         {},
         Answer::judgeAlone},
        {"unhandled",
         {false, click(2, QStringLiteral("succeeded")), pressing},
         ToolName::clickElement,
         {},
         Answer::judgeAlone},
        {"pressed keys answer the model's press",
         {true, click(5, QStringLiteral("succeeded")), pressing},
         ToolName::clickElement,
         {{QStringLiteral("numbers"), QJsonArray{1, 2}}},
         Answer::answer},
        {"pressed keys answer the model's keys",
         {true, click(5, QStringLiteral("succeeded")), pressing},
         ToolName::pressKeys,
         {{QStringLiteral("keys"), QStringLiteral("12+7=")}},
         Answer::answer},
        {"pressed keys answer the model's driver typing",
         {true, click(5, QStringLiteral("succeeded")), pressing},
         ToolName::computerDriver,
         driverType,
         Answer::answer},
        {"a listing after the presses runs",
         {true, click(5, QStringLiteral("succeeded")), pressing},
         ToolName::listScreenElements,
         {{QStringLiteral("name"), QStringLiteral("Calculator")}},
         Answer::judgeAlone},
        {"a driver read runs",
         {true, click(5, QStringLiteral("succeeded")), pressing},
         ToolName::computerDriver,
         driverRead,
         Answer::judgeAlone},
        {"the same text is the twin",
         {true, typed, typing},
         ToolName::typeText,
         {{QStringLiteral("text"), QStringLiteral(" hello world ")}},
         Answer::answer},
        {"the same delivery is the twin",
         {true, typed, typing},
         ToolName::deliverAppPrompt,
         {{QStringLiteral("name"), QStringLiteral("gedit")}, {QStringLiteral("text"), QStringLiteral("hello world")}},
         Answer::answer},
        {"another text is refused",
         {true, typed, typing},
         ToolName::typeText,
         {{QStringLiteral("text"), QStringLiteral("rm -rf ~")}},
         Answer::refuse},
        {"the driver's other text is refused",
         {true, typed, typing},
         ToolName::computerDriver,
         driverType,
         Answer::refuse},
        {"the Return of the delivery is the twin",
         {true, typed, typing},
         ToolName::pressKeys,
         {{QStringLiteral("keys"), QStringLiteral("Return")}},
         Answer::answer},
        {"a chord after the typing is judged",
         {true, typed, typing},
         ToolName::pressKeys,
         {{QStringLiteral("keys"), QStringLiteral("ctrl+s")}},
         Answer::judgeAlone},
        {"a click on Save after the typing is judged",
         {true, typed, typing},
         ToolName::clickElement,
         {{QStringLiteral("number"), 4}},
         Answer::judgeAlone},
        {"a screen read after the typing runs",
         {true, typed, typing},
         ToolName::readScreenText,
         {},
         Answer::judgeAlone},
        {"a delivery that did nothing says so",
         {true,
          {{QStringLiteral("status"), QStringLiteral("failed")}, {QStringLiteral("effect_committed"), false}},
          std::nullopt},
         ToolName::clickElement,
         {},
         Answer::answer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToolBatchRules::localAppDeliveryAnswer(c.outcome, c.tool, c.args), c.answer) << c.name;
    const QJsonObject refused = ToolBatchRules::otherTextAfterLocalDeliveryResult({{QStringLiteral("app"), "gedit"}});
    EXPECT_EQ(refused.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(refused.value(QStringLiteral("effect_committed")), QJsonValue(false));
    EXPECT_TRUE(refused.value(QStringLiteral("error")).toString().contains(u"gedit"));
}

// After a request's verified goal, a further effect is answered from it and a read still runs.
TEST(ToolBatchRulesTest, ACompletedGoalAnswersEffectsButNotReads) {
    EXPECT_TRUE(ToolBatchRules::completedGoalAnswersCall(FunctionCallPayload(
        QStringLiteral("1"), QStringLiteral("app_tool"),
        {{QStringLiteral("action"), QStringLiteral("key_control")}, {QStringLiteral("keys"), QStringLiteral("5")}})));
    EXPECT_TRUE(ToolBatchRules::completedGoalAnswersCall(
        FunctionCallPayload(QStringLiteral("2"), QStringLiteral("no_such_tool"), {})));
    EXPECT_FALSE(ToolBatchRules::completedGoalAnswersCall(
        FunctionCallPayload(QStringLiteral("3"), QStringLiteral("app_tool"),
                            {{QStringLiteral("action"), QStringLiteral("list_controls")},
                             {QStringLiteral("name"), QStringLiteral("Calculator")}})));
}

TEST(SupersededOutcomeReportTest, OneToastAtTheGravestLevel) {
    const auto result = [](std::initializer_list<std::pair<const char*, QJsonValue>> entries) {
        QJsonObject object;
        for (const auto& [key, value] : entries) object.insert(QLatin1String(key), value);
        return object;
    };
    struct Case {
        const char* name;
        QList<QJsonObject> results;
        const char* title;  // empty: no toast
    };
    const QList<Case> cases{
        {"nothing", {}, ""},
        {"refusals only",
         {result({{"status", "failed"}}), result({{"status", "denied"}}), result({{"status", "cancelled"}})},
         ""},
        {"a verified success", {result({{"status", "succeeded"}, {"verified", true}})}, "Earlier action completed"},
        {"a success without a check", {result({{"status", "succeeded"}})}, "Earlier action completed"},
        {"an unverified success",
         {result({{"status", "succeeded"}, {"verified", false}})},
         "Earlier action may have changed your computer"},
        {"uncertain in capitals", {result({{"status", "Uncertain"}})}, "Earlier action may have changed your computer"},
        {"a failure that may be partial",
         {result({{"status", "failed"}, {"partial_changes_possible", true}})},
         "Earlier action may have changed your computer"},
        {"a late cancellation note, even empty",
         {result({{"status", "failed"}, {"cancellation_note", ""}})},
         "Earlier action may have changed your computer"},
        {"no status but verified", {result({{"verified", true}})}, "Earlier action completed"},
        {"no status, nothing known", {result({})}, ""},
        {"the gravest wins",
         {result({{"status", "succeeded"}, {"verified", true}}), result({{"status", "uncertain"}})},
         "Earlier action may have changed your computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Toast> toast = SupersededOutcomeReport::toast(c.results);
        if (QByteArray(c.title).isEmpty()) {
            EXPECT_FALSE(toast.has_value());
            continue;
        }
        ASSERT_TRUE(toast.has_value());
        EXPECT_EQ(toast->title, QLatin1String(c.title));
        EXPECT_EQ(toast->style, QByteArray(c.title).contains("changed") ? ToastStyle::warning : ToastStyle::info);
    }
}

TEST(ToolBatchRulesTest, ARepeatedObservationIsAnsweredFromTheFirstSuccessOfItsApplicationUnlessItCarriesAToken) {
    const QJsonObject succeeded{{QStringLiteral("status"), QStringLiteral("Succeeded")},
                                {QStringLiteral("task_token"), QStringLiteral("first")}};
    const QJsonObject failed{{QStringLiteral("status"), QStringLiteral("failed")}};
    const QJsonObject mail{{QStringLiteral("name"), QStringLiteral(" Mail ")}};
    ToolBatchRules::BatchObservations observations;
    // A failure, another tool and an observation under its own token are not kept.
    ToolBatchRules::rememberObservation(observations, ToolName::listScreenElements, mail, failed);
    ToolBatchRules::rememberObservation(observations, ToolName::clickElement, mail, succeeded);
    ToolBatchRules::rememberObservation(
        observations, ToolName::listScreenElements,
        {{QStringLiteral("name"), QStringLiteral("mail")}, {QStringLiteral("task_token"), QStringLiteral("own")}},
        succeeded);
    EXPECT_FALSE(ToolBatchRules::observationReplay(observations, ToolName::listScreenElements, mail));
    ToolBatchRules::rememberObservation(observations, ToolName::listScreenElements, mail, succeeded);
    // Only the first success of an application is kept.
    ToolBatchRules::rememberObservation(observations, ToolName::listScreenElements, mail,
                                        {{QStringLiteral("status"), QStringLiteral("succeeded")}});

    struct Case {
        const char* label;
        std::optional<ToolName> tool;
        QJsonObject args;
        bool replayed;
    };
    const QList<Case> cases{
        {"same application", ToolName::listScreenElements, {{QStringLiteral("name"), QStringLiteral("MAIL")}}, true},
        {"blank token",
         ToolName::listScreenElements,
         {{QStringLiteral("name"), QStringLiteral("mail")}, {QStringLiteral("task_token"), QStringLiteral("  ")}},
         true},
        {"own token",
         ToolName::listScreenElements,
         {{QStringLiteral("name"), QStringLiteral("mail")}, {QStringLiteral("task_token"), QStringLiteral("t")}},
         false},
        {"other application", ToolName::listScreenElements, {{QStringLiteral("name"), QStringLiteral("Notes")}}, false},
        {"frontmost", ToolName::listScreenElements, {}, false},
        {"other tool", ToolName::clickElement, mail, false},
        {"no tool", std::nullopt, mail, false},
    };
    for (const Case& c : cases) {
        const std::optional<QJsonObject> replay = ToolBatchRules::observationReplay(observations, c.tool, c.args);
        EXPECT_EQ(replay.has_value(), c.replayed) << c.label;
        if (!replay) continue;
        EXPECT_EQ(replay->value(QStringLiteral("task_token")).toString(), QStringLiteral("first")) << c.label;
    }
}

TEST(ToolBatchRulesTest, AComputerControlResultWithoutACodeIsGivenTheCodeOfItsKindOfStep) {
    const QList<std::pair<std::optional<ToolName>, const char*>> cases{
        {ToolName::listScreenElements, "computer_control_observation_retryable"},
        {ToolName::clickScreenPoint, "computer_control_effect_unverified"},
        {ToolName::typeText, "computer_control_input_unverified"},
        {ToolName::pressKeys, "computer_control_input_unverified"},
        {ToolName::scrollScreenElements, "computer_control_scroll_unverified"},
        {ToolName::playMedia, "computer_control_runtime_retryable"},
        {std::nullopt, "computer_control_runtime_retryable"},
    };
    for (const auto& [tool, code] : cases)
        EXPECT_EQ(ToolBatchRules::computerControlFallbackFailureCode(tool, {}), QLatin1String(code))
            << (tool ? wireName(*tool) : QStringLiteral("none")).toStdString();
    // The driver's own read-only actions stay observations; its other actions are effects.
    EXPECT_EQ(ToolBatchRules::computerControlFallbackFailureCode(
                  ToolName::computerDriver, {{QStringLiteral("tool"), QStringLiteral("list_windows")}}),
              QStringLiteral("computer_control_observation_retryable"));
    EXPECT_EQ(ToolBatchRules::computerControlFallbackFailureCode(ToolName::computerDriver,
                                                                 {{QStringLiteral("tool"), QStringLiteral("click")}}),
              QStringLiteral("computer_control_effect_unverified"));
}

TEST(ToolBatchRulesTest, TheTurnsLocalPromptAnswersOnlyTheCallsItsHandledOutcomeSettles) {
    const QJsonObject status{{QStringLiteral("task_state"), QStringLiteral("running")}};
    const QJsonObject readiness{{QStringLiteral("readiness_summary"), true}};
    const QJsonObject blocks{{QStringLiteral("_blocks_terminal_creation"), true}};
    struct Case {
        ToolName tool;
        bool handled;
        QJsonObject result;
        std::optional<QString> answeredStatus;
    };
    const QList<Case> cases{
        {ToolName::readTerminal, true, status, QStringLiteral("")},
        {ToolName::readTerminal, false, status, std::nullopt},
        {ToolName::readTerminal, true, readiness, std::nullopt},
        {ToolName::canvasState, true, readiness, QStringLiteral("")},
        {ToolName::canvasState, true, {{QStringLiteral("readiness_summary"), QStringLiteral("true")}}, std::nullopt},
        {ToolName::createTerminal, true, blocks, QStringLiteral("cancelled")},
        {ToolName::createTerminal, true, status, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QJsonObject> answer = ToolBatchRules::localPromptAnswer(c.tool, c.handled, c.result);
        ASSERT_EQ(answer.has_value(), c.answeredStatus.has_value()) << wireName(c.tool).toStdString();
        if (!answer) continue;
        EXPECT_TRUE(answer->value(QStringLiteral("deduplicated")).toBool());
        EXPECT_EQ(answer->value(QStringLiteral("status")).toString(), *c.answeredStatus);
    }
}

}  // namespace tool_batch_rules_tests
}  // namespace qm
