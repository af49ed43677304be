#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Chat/Transcript/ChatTranscriptTestSupport.h"
#include "Agents/Chat/Transcript/GeminiChatHydration.h"

using namespace qm;
using namespace qm::chattest;

namespace qm::geminihydrationtests {

using E = AgentChatEvent;

namespace {

QJsonObject object(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

const E kHydrated = E::TurnCompleted{s("hydrated")};

}  // namespace

TEST(GeminiChatHydration, ASavedChatReplaysThroughTheReducer) {
    const QJsonObject chat = object(R"({"sessionId":"s1","messages":[
        {"id":"m0","timestamp":"2026-01-02T03:04:05Z","type":"user","content":"  fix the build\n"},
        {"type":"gemini","content":[{"text":"a"},{"thought":true},{"text":"b"}],"toolCalls":[{"id":"t"}]}]})");
    const QList<AgentChatEvent> events = GeminiChatHydration::events(chat);
    EXPECT_EQ(events,
              (QList<AgentChatEvent>{E::UserMessage{s("gemini-user-0"), s("fix the build"), {}},
                                     E::AssistantText{s("gemini-assistant-1"), s("gemini-assistant-1.text"), s("a\nb")},
                                     kHydrated}));
    AgentChatTranscript transcript;
    for (const AgentChatEvent& event : events) transcript.apply(event, at(0));
    ASSERT_EQ(transcript.messages.size(), 2);
    EXPECT_EQ(transcript.messages[1].id, s("gemini-assistant-1"));
    EXPECT_FALSE(transcript.messages[1].isStreaming);
    EXPECT_EQ(transcript.status.kind, AgentChatStatus::Kind::idle);
}

// Gemini CLI saves the context it set up for its model as the first prompt, and its tool
// exchanges as markers: neither is part of the conversation shown.
TEST(GeminiChatHydration, TheAgentsInternalTurnsAreLeftOut) {
    const QJsonObject chat = object(R"({"sessionId":"s1","messages":[
        {"type":"user","content":[{"text":"<session_context>\nThis is the Gemini CLI.\n</session_context>"}]},
        {"type":"user","content":"Run it"},
        {"type":"gemini","content":"[Function Call: run_shell_command]"},
        {"type":"user","content":[{"text":"[Function Response: run_shell_command]"}]},
        {"type":"gemini","content":"The command ran."}]})");
    EXPECT_EQ(GeminiChatHydration::events(chat),
              (QList<AgentChatEvent>{
                  E::UserMessage{s("gemini-user-1"), s("Run it"), {}},
                  E::AssistantText{s("gemini-assistant-4"), s("gemini-assistant-4.text"), s("The command ran.")},
                  kHydrated}));
}

TEST(GeminiChatHydration, Messages) {
    const struct {
        const char* chat;
        QList<AgentChatEvent> expected;
    } cases[] = {
        {R"({})", {}},
        {R"({"messages":"none"})", {}},
        {R"({"messages":[{"type":"user","content":"a"},"stray"]})", {}},
        {R"({"messages":[]})", {kHydrated}},
        {R"({"messages":[{"role":"user","content":"a"},{"type":"gemini","role":"user","content":"b"}]})",
         {E::UserMessage{s("gemini-user-0"), s("a"), {}},
          E::AssistantText{s("gemini-assistant-1"), s("gemini-assistant-1.text"), s("b")}, kHydrated}},
        {R"({"messages":[{"type":"user","content":" \n\t"},{"type":"assistant","content":"x"},
                         {"type":"system","content":"note"},{"type":"User","content":"case"},
                         {"content":"no role"},{"type":"model","content":[{"text":"y"},"stray"]},
                         {"type":"model","content":7},{"type":"user","content":"z"}]})",
         {E::AssistantText{s("gemini-assistant-1"), s("gemini-assistant-1.text"), s("x")},
          E::UserMessage{s("gemini-user-7"), s("z"), {}}, kHydrated}},
        {R"({"messages":[{"type":"error","content":"quota"},{"type":"info","content":"x"}]})", {kHydrated}},
    };
    for (const auto& c : cases) EXPECT_EQ(GeminiChatHydration::events(object(c.chat)), c.expected) << c.chat;
}

}  // namespace qm::geminihydrationtests
