#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <QRegularExpression>
#include <QUuid>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/AgentChatAdapterFactory.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Platform/Linux/QtImageCodec.h"

namespace qm::claudechatruntests {
namespace {

using namespace std::chrono_literals;

QString out(const QString& record) { return QStringLiteral("out ") + record + QStringLiteral("\\n"); }

// A whole turn through the session, the Claude Code adapter, real zsh and the scripted agent
// speaking stream-json: the message goes out with the session's id, the reply streams in.
TEST(ClaudeChatRun, AMessageGoesOutWithItsIDAndTheStreamedReplyEndsTheTurn) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    test::ScriptedAgentHome agent({{
        out(R"({"type":"system","subtype":"init","session_id":"S1","model":"opus"})"),
        "read",
        R"(field uuid {"type":"user","isReplay":true,"uuid":"@@","message":{"role":"user","content":[{"type":"text","text":"run tests"}]}}\n)",
        out(R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m1"}}})"),
        out(R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}})"),
        out(R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}}})"),
        out(R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}}})"),
        out(R"({"type":"result","subtype":"success","is_error":false,"result":"Hello","stop_reason":"end_turn"})"),
        "read",
    }});
    AgentChatServices services;
    services.makeAdapter = [&](const AgentChatLaunchContext& context) {
        return AgentChatAdapterFactory::make(context, agent.clock, std::make_shared<QtImageCodec>());
    };
    services.executable = [](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
        AgentChatServices::ExecutableResult found = std::optional<QString>(test::kScriptedChatAgent);
        co_return found;
    };
    services.clock = &agent.clock;
    services.homeDirectory = agent.home.path();
    AgentChatSession session({.id = QUuid::createUuid(), .agent = AgentKind::claude, .directory = agent.project.path()},
                             services);

    QCoro::waitFor(session.start());
    EXPECT_EQ(QCoro::waitFor(session.send("run tests")), AgentChatSubmissionOutcome::delivered);
    // Streamed text is flushed on the clock.
    ASSERT_TRUE(test::waitUntil([&] {
        agent.clock.advance(40ms);
        return session.transcript().status.kind == AgentChatStatus::Kind::idle &&
               session.transcript().messages.size() == 2 && !session.transcript().messages.last().isStreaming;
    }));

    const AgentChatMessage& asked = session.transcript().messages.first();
    EXPECT_EQ(asked.role, AgentChatRole::user);
    EXPECT_EQ(asked.plainText(), "run tests");
    EXPECT_TRUE(QRegularExpression("^local-[0-9A-F-]{36}$").match(asked.id).hasMatch()) << asked.id.toStdString();
    const AgentChatMessage& answered = session.transcript().messages.last();
    EXPECT_EQ(answered.id, "m1");
    EXPECT_EQ(answered.plainText(), "Hello");
    EXPECT_EQ(session.transcript().conversationID, "S1");
    const QStringList lines = agent.recorded(QStringLiteral("input"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(test::object(lines.first()).value("type"), "user");

    session.stop();
    test::waitUntil([&] { return !session.isRunning(); });
}

}  // namespace
}  // namespace qm::claudechatruntests
