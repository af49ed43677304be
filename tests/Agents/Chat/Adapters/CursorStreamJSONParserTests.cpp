#include <gtest/gtest.h>

#include <QStringList>

#include "Agents/Chat/Adapters/CursorStreamJSONParser.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"

namespace qm::cursorparsertests {
namespace {

using E = AgentChatEvent;

const AgentChatTimestamp kNow{std::chrono::seconds{1'700'000'000} + std::chrono::milliseconds{250}};

QList<AgentChatEvent> live(const QString& line, std::optional<QString> turn = QStringLiteral("cursor-turn-1")) {
    CursorStreamJSONParser parser;
    parser.turnMessageID = std::move(turn);
    return parser.events(line, kNow);
}

AgentToolCall runningShell(const QString& id) {
    return {.id = id,
            .kind = AgentToolKind::command,
            .title = "ls -la",
            .detail = "shellToolCall",
            .status = AgentToolCallStatus::running,
            .output = std::nullopt,
            .diff = std::nullopt,
            .locations = {},
            .startedAt = kNow,
            .finishedAt = std::nullopt};
}

E::ToolCallUpdated finished(AgentToolCallStatus status, std::optional<QString> output) {
    return {.id = "c1",
            .status = status,
            .output = std::move(output),
            .appendOutput = false,
            .diff = std::nullopt,
            .title = std::nullopt,
            .finishedAt = std::nullopt};
}

TEST(CursorStreamJSONParser, MapsEachLiveRecordOnItsOwn) {
    struct Case {
        const char* name;
        QString line;
        QList<AgentChatEvent> expected;
    };
    const QString started =
        R"({"type":"tool_call","subtype":"started","call_id":"c1","tool_call":{"shellToolCall":{"args":{"command":"ls -la"}}}})";
    const QList<Case> cases{
        {"init with session id",
         R"({"type":"system","subtype":"init","session_id":"S1","model":"gpt-5"})",
         {E::SessionStarted{"S1", "gpt-5"}}},
        {"init with chat id",
         R"({"type":"system","subtype":"init","chat_id":"C1"})",
         {E::SessionStarted{"C1", std::nullopt}}},
        {"other system subtype", R"({"type":"system","subtype":"status","session_id":"S1"})", {}},
        {"assistant text only, empty and tool items skipped",
         R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"},{"type":"tool_use"},{"type":"text","text":""}]}})",
         {E::AssistantTextDelta{"cursor-turn-1", "cursor-turn-1.text", "Hi"}}},
        {"assistant without an array of objects", R"({"type":"assistant","message":{"content":"Hi"}})", {}},
        {"shell call started", started, {E::ToolCallStarted{"cursor-turn-1", runningShell("c1")}}},
        {"completed with success object",
         R"({"type":"tool_call","subtype":"completed","call_id":"c1","tool_call":{"shellToolCall":{"result":{"success":{"exitCode":0}}}}})",
         {finished(AgentToolCallStatus::succeeded, R"({"exitCode":0})")}},
        {"completed with an error, even null",
         R"({"type":"tool_call","subtype":"completed","call_id":"c1","tool_call":{"shellToolCall":{"result":{"error":null}}}})",
         {finished(AgentToolCallStatus::failed, R"({"error":null})")}},
        {"completed rejected",
         R"({"type":"tool_call","subtype":"completed","id":"c1","tool_call":{"editToolCall":{"result":{"rejected":{}}}}})",
         {finished(AgentToolCallStatus::failed, R"({"rejected":{}})")}},
        {"completed with a string success",
         R"({"type":"tool_call","subtype":"completed","call_id":"c1","tool_call":{"shellToolCall":{"result":{"success":"ok"}}}})",
         {finished(AgentToolCallStatus::succeeded, std::nullopt)}},
        {"completed without a result",
         R"({"type":"tool_call","subtype":"completed","call_id":"c1"})",
         {finished(AgentToolCallStatus::succeeded, std::nullopt)}},
        {"tool call without a subtype", R"({"type":"tool_call","call_id":"c1"})", {}},
        {"tool call of another subtype", R"({"type":"tool_call","subtype":"progress","call_id":"c1"})", {}},
        {"error result",
         R"({"type":"result","subtype":"error","is_error":true,"result":"boom"})",
         {E::Failure{"boom"}, E::TurnCompleted{"error"}}},
        {"success result",
         R"({"type":"result","subtype":"success","is_error":false,"result":"done"})",
         {E::TurnCompleted{"success"}}},
        {"unknown type", R"({"type":"thinking","text":"x"})", {}},
        {"not json", "Loading...", {}},
        {"an array", "[1]", {}},
    };
    for (const Case& test : cases) EXPECT_EQ(live(test.line), test.expected) << test.name;
}

TEST(CursorStreamJSONParser, FallsBackToTheDefaultTurnAndATimeBasedCallID) {
    EXPECT_EQ(live(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"}]}})", std::nullopt),
              (QList<AgentChatEvent>{E::AssistantTextDelta{"cursor-turn", "cursor-turn.text", "Hi"}}));
    const QList<AgentChatEvent> events = live(R"({"type":"tool_call","subtype":"started","tool_call":{}})");
    ASSERT_EQ(events.size(), 1);
    const auto* started = events.first().as<E::ToolCallStarted>();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->call.id, "cursor-tool-1700000000.25");
    EXPECT_EQ(started->call.detail, "tool");
    EXPECT_EQ(started->call.title, "tool");
}

TEST(CursorStreamJSONParser, ReplaysASavedTranscript) {
    struct Case {
        const char* name;
        QStringList lines;
        QList<AgentChatEvent> expected;
    };
    const AgentToolCall replayedTool{.id = "cursor-assistant-2#1",
                                     .kind = AgentToolKind::read,
                                     .title = "/p/a.txt",
                                     .detail = "Read",
                                     .status = AgentToolCallStatus::succeeded,
                                     .output = std::nullopt,
                                     .diff = std::nullopt,
                                     .locations = {},
                                     .startedAt = kNow,
                                     .finishedAt = std::nullopt};
    const QList<Case> cases{
        {"nothing", {}, {E::TurnCompleted{"hydrated"}}},
        {"a user query and an answer with a tool",
         {R"({"role":"user","message":{"content":[{"type":"text","text":"<user_query>\n  fix the bug  \n</user_query>"}]}})",
          R"({"role":"assistant","message":{"content":[{"type":"text","text":"On it"},{"type":"tool_use","name":"Read","input":{"path":"/p/a.txt"}}]}})"},
         {E::UserMessage{"cursor-user-1", "fix the bug", {}},
          E::AssistantText{"cursor-assistant-2", "cursor-assistant-2#0", "On it"},
          E::ToolCallStarted{"cursor-assistant-2", replayedTool}, E::TurnCompleted{"hydrated"}}},
        {"a record without a role still counts, broken lines do not",
         {R"({"message":{"content":[{"type":"text","text":"x"}]}})", "{cut in the mid", "",
          R"({"role":"assistant","message":{"content":"plain"}})",
          R"({"role":"assistant","message":{"content":[{"type":"text","text":"Hi"}]}})"},
         {E::AssistantText{"cursor-assistant-2", "cursor-assistant-2#0", "Hi"}, E::TurnCompleted{"hydrated"}}},
        {"a closing tag before the only opening one is a plain text",
         {R"({"role":"user","message":{"content":[{"type":"text","text":"</user_query> a <user_query> c"}]}})"},
         {E::UserMessage{"cursor-user-1", "a c", {}}, E::TurnCompleted{"hydrated"}}},
        {"an empty query gives no message",
         {R"({"role":"user","message":{"content":[{"type":"text","text":"<user_query></user_query>"}]}})"},
         {E::TurnCompleted{"hydrated"}}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(CursorStreamJSONParser::hydrationEvents(test.lines, kNow), test.expected) << test.name;

    const QString longText(200, u'w');
    const QList<AgentChatEvent> titled = CursorStreamJSONParser::hydrationEvents(
        {QStringLiteral(R"({"role":"user","message":{"content":[{"text":"%1"}]}})").arg(longText)}, kNow);
    ASSERT_EQ(titled.size(), 2);
    EXPECT_EQ(titled.first().as<E::UserMessage>()->text.size(), 90);
}

}  // namespace
}  // namespace qm::cursorparsertests
