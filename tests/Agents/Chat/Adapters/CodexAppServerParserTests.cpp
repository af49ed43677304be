#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Agents/Chat/Adapters/CodexAppServerParser.h"
#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Chat/Transcript/ChatTranscriptTestSupport.h"
#include "Terminal/TerminalFixtures.h"

using namespace qm;
using namespace qm::chattest;

namespace qm::codexparsertests {

using E = AgentChatEvent;
using S = AgentToolCallStatus;

namespace {

const AgentChatTimestamp kNow = at(1'700'000'000'000'000);

QJsonObject object(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// The parameters as the JSON-RPC client hands them on: read by simdjson, mapped from its tree.
QList<AgentChatEvent> treeEvents(CodexAppServerParser& parser, const QString& method, const QByteArray& params) {
    const auto tree = AgentChatJsonTree::read(params);
    if (!tree) {
        ADD_FAILURE() << "simdjson did not take " << params.constData();
        return {};
    }
    return parser.events(method, tree->root(), kNow);
}

AgentToolCall call(const char* id, AgentToolKind kind, const QString& title, std::optional<QString> detail, S status) {
    return AgentToolCall{.id = s(id),
                         .kind = kind,
                         .title = title,
                         .detail = std::move(detail),
                         .status = status,
                         .output = std::nullopt,
                         .diff = std::nullopt,
                         .locations = {},
                         .startedAt = kNow,
                         .finishedAt = std::nullopt};
}

E started(const char* turn, AgentToolCall toolCall) { return E::ToolCallStarted{s(turn), std::move(toolCall)}; }

const QList<AgentPermissionOption> kThreeOptions{
    {s("accept"), s("Allow once"), AgentPermissionOptionKind::allowOnce},
    {s("acceptForSession"), s("Allow for session"), AgentPermissionOptionKind::allowAlways},
    {s("decline"), s("Deny"), AgentPermissionOptionKind::rejectOnce}};

}  // namespace

TEST(CodexAppServerParser, ALiveTurnThroughTheReducer) {
    CodexAppServerParser parser;
    AgentChatTranscript transcript;
    const auto apply = [&](const char* method, const char* params) {
        for (const AgentChatEvent& event : parser.events(s(method), object(params), kNow))
            transcript.apply(event, kNow);
    };
    apply("turn/started", R"({"turn":{"id":"T1"}})");
    EXPECT_EQ(parser.currentTurnID, s("T1"));
    apply("item/started", R"({"item":{"id":"r1","type":"reasoning"}})");
    apply("item/reasoning/summaryTextDelta", R"({"itemId":"r1","delta":"Look"})");
    apply("item/completed", R"({"item":{"id":"r1","type":"reasoning","summary":["Look first"]}})");
    apply("item/agentMessage/delta", R"({"itemId":"a1","delta":"Run"})");
    apply("item/agentMessage/delta", R"({"itemId":"a1","delta":"ning tests"})");
    apply("item/started", R"({"item":{"id":"c1","type":"commandExecution","command":"/bin/zsh -lc 'npm test'"}})");

    // The approval carries no command of its own: the started item's title stands in.
    const auto request = parser.permissionRequest(s("item/commandExecution/requestApproval"), s("codex-approval-4"),
                                                  object(R"({"itemId":"c1","reason":"needs network"})"), kNow);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->title, s("Run command"));
    EXPECT_EQ(request->detail, s("npm test"));
    EXPECT_EQ(request->description, s("needs network"));
    EXPECT_EQ(request->toolCallID, s("c1"));
    EXPECT_EQ(request->options, kThreeOptions);

    apply("item/commandExecution/outputDelta", R"({"itemId":"c1","delta":"ok 1\n"})");
    apply("item/completed", R"({"item":{"id":"c1","type":"commandExecution","command":"/bin/zsh -lc 'npm test'",
                                 "status":"completed","exitCode":0,"aggregatedOutput":"ok 1\nok 2\n"}})");
    apply("item/completed", R"({"item":{"id":"a1","type":"agentMessage","text":"Running tests"}})");
    apply("turn/completed", R"({"turn":{"id":"T1","status":"completed"}})");
    EXPECT_EQ(parser.currentTurnID, std::nullopt);

    ASSERT_EQ(transcript.messages.size(), 1);
    const AgentChatMessage& message = transcript.messages[0];
    EXPECT_EQ(message.id, s("T1"));
    ASSERT_EQ(message.blocks.size(), 3);
    const auto& thinking = std::get<AgentChatBlock::Thinking>(message.blocks[0].value);
    EXPECT_EQ(thinking.id, s("r1.reasoning"));
    EXPECT_EQ(thinking.text, s("Look first"));
    EXPECT_TRUE(thinking.finishedAt);
    EXPECT_EQ(message.blocks[1], AgentChatBlock::text(s("a1"), s("Running tests")));
    const auto command = message.blocks[2].toolCallValue();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->title, s("npm test"));
    EXPECT_EQ(command->status, S::succeeded);
    EXPECT_EQ(command->output, s("ok 1\nok 2\n"));
    EXPECT_EQ(transcript.lastStopReason, s("completed"));
}

