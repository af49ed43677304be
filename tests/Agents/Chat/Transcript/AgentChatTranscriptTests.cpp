#include <gtest/gtest.h>

#include <QTimeZone>

#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Chat/Transcript/ChatTranscriptTestSupport.h"

using namespace qm;
using namespace qm::chattest;
using E = AgentChatEvent;
using Kind = AgentChatStatus::Kind;

namespace {

const AgentChatTimestamp t1 = at(1'700'000'000'000'000);
const AgentChatTimestamp t2 = at(1'700'000'001'000'000);
const AgentChatTimestamp t3 = at(1'700'000'002'000'000);

AgentToolCall call(const char* id, AgentToolCallStatus status = AgentToolCallStatus::running) {
    return AgentToolCall{.id = s(id),
                         .kind = AgentToolKind::command,
                         .title = s("ls"),
                         .detail = s("Bash"),
                         .status = status,
                         .output = std::nullopt,
                         .diff = std::nullopt,
                         .locations = {},
                         .startedAt = t1,
                         .finishedAt = std::nullopt};
}

AgentPermissionRequest permission(const char* id) {
    return AgentPermissionRequest{.id = s(id),
                                  .title = s("Bash"),
                                  .detail = {},
                                  .description = {},
                                  .options = {},
                                  .toolCallID = {},
                                  .requestedAt = t1,
                                  .resolution = {},
                                  .resolvedAt = {}};
}

AgentToolCall toolIn(const AgentChatTranscript& transcript, qsizetype message, qsizetype block) {
    return *transcript.messages[message].blocks[block].toolCallValue();
}

const AgentChatBlock::Thinking& thinkingIn(const AgentChatTranscript& transcript, qsizetype message, qsizetype block) {
    return std::get<AgentChatBlock::Thinking>(transcript.messages[message].blocks[block].value);
}

QString textIn(const AgentChatTranscript& transcript, qsizetype message, qsizetype block) {
    return std::get<AgentChatBlock::Text>(transcript.messages[message].blocks[block].value).text;
}

}  // namespace

TEST(AgentChatModel, NewTranscriptsAreEqualUntilOneChanges) {
    AgentChatTranscript a;
    const AgentChatTranscript b;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.status.kind, Kind::starting);
    EXPECT_EQ(a.usage, AgentChatUsage{});
    a.apply(E::Notice{s("hi")}, t1);
    EXPECT_NE(a, b);

    const AgentChatBlock open = AgentChatBlock::thinking(s("b"), s("x"), t1);
    const AgentChatBlock closed = AgentChatBlock::thinking(s("b"), s("x"), t1, t2);
    EXPECT_NE(open, closed);
}

TEST(AgentChatModel, SubagentNames) {
    const struct {
        const char* name;
        std::optional<QString> path;
        const char* id;
        const char* expected;
    } cases[] = {
        {"last piece", s("team/reviewer"), "abc", "reviewer"},
        {"trailing slashes", s("team/reviewer//"), "abc", "reviewer"},
        {"empty path", s(""), "0123456789", "Sub-agent 01234567"},
        {"slashes only", s("///"), "0123456789", "Sub-agent 01234567"},
        {"no path", std::nullopt, "0123456789", "Sub-agent 01234567"},
        {"short id whole", std::nullopt, "abc", "Sub-agent abc"},
        {"characters, not code units", std::nullopt, "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301x",
         "Sub-agent e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"},
    };
    for (const auto& c : cases) {
        const AgentSubagent agent{.id = s(c.id), .path = c.path, .task = {}, .model = {}, .message = {}};
        EXPECT_EQ(agent.name(), s(c.expected)) << c.name;
    }
}

TEST(AgentChatModel, ActivityDetailAndPredicates) {
    EXPECT_EQ(AgentChatActivity::retrying(2, 5, 10, 503).detail(), s("Provider retry 2 of 5 in 10s \u00B7 HTTP 503."));
    EXPECT_EQ(AgentChatActivity::retrying(1, 3, 0, std::nullopt).detail(), s("Provider retry 1 of 3 in 0s."));
    EXPECT_EQ(AgentChatActivity::diagnostic(s("slow disk")).detail(), s("slow disk"));
    EXPECT_EQ(AgentChatActivity::of(AgentChatActivity::Kind::waiting).detail(), std::nullopt);
    EXPECT_FALSE(isAllow(AgentPermissionOptionKind::rejectAlways));
    EXPECT_TRUE(isAllow(AgentPermissionOptionKind::allowAlways));
    EXPECT_FALSE(isActive(AgentSubagentStatus::interrupted));
    EXPECT_TRUE(isActive(AgentSubagentStatus::pending));
}

TEST(AgentChatModel, StringValuesAreTheCaseNames) {
    EXPECT_EQ(rawValue(AgentPlanEntryStatus::inProgress), s("inProgress"));
    EXPECT_EQ(agentPlanEntryStatusFromRawValue(s("in_progress")), std::nullopt);
    EXPECT_EQ(rawValue(AgentPermissionOptionKind::allowAlways), s("allowAlways"));
    EXPECT_EQ(rawValue(AgentToolCallStatus::unverified), s("unverified"));
    EXPECT_EQ(agentToolCallStatusFromRawValue(s("unverified")), AgentToolCallStatus::unverified);
    EXPECT_EQ(agentToolKindFromRawValue(s("Command")), std::nullopt);
    EXPECT_EQ(agentSubagentStatusFromRawValue(s("stopped")), AgentSubagentStatus::stopped);
    EXPECT_EQ(agentPermissionOptionKindFromRawValue(s("rejectOnce")), AgentPermissionOptionKind::rejectOnce);
    EXPECT_EQ(rawValue(AgentChatRole::system), s("system"));
    EXPECT_EQ(agentChatRoleFromRawValue(s("user")), AgentChatRole::user);
}

TEST(AgentChatModel, AttachmentsDecodeOnlyKnownStates) {
    QJsonObject record{{"id", "a"}, {"name", "n"}, {"path", "/p"}, {"state", "queued"}, {"extra", 1}};
    EXPECT_TRUE(AgentChatAttachment::fromJson(record).has_value());
    record["state"] = "lost";
    EXPECT_FALSE(AgentChatAttachment::fromJson(record).has_value());
}

TEST(AgentChatModel, TimeBasedTextsKeepMicroseconds) {
    EXPECT_EQ(agentChatSeconds(at(1'700'000'000'000'000)), s("1700000000.0"));
    EXPECT_EQ(agentChatSeconds(at(1'700'000'000'250'000)), s("1700000000.25"));
    EXPECT_NE(agentChatSeconds(at(1'700'000'000'000'001)), agentChatSeconds(at(1'700'000'000'000'002)));
    EXPECT_EQ(agentChatMilliseconds(at(1'700'000'000'123'999)), s("1700000000123"));
    EXPECT_EQ(agentChatTimestamp(QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, QTimeZone::utc())),
              at(1'700'000'000'123'000));
}

TEST(AgentChatReducer, DeltasCreateAndExtendAStreamingMessage) {
    AgentChatTranscript t;
    t.apply(E::AssistantTextDelta{s("m"), s("b"), s("Hel")}, t1);
    ASSERT_EQ(t.messages.size(), 1);
    EXPECT_EQ(t.messages[0].id, s("m"));
    EXPECT_TRUE(t.messages[0].isStreaming);
    EXPECT_EQ(t.status.kind, Kind::working);
    EXPECT_EQ(t.activity, AgentChatActivity::of(AgentChatActivity::Kind::responding));
    EXPECT_EQ(t.lastProgressAt, t1);
    t.apply(E::AssistantTextDelta{s("m"), s("b"), s("lo")}, t2);
    ASSERT_EQ(t.messages[0].blocks.size(), 1);
    EXPECT_EQ(textIn(t, 0, 0), s("Hello"));
}

TEST(AgentChatReducer, ContinuationAfterAUserMessage) {
    AgentChatTranscript t;
    t.apply(E::AssistantTextDelta{s("m"), s("b1"), s("one")}, t1);
    t.apply(E::UserMessage{s("u"), s("more"), {}}, t1);
    t.apply(E::AssistantTextDelta{s("m"), s("b2"), s("two")}, t2);
    ASSERT_EQ(t.messages.size(), 3);
    EXPECT_EQ(t.messages[2].id, s("m~2"));
    EXPECT_EQ(t.continuedMessageIDs.value(s("m")), s("m~2"));
    t.apply(E::AssistantTextDelta{s("m"), s("b3"), s("three")}, t2);
    EXPECT_EQ(t.messages.size(), 3);
    EXPECT_EQ(t.messages[2].blocks.size(), 2);
    // A block that exists in the old message keeps taking its deltas there.
    t.apply(E::AssistantTextDelta{s("m"), s("b1"), s("+")}, t2);
    EXPECT_EQ(textIn(t, 0, 0), s("one+"));
    t.apply(E::TurnCompleted{s("end_turn")}, t3);
    EXPECT_TRUE(t.continuedMessageIDs.isEmpty());
}

TEST(AgentChatReducer, UserMessages) {
    AgentChatTranscript t;
    t.apply(E::AssistantTextDelta{s("m"), s("b"), s("x")}, t1);
    t.apply(E::UserMessage{s("u1"), s("hi"), {}}, t2);
    EXPECT_FALSE(t.messages[0].isStreaming);
    EXPECT_EQ(t.messages[1].blocks, QList{AgentChatBlock::text(s("u1.text"), s("hi"))});
    // Working without a turn start is no open turn: the prompt starts one.
    EXPECT_EQ(t.turnStartedAt, t2);
    t.apply(E::UserMessage{s("u1b"), s("again"), {}}, t3);
    EXPECT_EQ(t.turnStartedAt, t2);
    t.apply(E::UserMessage{s("u2"), s(""), {}}, t2);
    EXPECT_TRUE(t.messages[3].blocks.isEmpty());

    AgentChatTranscript idle;
    idle.apply(E::UserMessage{s("u"), s("go"), {}}, t1);
    EXPECT_EQ(idle.turnStartedAt, t1);
    EXPECT_EQ(idle.activity, AgentChatActivity::of(AgentChatActivity::Kind::waiting));
    EXPECT_EQ(idle.status.kind, Kind::starting);
}

TEST(AgentChatReducer, WholeTextsReplaceOrSkip) {
    AgentChatTranscript t;
    t.apply(E::AssistantText{s("m"), s("b"), s("")}, t1);
    EXPECT_TRUE(t.messages[0].blocks.isEmpty());
    t.apply(E::AssistantTextDelta{s("m"), s("b"), s("abc")}, t1);
    t.apply(E::AssistantText{s("m"), s("b"), s("")}, t1);
    EXPECT_EQ(textIn(t, 0, 0), s(""));
    t.apply(E::ThinkingText{s("m"), s("b"), s("why")}, t2);
    ASSERT_EQ(t.messages[0].blocks.size(), 2);
    EXPECT_EQ(thinkingIn(t, 0, 1).text, s("why"));
}

TEST(AgentChatReducer, ThinkingReopensAndCloses) {
    AgentChatTranscript t;
    t.apply(E::ThinkingDelta{s("m"), s("th"), s("a")}, t1);
    t.apply(E::ThinkingCompleted{s("m"), s("th")}, t2);
    EXPECT_EQ(thinkingIn(t, 0, 0).finishedAt, t2);
    EXPECT_EQ(t.activity, AgentChatActivity::of(AgentChatActivity::Kind::waiting));
    t.apply(E::ThinkingDelta{s("m"), s("th"), s("b")}, t2);
    EXPECT_EQ(thinkingIn(t, 0, 0).finishedAt, std::nullopt);
    EXPECT_EQ(thinkingIn(t, 0, 0).startedAt, t1);
    EXPECT_EQ(thinkingIn(t, 0, 0).text, s("ab"));
    t.apply(E::AssistantTextDelta{s("m"), s("tx"), s("c")}, t3);
    EXPECT_EQ(thinkingIn(t, 0, 0).finishedAt, t3);
    // Unknown blocks and messages change nothing.
    const AgentChatTranscript before = t;
    t.apply(E::ThinkingCompleted{s("nope"), s("th")}, t3);
    EXPECT_EQ(t.messages, before.messages);
}

TEST(AgentChatReducer, ToolCallsStartReplaceAndUpdate) {
    AgentChatTranscript t;
    t.apply(E::ToolCallStarted{s("m"), call("c1")}, t1);
    EXPECT_EQ(t.status.kind, Kind::working);
    EXPECT_EQ(t.activity, AgentChatActivity::of(AgentChatActivity::Kind::tool));
    t.apply(E::TurnCompleted{s("end_turn")}, t2);

    // Reported again with no streaming message: an empty message is still made.
    AgentToolCall again = call("c1", AgentToolCallStatus::succeeded);
    again.startedAt = t3;
    t.apply(E::ToolCallStarted{std::nullopt, again}, t3);
    ASSERT_EQ(t.messages.size(), 2);
    EXPECT_TRUE(t.messages[1].blocks.isEmpty());
    EXPECT_EQ(toolIn(t, 0, 0).startedAt, t1);
    EXPECT_EQ(toolIn(t, 0, 0).status, AgentToolCallStatus::succeeded);
    EXPECT_EQ(toolIn(t, 0, 0).finishedAt, t3);
    // No open tool call is left: the tool activity settles.
    EXPECT_EQ(t.activity, AgentChatActivity::of(AgentChatActivity::Kind::waiting));
}

TEST(AgentChatReducer, ToolCallUpdates) {
    using S = AgentToolCallStatus;
    const struct {
        const char* name;
        E::ToolCallUpdated update;
        std::optional<AgentChatTimestamp> finishedAt;
        S status;
        std::optional<QString> output;
    } cases[] = {
        {"terminal status stamps now", {.id = s("c"), .status = S::succeeded}, t3, S::succeeded, std::nullopt},
        {"the event's time wins", {.id = s("c"), .status = S::failed, .finishedAt = t2}, t2, S::failed, std::nullopt},
        {"no status ignores the time", {.id = s("c"), .finishedAt = t2}, std::nullopt, S::running, std::nullopt},
        {"open status keeps it absent", {.id = s("c"), .status = S::pending}, std::nullopt, S::pending, std::nullopt},
        {"append to no output",
         {.id = s("c"), .output = s("out"), .appendOutput = true},
         std::nullopt,
         S::running,
         s("out")},
    };
    for (const auto& c : cases) {
        AgentChatTranscript t;
        t.apply(E::ToolCallStarted{s("m"), call("c")}, t1);
        t.apply(c.update, t3);
        EXPECT_EQ(toolIn(t, 0, 0).finishedAt, c.finishedAt) << c.name;
        EXPECT_EQ(toolIn(t, 0, 0).status, c.status) << c.name;
        EXPECT_EQ(toolIn(t, 0, 0).output, c.output) << c.name;
    }

    AgentChatTranscript t;
    t.apply(E::ToolCallStarted{s("m"), call("c")}, t1);
    t.apply(E::ToolCallUpdated{.id = s("c"), .output = s("a")}, t1);
    t.apply(E::ToolCallUpdated{.id = s("c"), .output = s("b"), .appendOutput = true}, t1);
    t.apply(E::ToolCallUpdated{.id = s("c"), .title = s("")}, t1);
    t.apply(E::ToolCallUpdated{.id = s("c"), .diff = s("- a")}, t1);
    EXPECT_EQ(toolIn(t, 0, 0).output, s("ab"));
    EXPECT_EQ(toolIn(t, 0, 0).title, s("ls"));
    EXPECT_EQ(toolIn(t, 0, 0).diff, s("- a"));
    t.apply(E::ToolCallUpdated{.id = s("c"), .output = s("z")}, t1);
    EXPECT_EQ(toolIn(t, 0, 0).output, s("z"));
    const auto messages = t.messages;
    t.apply(E::ToolCallUpdated{.id = s("unknown"), .status = S::failed}, t2);
    EXPECT_EQ(t.messages, messages);
    EXPECT_EQ(t.lastProgressAt, t2);
}

TEST(AgentChatReducer, TurnEndsSettleToolsAndPermissions) {
    const struct {
        const char* name;
        std::optional<QString> stopReason;
        AgentToolCallStatus tool;
        std::optional<QString> resolution;
        Kind status;
        qsizetype questions;
    } cases[] = {
        {"interrupted", s("interrupted"), AgentToolCallStatus::cancelled, s("Stopped"), Kind::idle, 0},
        {"cancelled", s("cancelled"), AgentToolCallStatus::cancelled, s("Stopped"), Kind::idle, 0},
        {"finished", s("end_turn"), AgentToolCallStatus::unverified, std::nullopt, Kind::needsApproval, 1},
        {"no reason", std::nullopt, AgentToolCallStatus::unverified, std::nullopt, Kind::needsApproval, 1},
    };
    for (const auto& c : cases) {
        AgentChatTranscript t;
        t.apply(E::ToolCallStarted{s("m"), call("c")}, t1);
        t.apply(E::PermissionRequested{s("m"), permission("p")}, t1);
        t.apply(E::QuestionRequested{AgentChatQuestionRequest{.id = s("q")}}, t1);
        t.apply(E::TurnCompleted{c.stopReason}, t2);
        EXPECT_EQ(toolIn(t, 0, 0).status, c.tool) << c.name;
        EXPECT_EQ(toolIn(t, 0, 0).finishedAt, t2) << c.name;
        EXPECT_EQ(std::get<AgentPermissionRequest>(t.messages[0].blocks[1].value).resolution, c.resolution) << c.name;
        EXPECT_EQ(t.status.kind, c.status) << c.name;
        EXPECT_EQ(t.pendingQuestions.size(), c.questions) << c.name;
        EXPECT_EQ(t.lastStopReason, c.stopReason) << c.name;
        EXPECT_FALSE(t.activity || t.turnStartedAt || t.lastProgressAt) << c.name;
        EXPECT_FALSE(t.messages[0].isStreaming) << c.name;
    }
}

TEST(AgentChatReducer, FailuresAndExits) {
    AgentChatTranscript failedThenExited;
    failedThenExited.apply(E::ToolCallStarted{s("m"), call("c")}, t1);
    failedThenExited.apply(E::Failure{s("boom")}, t2);
    EXPECT_EQ(failedThenExited.status, AgentChatStatus::failed(s("boom")));
    EXPECT_EQ(toolIn(failedThenExited, 0, 0).status, AgentToolCallStatus::running);
    const AgentChatMessage& note = failedThenExited.messages[1];
    EXPECT_EQ(note.id, s("error-1-1700000001000"));
    EXPECT_EQ(note.role, AgentChatRole::system);
    EXPECT_EQ(note.blocks, QList{AgentChatBlock::text(s("error-1"), s("\u26A0\uFE0E boom"))});
    failedThenExited.apply(E::Exited{1}, t3);
    EXPECT_EQ(failedThenExited.lastError, s("boom"));
    EXPECT_EQ(failedThenExited.status.kind, Kind::exited);
    EXPECT_EQ(toolIn(failedThenExited, 0, 0).status, AgentToolCallStatus::unverified);
    failedThenExited.apply(E::Failure{s("later")}, t3);
    EXPECT_EQ(failedThenExited.status.kind, Kind::exited);

    const struct {
        std::optional<std::int32_t> code;
        std::optional<QString> lastError;
    } exits[] = {{1, s("The agent exited with code 1.")}, {0, std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& c : exits) {
        AgentChatTranscript t;
        t.apply(E::QuestionRequested{AgentChatQuestionRequest{.id = s("q")}}, t1);
        t.apply(E::Exited{c.code}, t1);
        EXPECT_EQ(t.lastError, c.lastError);
        EXPECT_TRUE(t.pendingQuestions.isEmpty());
        EXPECT_EQ(t.status.kind, Kind::exited);
    }

    AgentChatTranscript restarted;
    restarted.apply(E::Exited{2}, t1);
    restarted.apply(E::TurnStarted{}, t2);
    EXPECT_EQ(restarted.status.kind, Kind::working);
    EXPECT_EQ(restarted.lastError, std::nullopt);
    EXPECT_EQ(restarted.turnStartedAt, t2);
}

TEST(AgentChatReducer, QuestionsAndPermissionsHoldApproval) {
    AgentChatTranscript t;
    t.apply(E::TurnStarted{}, t1);
    t.apply(E::QuestionRequested{AgentChatQuestionRequest{.id = s("q"), .title = s("first")}}, t1);
    t.apply(E::QuestionRequested{AgentChatQuestionRequest{.id = s("q"), .title = s("second")}}, t1);
    ASSERT_EQ(t.pendingQuestions.size(), 1);
    EXPECT_EQ(t.pendingQuestions[0].title, s("first"));
    t.apply(E::PermissionRequested{std::nullopt, permission("p")}, t1);
    EXPECT_EQ(t.pendingPermissions().size(), 1);
    t.apply(E::QuestionResolved{s("q")}, t2);
    EXPECT_EQ(t.status.kind, Kind::needsApproval);
    t.apply(E::PermissionResolved{s("p"), s("Allowed")}, t2);
    EXPECT_EQ(t.status.kind, Kind::working);
    EXPECT_TRUE(t.pendingPermissions().isEmpty());
    const auto& request = std::get<AgentPermissionRequest>(t.messages[0].blocks[0].value);
    EXPECT_EQ(request.resolution, s("Allowed"));
    EXPECT_EQ(request.resolvedAt, t2);
    // A tool call starting while approval is open leaves the status alone.
    t.apply(E::PermissionRequested{std::nullopt, permission("p2")}, t2);
    t.apply(E::ToolCallStarted{std::nullopt, call("c")}, t2);
    EXPECT_EQ(t.status.kind, Kind::needsApproval);
}

TEST(AgentChatReducer, PlansRostersUsageAndNotices) {
    AgentChatTranscript t;
    const QList<AgentPlanEntry> plan{{s("1"), s("read"), AgentPlanEntryStatus::done}};
    t.apply(E::PlanUpdated{s("m"), plan}, t1);
    t.apply(E::PlanUpdated{s("m"), {}}, t1);
    ASSERT_EQ(t.messages[0].blocks.size(), 1);
    EXPECT_EQ(t.messages[0].blocks[0], AgentChatBlock::plan(s("m.plan"), {}));

    const AgentChatTranscript beforeEmpty = t;
    t.apply(E::SubagentsUpdated{s("m"), {}}, t1);
    EXPECT_EQ(t, beforeEmpty);

    AgentSubagent worker{.id = s("w"), .path = s("a/w"), .task = s("build"), .status = AgentSubagentStatus::running};
    t.apply(E::SubagentsUpdated{s("m"), {worker}}, t1);
    EXPECT_EQ(t.status.kind, Kind::working);
    AgentSubagent news{.id = s("w"), .task = s(""), .message = s("done"), .status = AgentSubagentStatus::unknown};
    AgentSubagent other{.id = s("o"), .status = AgentSubagentStatus::unknown};
    t.apply(E::SubagentsUpdated{s("elsewhere"), {news, other}}, t2);
    const auto& roster = std::get<AgentChatBlock::Subagents>(t.messages[0].blocks[1].value);
    EXPECT_EQ(roster.id, s("m.subagents"));
    ASSERT_EQ(roster.agents.size(), 2);
    EXPECT_EQ(roster.agents[0].task, s("build"));
    EXPECT_EQ(roster.agents[0].message, s("done"));
    EXPECT_EQ(roster.agents[0].status, AgentSubagentStatus::running);
    EXPECT_EQ(roster.agents[1], other);

    t.apply(E::Usage{AgentChatUsage{.inputTokens = 1000, .costUSD = 0.5}}, t1);
    t.apply(E::Usage{AgentChatUsage{.inputTokens = 1200}}, t1);
    EXPECT_EQ(t.usage.inputTokens, 1200);
    EXPECT_EQ(t.usage.costUSD, 0.5);

    const qsizetype n = t.messages.size();
    t.apply(E::Notice{s("a")}, t1);
    t.apply(E::Notice{s("b")}, t1);
    EXPECT_EQ(t.messages[n].blocks[0].id(), QStringLiteral("notice-%1").arg(n));
    EXPECT_EQ(t.messages[n + 1].blocks[0].id(), QStringLiteral("notice-%1").arg(n + 1));
    EXPECT_EQ(t.messages[n].id, QStringLiteral("notice-%1-1700000000000").arg(n));
}

TEST(AgentChatReducer, SessionModelAndModes) {
    AgentChatTranscript t;
    t.apply(E::SessionStarted{s("S1"), std::nullopt}, t1);
    t.apply(E::SessionStarted{std::nullopt, s("opus")}, t1);
    EXPECT_EQ(t.conversationID, s("S1"));
    // An id no resume could use never replaces the conversation's own.
    for (const QString& unfit : {QString(900 * 1024, u'7'), QStringLiteral("--resume"), QStringLiteral("../x")}) {
        t.apply(E::SessionStarted{unfit, std::nullopt}, t1);
        EXPECT_EQ(t.conversationID, s("S1"));
    }
    EXPECT_EQ(t.model, s("opus"));
    EXPECT_EQ(t.status.kind, Kind::idle);
    t.apply(E::ModelChanged{std::nullopt}, t1);
    EXPECT_EQ(t.model, std::nullopt);
    t.apply(E::PermissionModeChanged{s("plan")}, t1);
    EXPECT_EQ(t.permissionMode, s("plan"));
}
