#include <gtest/gtest.h>

#include <memory>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/ACPChatAdapter.h"
#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Adapters/AgentChatAdapterFactory.h"
#include "Agents/Chat/Adapters/ClaudeChatAdapter.h"
#include "Agents/Chat/Adapters/CodexChatAdapter.h"
#include "Agents/Chat/Adapters/CursorChatAdapter.h"
#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Foundation/Runtime/ManualClock.h"

namespace qm::agentchatadaptertests {
namespace {

// An adapter providing only what the contract leaves to it, recording what reached it.
class MinimalAdapter final : public AgentChatAdapter {
public:
    using AgentChatAdapter::respond;
    using AgentChatAdapter::send;

    bool supportsLiveModelSwitch() const override { return false; }
    bool supportsLivePermissionSwitch() const override { return false; }
    bool supportsInterrupt() const override { return true; }
    bool isRunning() const override { return true; }
    QCoro::Task<Result> start() override { co_return Result{}; }
    QCoro::Task<Result> send(QString text, Attachments attachments) override {
        sent.append(text);
        sentAttachments = attachments.size();
        co_return Result{};
    }
    void respond(const AgentPermissionRequest&, const AgentPermissionOption&) override {}
    QCoro::Task<bool> setModel(std::optional<QString>) override { co_return true; }
    QCoro::Task<bool> setPermissionMode(TerminalAgentLaunchConfiguration::PermissionMode) override { co_return true; }
    void interrupt() override {}
    void stop() override {}

    void report(const AgentChatEvent& event) { emitEvent(event); }

    QStringList sent;
    qsizetype sentAttachments = 0;
};

TEST(AgentChatAdapter, DefaultsSteerNothingAnswerNoQuestionAndForwardIdentifiedSends) {
    auto adapter = std::make_shared<MinimalAdapter>();
    const AgentChatAttachment file{"a1", "notes.txt", "/p/notes.txt", AgentChatAttachment::State::attached};

    EXPECT_EQ(QCoro::waitFor(adapter->send("hello", {file}, QString("u-1"))), AgentChatAdapter::Result{});
    EXPECT_EQ(adapter->sent, QStringList{"hello"});
    EXPECT_EQ(adapter->sentAttachments, 1);

    const auto refused = AgentChatAdapter::Result(
        std::unexpected(AgentChatAdapterError::protocolFailure("This agent takes new input only between turns.")));
    EXPECT_EQ(QCoro::waitFor(adapter->steer("more", {}, QString("u-2"))), refused);
    EXPECT_EQ(QCoro::waitFor(adapter->steer("more", {})), refused);
    EXPECT_EQ(adapter->sent, QStringList{"hello"});
    EXPECT_FALSE(adapter->supportsLiveSteer());

    EXPECT_FALSE(adapter->respond(AgentChatQuestionRequest{}, {{"q", {"yes"}}}, false));
    EXPECT_FALSE(QCoro::waitFor(adapter->setReasoningEffort(QString("high"))));
}

TEST(AgentChatAdapter, DropsEventsUntilTheSessionListens) {
    auto adapter = std::make_shared<MinimalAdapter>();
    adapter->report(AgentChatEvent::Notice{"hi"});
    int received = 0;
    adapter->events = [&](const AgentChatEvent&) { ++received; };
    adapter->report(AgentChatEvent::Notice{"hi"});
    EXPECT_EQ(received, 1);
}

TEST(AgentChatAdapterFactory, GivesEachAgentItsOwnNewAdapterAndTheShellNone) {
    ManualClock clock;
    const auto make = [&clock](AgentKind agent) {
        return AgentChatAdapterFactory::make(AgentChatLaunchContext{.agent = agent, .executablePath = "/bin/false"},
                                             clock, nullptr);
    };
    EXPECT_FALSE(make(AgentKind::shell));
    EXPECT_TRUE(dynamic_cast<ClaudeChatAdapter*>(make(AgentKind::claude).get()));
    EXPECT_TRUE(dynamic_cast<CodexChatAdapter*>(make(AgentKind::codex).get()));
    EXPECT_TRUE(dynamic_cast<CursorChatAdapter*>(make(AgentKind::cursor).get()));
    for (const AgentKind agent : {AgentKind::gemini, AgentKind::opencode, AgentKind::grok}) {
        const auto adapter = make(agent);
        EXPECT_TRUE(dynamic_cast<ACPChatAdapter*>(adapter.get())) << rawValue(agent).toStdString();
        EXPECT_FALSE(adapter->isRunning()) << "nothing is launched before start()";
    }
    const auto first = make(AgentKind::codex);
    const auto second = make(AgentKind::codex);
    EXPECT_NE(first, second);
    EXPECT_FALSE(first->isRunning());
}

}  // namespace
}  // namespace qm::agentchatadaptertests