TEST(CodexAppServerParser, ACompletionKeepsTheOutputStreamedBeforeUnlessItCarriesItsOwn) {
    const struct {
        const char* name;
        const char* started;
        const char* delta;
        const char* completed;
        const char* output;
    } cases[] = {
        {"command without its output", R"({"id":"c1","type":"commandExecution","command":"ls"})",
         "item/commandExecution/outputDelta",
         R"({"id":"c1","type":"commandExecution","command":"ls","status":"completed","exitCode":0})", "a\nb\n"},
        {"command with its output", R"({"id":"c1","type":"commandExecution","command":"ls"})",
         "item/commandExecution/outputDelta",
         R"({"id":"c1","type":"commandExecution","command":"ls","status":"completed","aggregatedOutput":"all"})",
         "all"},
        {"file change", R"({"id":"c1","type":"fileChange","changes":[{"path":"/p/a.txt","diff":"+x"}]})",
         "item/fileChange/outputDelta",
         R"({"id":"c1","type":"fileChange","status":"completed","changes":[{"path":"/p/a.txt","diff":"+x"}]})",
         "a\nb\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CodexAppServerParser parser;
        AgentChatTranscript transcript;
        const auto apply = [&](const char* method, const QJsonObject& params) {
            for (const AgentChatEvent& event : parser.events(s(method), params, kNow)) transcript.apply(event, kNow);
        };
        apply("turn/started", object(R"({"turn":{"id":"T1"}})"));
        apply("item/started", QJsonObject{{"item", object(test.started)}});
        apply(test.delta, object(R"({"itemId":"c1","delta":"a\n"})"));
        apply(test.delta, object(R"({"itemId":"c1","delta":"b\n"})"));
        apply("item/completed", QJsonObject{{"item", object(test.completed)}});
        ASSERT_EQ(transcript.messages.size(), 1);
        ASSERT_EQ(transcript.messages[0].blocks.size(), 1);
        const auto call = transcript.messages[0].blocks[0].toolCallValue();
        ASSERT_TRUE(call);
        EXPECT_EQ(call->status, S::succeeded);
        EXPECT_EQ(call->output, s(test.output));
    }
}

TEST(CodexAppServerParser, Notifications) {
    using A = AgentChatActivity;
    const struct {
        const char* method;
        const char* params;
        QList<AgentChatEvent> expected;
    } cases[] = {
        {"item/agentMessage/delta",
         R"({"itemId":"a","delta":"x"})",
         {E::AssistantTextDelta{s("codex-turn"), s("a"), s("x")}}},
        {"item/agentMessage/delta",
         R"({"itemId":"a","delta":"x","turnId":"T"})",
         {E::AssistantTextDelta{s("T"), s("a"), s("x")}}},
        {"item/agentMessage/delta", R"({"itemId":"a","delta":""})", {}},
        {"item/agentMessage/delta", R"({"delta":"x"})", {}},
        {"item/reasoning/textDelta",
         R"({"itemId":"r","delta":"x"})",
         {E::ThinkingDelta{s("codex-turn"), s("r.reasoning"), s("x")}}},
        {"item/commandExecution/outputDelta",
         R"({"itemId":"c","delta":"out"})",
         {E::ToolCallUpdated{.id = s("c"), .output = s("out"), .appendOutput = true}}},
        {"item/fileChange/outputDelta", R"({"itemId":"f","delta":""})", {}},
        {"turn/plan/updated",
         R"({"plan":[{"step":"a","status":"completed"},{"step":"b","status":"inProgress"},{"status":"pending"},
                     {"step":"d","status":"later"}]})",
         {E::PlanUpdated{std::nullopt,
                         {{s("codex-plan-0"), s("a"), AgentPlanEntryStatus::done},
                          {s("codex-plan-1"), s("b"), AgentPlanEntryStatus::inProgress},
                          {s("codex-plan-2"), s(""), AgentPlanEntryStatus::pending},
                          {s("codex-plan-3"), s("d"), AgentPlanEntryStatus::pending}}}}},
        {"turn/plan/updated", R"({"turnId":"T","plan":[]})", {E::PlanUpdated{s("T"), {}}}},
        {"turn/plan/updated", R"({"plan":[{"step":"a"},"b"]})", {}},
        {"thread/tokenUsage/updated",
         R"({"tokenUsage":{"modelContextWindow":272000,"last":{"totalTokens":"900"},
                           "total":{"inputTokens":5000,"outputTokens":700}}})",
         {E::Usage{
             AgentChatUsage{.contextUsed = 900, .contextSize = 272'000, .inputTokens = 5000, .outputTokens = 700}}}},
        {"thread/tokenUsage/updated", R"({"tokenUsage":{"last":7}})", {E::Usage{}}},
        {"thread/tokenUsage/updated", R"({})", {}},
        {"account/rateLimits/updated",
         R"({"rateLimits":{"primary":{"usedPercent":42,"windowDurationMins":300,"resetsAt":1700000000}}})",
         {E::Usage{
             AgentChatUsage{.rateLimitUtilization = 0.42, .rateLimitWindow = s("5h"), .rateLimitResetsAt = kNow}}}},
        {"account/rateLimits/updated",
         R"({"rateLimits":{"primary":{"usedPercent":100,"windowDurationMins":59}}})",
         {E::Usage{AgentChatUsage{.rateLimitUtilization = 1.0, .rateLimitWindow = s("59m")}}}},
        {"account/rateLimits/updated",
         R"({"rateLimits":{"primary":{"usedPercent":1,"windowDurationMins":60}}})",
         {E::Usage{AgentChatUsage{.rateLimitUtilization = 0.01, .rateLimitWindow = s("1h")}}}},
        {"account/rateLimits/updated",
         R"({"rateLimits":{"primary":{"usedPercent":1,"windowDurationMins":1440}}})",
         {E::Usage{AgentChatUsage{.rateLimitUtilization = 0.01, .rateLimitWindow = s("24h")}}}},
        // A reset time no timestamp can hold is no reset time.
        {"account/rateLimits/updated",
         R"({"rateLimits":{"primary":{"usedPercent":50,"resetsAt":1e300}}})",
         {E::Usage{AgentChatUsage{.rateLimitUtilization = 0.5}}}},
        {"account/rateLimits/updated", R"({"rateLimits":{"primary":{"usedPercent":"inf"}}})", {}},
        {"account/rateLimits/updated", R"({"rateLimits":{}})", {}},
        {"error",
         R"({"error":{"message":"stream lost"},"willRetry":true})",
         {E::Activity{A::of(A::Kind::reconnecting)}, E::Notice{s("Codex is retrying: stream lost")}}},
        {"error",
         R"({"willRetry":true})",
         {E::Activity{A::of(A::Kind::reconnecting)}, E::Notice{s("Codex is retrying: Codex reported an error.")}}},
        {"error", R"({"error":{"message":"quota"},"willRetry":"true"})", {E::Failure{s("quota")}}},
        {"error", R"({"error":"quota"})", {E::Failure{s("Codex reported an error.")}}},
        {"turn/completed", R"({"turn":{"status":"interrupted"}})", {E::TurnCompleted{s("cancelled")}}},
        {"turn/completed",
         R"({"turn":{"status":"failed","error":{"message":"boom"}}})",
         {E::Failure{s("boom")}, E::TurnCompleted{s("failed")}}},
        {"turn/completed", R"({"turn":{"status":"failed"}})", {E::TurnCompleted{s("failed")}}},
        {"turn/completed",
         R"({"turn":{"status":"completed","error":{"message":"ignored"}}})",
         {E::TurnCompleted{s("completed")}}},
        {"turn/completed", R"({})", {E::TurnCompleted{s("completed")}}},
        {"turn/started", R"({})", {E::TurnStarted{}}},
        {"item/started", R"({"item":"x"})", {}},
        {"thread/started", R"({"thread":{"id":"x"}})", {}},
        {"Turn/Started", R"({"turn":{"id":"x"}})", {}},
    };
    for (const auto& c : cases) {
        CodexAppServerParser parser;
        EXPECT_EQ(parser.events(s(c.method), object(c.params), kNow), c.expected) << c.method << " " << c.params;
        CodexAppServerParser throughTree;
        EXPECT_EQ(treeEvents(throughTree, s(c.method), c.params), c.expected) << c.method << " " << c.params;
        EXPECT_EQ(throughTree, parser) << c.method << " " << c.params;
    }
}

TEST(CodexAppServerParser, TurnsAndWindowsAreRemembered) {
    CodexAppServerParser parser;
    const auto usage = [&](const char* params) {
        const auto events = parser.events(s("thread/tokenUsage/updated"), object(params), kNow);
        return events.size() == 1 ? events[0].as<E::Usage>()->usage.contextSize : std::nullopt;
    };
    EXPECT_EQ(usage(R"({"tokenUsage":{}})"), std::nullopt);
    EXPECT_EQ(usage(R"({"tokenUsage":{"modelContextWindow":1000}})"), 1000);
    EXPECT_EQ(usage(R"({"tokenUsage":{"last":{"totalTokens":5}}})"), 1000);

    parser.events(s("turn/started"), object(R"({"turn":{"id":"T2"}})"), kNow);
    EXPECT_EQ(parser.events(s("item/agentMessage/delta"), object(R"({"itemId":"a","delta":"x"})"), kNow),
              (QList<AgentChatEvent>{E::AssistantTextDelta{s("T2"), s("a"), s("x")}}));
    EXPECT_EQ(parser.events(s("turn/plan/updated"), object(R"({"plan":[]})"), kNow),
              (QList<AgentChatEvent>{E::PlanUpdated{s("T2"), {}}}));
    // An error neither ends the turn nor forgets it.
    parser.events(s("error"), object(R"({"error":{"message":"x"}})"), kNow);
    EXPECT_EQ(parser.currentTurnID, s("T2"));
    parser.events(s("turn/completed"), object(R"({"turn":{"status":"completed"}})"), kNow);
    EXPECT_EQ(parser.events(s("item/agentMessage/delta"), object(R"({"itemId":"a","delta":"x"})"), kNow),
              (QList<AgentChatEvent>{E::AssistantTextDelta{s("codex-turn"), s("a"), s("x")}}));

    // A failed turn's completion repeats its final error, which shows once; another
    // turn's same error shows again.
    const auto failTurn = [&] {
        parser.events(s("turn/started"), object(R"({"turn":{"id":"T3"}})"), kNow);
        EXPECT_EQ(parser.events(s("error"), object(R"({"error":{"message":"lost"},"willRetry":false})"), kNow),
                  (QList<AgentChatEvent>{E::Failure{s("lost")}}));
        EXPECT_EQ(parser.events(s("turn/completed"),
                                object(R"({"turn":{"status":"failed","error":{"message":"lost"}}})"), kNow),
                  (QList<AgentChatEvent>{E::TurnCompleted{s("failed")}}));
    };
    failTurn();
    failTurn();
    parser.events(s("turn/started"), object(R"({"turn":{"id":"T4"}})"), kNow);
    parser.events(s("error"), object(R"({"error":{"message":"lost"}})"), kNow);
    EXPECT_EQ(
        parser.events(s("turn/completed"), object(R"({"turn":{"status":"failed","error":{"message":"other"}}})"), kNow),
        (QList<AgentChatEvent>{E::Failure{s("other")}, E::TurnCompleted{s("failed")}}));
}

TEST(CodexAppServerParser, Items) {
    using K = AgentToolKind;
    const auto withOutput = [](AgentToolCall toolCall, std::optional<QString> output) {
        toolCall.output = std::move(output);
        return toolCall;
    };
    AgentToolCall twoFiles = call("f", K::edit, s("b.txt"), s("2 files"), S::succeeded);
    twoFiles.locations = {s("/a/b.txt")};
    twoFiles.diff = s("--- /a/b.txt\n@@ -1 +1 @@");
    AgentToolCall twoPaths = call("f", K::edit, s("x, y"), s("3 files"), S::running);
    twoPaths.locations = {s("x"), s("d/y/")};
    // A path of slashes only is named as it is; doubled slashes name no empty piece.
    AgentToolCall oddPaths = call("f", K::edit, s("/, b, c"), s("3 files"), S::running);
    oddPaths.locations = {s("/"), s("a//b//"), s("c")};
    // Each change's diff under its path, in order; an empty diff still names its path.
    AgentToolCall threeDiffs = call("f", K::edit, s("a.cpp, b.h, c.txt, d"), s("4 files"), S::running);
    threeDiffs.locations = {s("/r/a.cpp"), s("/r/b.h"), s("c.txt"), s("d")};
    threeDiffs.diff = s("--- /r/a.cpp\n@@ -1 +1 @@\n-a\n+\u00e9\n--- c.txt\n\n--- d\n+d");
    const struct {
        const char* item;
        bool completed;
        QList<AgentChatEvent> expected;
    } cases[] = {
        {R"({"id":"u","type":"userMessage","content":[{"type":"text","text":"hi"}]})", true, {}},
        {R"({"id":"a","type":"agentMessage","text":"done"})", false, {}},
        {R"({"id":"a","type":"agentMessage","text":"done"})",
         true,
         {E::AssistantText{s("codex-turn"), s("a"), s("done")}}},
        {R"({"id":"p","type":"plan","text":"1. read"})",
         true,
         {E::AssistantText{s("codex-turn"), s("p"), s("1. read")}}},
        {R"({"id":"a","type":"agentMessage","text":""})", true, {}},
        {R"({"id":"r","type":"reasoning"})",
         false,
         {E::Activity{AgentChatActivity::of(AgentChatActivity::Kind::thinking)}}},
        {R"({"id":"r","type":"reasoning","summary":[],"content":["a","b"]})",
         true,
         {E::ThinkingText{s("codex-turn"), s("r.reasoning"), s("a\nb")},
          E::ThinkingCompleted{s("codex-turn"), s("r.reasoning")}}},
        {R"({"id":"r","type":"reasoning","summary":["s",1],"content":["c"]})",
         true,
         {E::ThinkingText{s("codex-turn"), s("r.reasoning"), s("c")},
          E::ThinkingCompleted{s("codex-turn"), s("r.reasoning")}}},
        {R"({"id":"r","type":"reasoning"})", true, {E::ThinkingCompleted{s("codex-turn"), s("r.reasoning")}}},
        {R"({"id":"c","type":"commandExecution"})",
         false,
         {started("codex-turn", call("c", K::command, s("command"), s("Codex shell"), S::running))}},
        {R"({"id":"c","type":"commandExecution","command":"bash -lc ls","status":"completed","exitCode":2,
             "aggregatedOutput":"no"})",
         true,
         {started("codex-turn", call("c", K::command, s("ls"), s("Codex shell"), S::failed)),
          E::ToolCallUpdated{.id = s("c"), .status = S::failed, .output = s("no")}}},
        {R"({"id":"c","type":"commandExecution","command":"ls","status":"declined"})",
         true,
         {started("codex-turn", call("c", K::command, s("ls"), s("Codex shell"), S::denied)),
          E::ToolCallUpdated{.id = s("c"), .status = S::denied}}},
        {R"({"id":"c","type":"commandExecution","command":"ls","status":"inProgress"})",
         true,
         {started("codex-turn", call("c", K::command, s("ls"), s("Codex shell"), S::running)),
          E::ToolCallUpdated{.id = s("c"), .status = S::running}}},
        {R"({"id":"f","type":"fileChange","status":"completed",
             "changes":[{"path":"/a/b.txt","diff":"@@ -1 +1 @@"},{"kind":"add"}]})",
         true,
         {started("codex-turn", twoFiles)}},
        {R"({"id":"f","type":"fileChange","changes":[{"path":"x"},{"path":"d/y/"},{"diff":"z"}]})",
         false,
         {started("codex-turn", twoPaths)}},
        {R"({"id":"f","type":"fileChange","changes":[{"path":"/"},{"path":"a//b//"},{"path":"c"}]})",
         false,
         {started("codex-turn", oddPaths)}},
        {R"({"id":"f","type":"fileChange","changes":[{"path":"/r/a.cpp","diff":"@@ -1 +1 @@\n-a\n+\u00e9"},
             {"path":"/r/b.h"},{"path":"c.txt","diff":""},{"path":"d","diff":"+d"}]})",
         false,
         {started("codex-turn", threeDiffs)}},
        {R"({"id":"f","type":"fileChange","status":"failed","changes":[{"path":"x"}]})",
         true,
         {started("codex-turn",
                  [&] {
                      AgentToolCall one = call("f", K::edit, s("x"), s("1 file"), S::failed);
                      one.locations = {s("x")};
                      return one;
                  }())}},
        {R"({"id":"f","type":"fileChange"})",
         false,
         {started("codex-turn", call("f", K::edit, s("File changes"), s("0 files"), S::running))}},
        {R"({"id":"m","type":"mcpToolCall","server":"github","tool":"get_pr","arguments":{"n":1},"status":"completed",
             "result":{"content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]}})",
         true,
         {started("codex-turn",
                  withOutput(call("m", K::mcp, s("github \u00B7 get_pr"), s("{\"n\":1}"), S::succeeded), s("a\nb")))}},
        {R"({"id":"m","type":"mcpToolCall","status":"failed","error":{"message":"denied"},
             "result":{"content":[{"type":"text","text":"a"}]}})",
         true,
         {started("codex-turn",
                  withOutput(call("m", K::mcp, s("mcp \u00B7 tool"), std::nullopt, S::failed), s("denied")))}},
        {R"({"id":"w","type":"webSearch","query":"qt json"})",
         false,
         {started("codex-turn", call("w", K::web, s("qt json"), s("Web search"), S::running))}},
        {R"({"id":"w","type":"webSearch"})",
         true,
         {started("codex-turn", call("w", K::web, s("Web search"), s("Web search"), S::succeeded))}},
        {R"({"id":"d","type":"dynamicToolCall","success":false})",
         true,
         {started("codex-turn", call("d", K::other, s("Tool"), std::nullopt, S::failed))}},
        {R"({"id":"d","type":"dynamicToolCall","tool":"lookup","arguments":["x"],"success":0})",
         true,
         {started("codex-turn", call("d", K::other, s("lookup"), s("[\"x\"]"), S::succeeded))}},
        {R"({"id":"i","type":"imageView","path":"/tmp/a.png"})",
         false,
         {started("codex-turn", call("i", K::read, s("/tmp/a.png"), s("Viewed image"), S::succeeded))}},
        {R"({"id":"k","type":"contextCompaction"})", false, {}},
        {R"({"id":"k","type":"contextCompaction"})", true, {E::Notice{s("Codex compacted the conversation context.")}}},
        {R"({"id":"g","type":"collabAgentToolCall","prompt":"review","model":"m1","receiverThreadIds":["t1","t2"],
             "agentsStates":{"t1":{"status":"running","message":"reading"},"t3":{"status":"errored","message":7},
                             "t2":"broken"}})",
         false,
         {E::SubagentsUpdated{
             s("codex-turn"),
             {{s("t1"), std::nullopt, s("review"), s("m1"), s("reading"), AgentSubagentStatus::running},
              {s("t2"), std::nullopt, s("review"), s("m1"), std::nullopt, AgentSubagentStatus::unknown},
              {s("t3"), std::nullopt, s("review"), s("m1"), s("7"), AgentSubagentStatus::failed}}}}},
        {R"({"id":"g","type":"collabAgentToolCall","receiverThreadIds":["t1",2]})", true, {}},
        {R"({"id":"s","type":"subAgentActivity","agentThreadId":"t9","agentPath":"root/reviewer","kind":"interacted"})",
         true,
         {E::SubagentsUpdated{
             s("codex-turn"),
             {{s("t9"), s("root/reviewer"), std::nullopt, std::nullopt, std::nullopt, AgentSubagentStatus::running}}}}},
        {R"({"id":"s","type":"subAgentActivity","kind":"completed"})", true, {}},
        {R"({"id":"x","type":"somethingNew"})", true, {}},
        {R"({"type":"agentMessage","text":"no id"})", true, {}},
        {R"({"id":"a","text":"no type"})", true, {}},
    };
    for (const auto& c : cases) {
        CodexAppServerParser parser;
        QJsonObject params{{"item", object(c.item)}};
        EXPECT_EQ(parser.events(s(c.completed ? "item/completed" : "item/started"), params, kNow), c.expected)
            << c.item;
        CodexAppServerParser throughTree;
        EXPECT_EQ(treeEvents(throughTree, s(c.completed ? "item/completed" : "item/started"),
                             QByteArray("{\"item\":") + c.item + '}'),
                  c.expected)
            << c.item;
        EXPECT_EQ(throughTree, parser) << c.item;
    }
}

TEST(CodexAppServerParser, SubagentStates) {
    const struct {
        const char* state;
        AgentSubagentStatus expected;
    } states[] = {{"pendingInit", AgentSubagentStatus::pending},     {"running", AgentSubagentStatus::running},
                  {"interrupted", AgentSubagentStatus::interrupted}, {"completed", AgentSubagentStatus::completed},
                  {"errored", AgentSubagentStatus::failed},          {"shutdown", AgentSubagentStatus::stopped},
                  {"Running", AgentSubagentStatus::unknown}};
    for (const auto& c : states) {
        CodexAppServerParser parser;
        const QJsonObject item{{"id", "g"},
                               {"type", "collabAgentToolCall"},
                               {"agentsStates", QJsonObject{{"a", QJsonObject{{"status", c.state}}}}}};
        const auto events = parser.events(s("item/started"), {{"item", item}}, kNow);
        ASSERT_EQ(events.size(), 1) << c.state;
        EXPECT_EQ(events[0].as<E::SubagentsUpdated>()->agents[0].status, c.expected) << c.state;
    }
    const struct {
        const char* kind;
        AgentSubagentStatus expected;
    } activities[] = {{"started", AgentSubagentStatus::running},
                      {"interacted", AgentSubagentStatus::running},
                      {"interrupted", AgentSubagentStatus::interrupted},
                      {"completed", AgentSubagentStatus::completed},
                      {"errored", AgentSubagentStatus::unknown}};
    for (const auto& c : activities) {
        CodexAppServerParser parser;
        const QJsonObject item{{"id", "s"}, {"type", "subAgentActivity"}, {"agentThreadId", "a"}, {"kind", c.kind}};
        const auto events = parser.events(s("item/completed"), {{"item", item}}, kNow);
        ASSERT_EQ(events.size(), 1) << c.kind;
        EXPECT_EQ(events[0].as<E::SubagentsUpdated>()->agents[0].status, c.expected) << c.kind;
    }
}

TEST(CodexAppServerParser, CommandOutputIsCutByCharacters) {
    // Each "e" with its combining accent is one character of two code units.
    const QString accented = QStringLiteral("e\u0301").repeated(25'000);
    CodexAppServerParser parser;
    const QJsonObject item{{"id", "c"},
                           {"type", "commandExecution"},
                           {"command", "ls"},
                           {"status", "completed"},
                           {"aggregatedOutput", accented}};
    const auto events = parser.events(s("item/completed"), {{"item", item}}, kNow);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].as<E::ToolCallUpdated>()->output, accented.left(40'000));
}

TEST(CodexAppServerParser, DisplayCommand) {
    const struct {
        const char* command;
        const char* expected;
    } cases[] = {
        {R"(/bin/zsh -lc 'npm test')", "npm test"},
        {R"(/bin/zsh -lc 'echo '\''hi'\''')", "echo 'hi'"},
        {"bash -lc ls", "ls"},
        {"/bin/bash -lc 'a' && 'b'", "a' && 'b"},
        {"/bin/zsh -c 'x'", "x"},
        {"/bin/bash -c ''", ""},
        {"/bin/zsh -lc '", "'"},
        {"zsh -lc ", ""},
        {"zsh -c ls", "zsh -c ls"},
        {"/bin/zsh -lc", "/bin/zsh -lc"},
        {"  bash -lc ls", "  bash -lc ls"},
        {"ls -la", "ls -la"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodexAppServerParser::displayCommand(s(c.command)), s(c.expected)) << c.command;
}

TEST(CodexAppServerParser, PermissionRequests) {
    CodexAppServerParser parser;
    parser.events(s("item/started"),
                  object(R"({"item":{"id":"f1","type":"fileChange","changes":[{"path":"src/a.cpp"}]}})"), kNow);
    const QList<AgentPermissionOption> two{{s("accept"), s("Allow"), AgentPermissionOptionKind::allowOnce},
                                           {s("decline"), s("Deny"), AgentPermissionOptionKind::rejectOnce}};
    const auto request = [](const char* title, std::optional<QString> detail, std::optional<QString> description,
                            QList<AgentPermissionOption> options, std::optional<QString> toolCallID) {
        return AgentPermissionRequest{.id = s("r"),
                                      .title = s(title),
                                      .detail = std::move(detail),
                                      .description = std::move(description),
                                      .options = std::move(options),
                                      .toolCallID = std::move(toolCallID),
                                      .requestedAt = kNow,
                                      .resolution = std::nullopt,
                                      .resolvedAt = std::nullopt};
    };
    const struct {
        const char* method;
        const char* params;
        std::optional<AgentPermissionRequest> expected;
    } cases[] = {
        {"item/commandExecution/requestApproval", R"({"itemId":"c","command":"/bin/zsh -lc 'npm test'"})",
         request("Run command", s("npm test"), std::nullopt, kThreeOptions, s("c"))},
        {"item/commandExecution/requestApproval", R"({"command":["git","status"],"reason":"why"})",
         request("Run command", s("git status"), s("why"), kThreeOptions, std::nullopt)},
        {"item/commandExecution/requestApproval", R"({"itemId":"unknown","command":["git",1]})",
         request("Run command", std::nullopt, std::nullopt, kThreeOptions, s("unknown"))},
        {"item/fileChange/requestApproval", R"({"itemId":"f1","grantRoot":"/repo"})",
         request("Apply file changes", s("a.cpp"), s("Write access under /repo"), kThreeOptions, s("f1"))},
        // The root an allow widens to shows beside a reason, first.
        {"item/fileChange/requestApproval", R"({"itemId":"f2","reason":"refactor","grantRoot":"/"})",
         request("Apply file changes", std::nullopt, s("Write access under /\nrefactor"), kThreeOptions, s("f2"))},
        {"item/fileChange/requestApproval", R"({"itemId":"f2","reason":"refactor"})",
         request("Apply file changes", std::nullopt, s("refactor"), kThreeOptions, s("f2"))},
        {"item/fileChange/requestApproval", R"({"itemId":"f2","reason":"","grantRoot":""})",
         request("Apply file changes", std::nullopt, std::nullopt, kThreeOptions, s("f2"))},
        {"item/permissions/requestApproval",
         R"({"itemId":"p","reason":"net","permissions":{"network":true,"path":"/a"}})",
         request("Grant additional permissions", s("net"), s(R"({"network":true,"path":"\/a"})"), two, s("p"))},
        {"item/permissions/requestApproval",
         R"({"permissions":{"path":"/home/me/project/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","write":"/"}})",
         request("Grant additional permissions", std::nullopt,
                 s(R"({"path":"\/home\/me\/project\/)") + QString(320, u'a') + s(R"(","write":"\/"})"), two,
                 std::nullopt)},
        {"item/permissions/requestApproval", R"({"permissions":"all"})",
         request("Grant additional permissions", std::nullopt, std::nullopt, two, std::nullopt)},
        {"item/tool/requestUserInput", R"({"itemId":"c"})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parser.permissionRequest(s(c.method), s("r"), object(c.params), kNow), c.expected) << c.params;
        // The client hands most requests on as simdjson read them: the same card.
        const auto tree = AgentChatJsonTree::read(QByteArrayView(c.params));
        ASSERT_TRUE(tree) << c.params;
        EXPECT_EQ(parser.permissionRequest(s(c.method), s("r"), tree->root(), kNow), c.expected) << c.params;
    }
}

TEST(CodexAppServerParser, HydrationReplaysTheThread) {
    const QJsonObject thread = object(R"({"turns":[
        {"id":"T1","items":[
            {"id":"u1","type":"userMessage","content":[{"type":"text","text":"run"},{"type":"image","url":"x"},
                                                       {"type":"text","text":"tests"}]},
            {"id":"c1","type":"commandExecution","command":"zsh -lc 'make'","status":"completed","exitCode":0},
            {"id":"a1","type":"agentMessage","text":"Done"}]},
        {"items":[{"id":"u2","type":"userMessage","content":[{"type":"text","text":"again"}]}]},
        {"id":7,"items":[{"id":"a2","type":"agentMessage","text":"ok"}]},
        {"id":true,"items":"none"}]})");
    const QList<AgentChatEvent> events = CodexAppServerParser::hydrationEvents(thread, kNow);
    const QList<AgentChatEvent> expected{
        E::UserMessage{s("u1"), s("run\ntests"), {}},
        started("T1", call("c1", AgentToolKind::command, s("make"), s("Codex shell"), S::succeeded)),
        E::ToolCallUpdated{.id = s("c1"), .status = S::succeeded},
        E::AssistantText{s("T1"), s("a1"), s("Done")},
        E::UserMessage{s("u2"), s("again"), {}},
        E::AssistantText{s("7"), s("a2"), s("ok")},
        E::TurnCompleted{s("hydrated")},
    };
    EXPECT_EQ(events, expected);
    // The turn without an id is named after the events before it.
    const QJsonObject unnamed = object(R"({"turns":[
        {"id":"T","items":[{"id":"a","type":"agentMessage","text":"x"},{"id":"b","type":"agentMessage","text":"y"},
                           {"id":"c","type":"agentMessage","text":"z"},{"id":"d","type":"agentMessage","text":"w"},
                           {"id":"e","type":"agentMessage","text":"v"}]},
        {"items":[{"id":"f","type":"agentMessage","text":"u"}]}]})");
    EXPECT_EQ(CodexAppServerParser::hydrationEvents(unnamed, kNow)[5],
              (E{E::AssistantText{s("codex-turn-5"), s("f"), s("u")}}));
    EXPECT_EQ(CodexAppServerParser::hydrationEvents(object(R"({"turns":[1]})"), kNow),
              (QList<AgentChatEvent>{E::TurnCompleted{s("hydrated")}}));
}

// A resumed thread's history mapped as its pages come, read by simdjson or by Qt's reader:
// the events of the thread with every page's turns, whichever reader and however paged.
TEST(CodexAppServerParser, HistoryPagesHydrateAsTheWholeThreadOnEitherReader) {
    const QStringList lines = test::terminalFixtureLines(s("codex-resumed-session.jsonl"));
    ASSERT_GE(lines.size(), 4);
    const QJsonObject page = QJsonDocument::fromJson(lines[3].toUtf8()).object().value("result").toObject();
    const QJsonArray turns = page.value("data").toArray();
    ASSERT_EQ(turns.size(), 3);
    QJsonObject thread{{"turns", turns}};
    const QList<AgentChatEvent> whole = CodexAppServerParser::hydrationEvents(thread, kNow);
    ASSERT_GT(whole.size(), 20);

    // The same turns in two pages, the first holding one.
    const QByteArray first = QJsonDocument(QJsonObject{{"data", QJsonArray{turns[0]}}}).toJson(QJsonDocument::Compact);
    const QByteArray rest =
        QJsonDocument(QJsonObject{{"data", QJsonArray{turns[1], turns[2]}}, {"nextCursor", QJsonValue::Null}})
            .toJson(QJsonDocument::Compact);
    CodexAppServerParser::Hydration onTree(kNow);
    CodexAppServerParser::Hydration onQt(kNow);
    for (const QByteArray& text : {first, rest}) {
        const auto tree = AgentChatJsonTree::read(QByteArrayView(text));
        ASSERT_TRUE(tree);
        onTree.addPage(tree->root());
        onQt.addPage(QJsonDocument::fromJson(text).object());
    }
    EXPECT_EQ(onTree.events(), whole);
    EXPECT_EQ(onQt.events(), whole);
    // No page, or one with no turns, is a history with nothing before the hydrated end.
    CodexAppServerParser::Hydration empty(kNow);
    empty.addPage(object(R"({"data":[],"nextCursor":null})"));
    EXPECT_EQ(empty.events(), (QList<AgentChatEvent>{E::TurnCompleted{s("hydrated")}}));
}

// What Codex sent while starting and resuming a thread: its configuration warnings (one
// for a missing sandbox helper, one for keys it ignores), a thread warning about the
// model, the same configuration text again as a thread warning, and the deprecation
// notice of a full-history resume, which is for the client and not the user.
TEST(CodexAppServerParser, WarningsAndConfigurationWarningsAreTheCardsNoticesEachShownOnce) {
    const QStringList lines = test::terminalFixtureLines(s("codex-notices.jsonl"));
    ASSERT_FALSE(lines.isEmpty());
    CodexAppServerParser parser;
    QStringList notices;
    for (const QString& line : lines) {
        const QJsonObject frame = QJsonDocument::fromJson(line.toUtf8()).object();
        for (const AgentChatEvent& event :
             parser.events(frame.value("method").toString(), frame.value("params").toObject(), kNow)) {
            const auto* notice = event.as<E::Notice>();
            ASSERT_TRUE(notice);
            notices << notice->text;
        }
    }
    ASSERT_EQ(notices.size(), 3) << notices.join("\n|").toStdString();
    EXPECT_TRUE(notices[0].startsWith("Codex could not find bubblewrap on PATH."));
    EXPECT_TRUE(notices[1].startsWith("Model metadata for `fake-model` not found."));
    EXPECT_TRUE(notices[2].startsWith("Codex is ignoring 2 unrecognized configuration settings."));
    EXPECT_TRUE(notices[2].contains("`bogus_unknown_key` is ignored."));

    // A configuration warning's details follow its summary; a warning without text shows nothing.
    CodexAppServerParser fresh;
    EXPECT_EQ(fresh.events(s("configWarning"), object(R"({"summary":"Bad key","details":"Remove it."})"), kNow),
              (QList<AgentChatEvent>{E::Notice{s("Bad key\nRemove it.")}}));
    EXPECT_EQ(fresh.events(s("warning"), object(R"({"message":"  "})"), kNow), QList<AgentChatEvent>());
}

}  // namespace qm::codexparsertests
