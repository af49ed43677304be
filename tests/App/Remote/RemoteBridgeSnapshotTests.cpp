#include <cmath>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "App/Remote/RemoteBridgeFixture.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Remote/Bridge/RemoteSnapshotBuilder.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::remotebridgesnapshottests {
namespace {

class RemoteBridgeSnapshotTest : public test::RemoteBridgeFixture {
protected:
    QuillmereWorkspace workspace(const QString& id, const QString& name) const {
        return QuillmereWorkspace{QUuid(id), name, project, {}, {}};
    }

    // A chat session under the card's identifier, holding `transcript`.
    void chatOn(const QUuid& card, AgentChatTranscript transcript) {
        auto* chat = new AgentChatSession(card);
        chat->setTranscript(std::move(transcript));
        app->chats().insert(chat);
    }

    static const RemoteAgent* agentRow(const RemoteSnapshot& snapshot, RemoteAgentKind kind) {
        for (const RemoteAgent& agent : snapshot.agents)
            if (agent.id == kind) return &agent;
        return nullptr;
    }

    static AgentChatQuestionField field(const QString& id, const QString& title) {
        AgentChatQuestionField field;
        field.id = id;
        field.title = title;
        field.detail = QStringLiteral("Pick one");
        field.options = {{QStringLiteral("yes"), QStringLiteral("Yes"), {}},
                         {QStringLiteral("no"), QStringLiteral("No"), {}}};
        return field;
    }
};

TEST_F(RemoteBridgeSnapshotTest, AnEmptyComputerListsTheSixCodingAgentsOnly) {
    app->workspaces().replaceForTesting({}, std::nullopt);
    const RemoteSnapshot snapshot = bridge->makeSnapshot();
    EXPECT_TRUE(snapshot.workspaces.isEmpty());
    EXPECT_TRUE(snapshot.sessions.isEmpty());
    EXPECT_TRUE(snapshot.approvals.isEmpty());
    ASSERT_EQ(snapshot.agents.size(), 6);
    EXPECT_EQ(snapshot.agents.first().id, RemoteAgentKind::claude);
    EXPECT_EQ(snapshot.agents.last().id, RemoteAgentKind::grok);
    for (const RemoteAgent& agent : snapshot.agents) {
        EXPECT_EQ(agent.totalSessions, 0);
        EXPECT_FALSE(agent.usageLeftPercent);
    }
    EXPECT_EQ(snapshot.mac.appVersion, QStringLiteral("dev"));
    EXPECT_EQ(bridge->makeSnapshot(), snapshot);
}

TEST_F(RemoteBridgeSnapshotTest, RowsSortByWorkspaceThenTitle) {
    const QString low = QStringLiteral("00000000-0000-4000-8000-000000000001");
    const QString high = QStringLiteral("FFFFFFFF-0000-4000-8000-000000000002");
    app->workspaces().replaceForTesting({workspace(high, QStringLiteral("web")), workspace(low, QStringLiteral("api"))},
                                        QUuid(high));
    const CanvasNode b = addShell(QStringLiteral("b"));
    const CanvasNode a = addShell(QStringLiteral("a"));
    const CanvasNode z = addShell(QStringLiteral("z"));
    app->terminals().setWorkspaceID(b.id, QUuid(high));
    app->terminals().setWorkspaceID(a.id, QUuid(high));
    app->terminals().setWorkspaceID(z.id, QUuid(low));
    for (const CanvasNode& card : {a, b, z}) terminal(card).setTitle(card.title);

    const RemoteSnapshot snapshot = bridge->makeSnapshot();
    ASSERT_EQ(snapshot.workspaces.size(), 2);
    EXPECT_EQ(snapshot.workspaces[0].id, high);
    EXPECT_TRUE(snapshot.workspaces[0].isActive);
    EXPECT_FALSE(snapshot.workspaces[1].isActive);
    ASSERT_EQ(snapshot.sessions.size(), 3);
    EXPECT_EQ(snapshot.sessions[0].id, idText(z.id));
    EXPECT_EQ(snapshot.sessions[0].workspaceId, low);
    EXPECT_EQ(snapshot.sessions[1].title, QStringLiteral("a"));
    EXPECT_EQ(snapshot.sessions[2].title, QStringLiteral("b"));
    for (const RemoteSession& row : snapshot.sessions) {
        EXPECT_EQ(row.agent, RemoteAgentKind::terminal);
        EXPECT_EQ(row.presentation, RemotePresentation::terminal);
        EXPECT_EQ(row.state, RemoteSessionState::ready);
        EXPECT_TRUE(row.isRunning);
        EXPECT_FALSE(row.contextPercent);
        EXPECT_FALSE(row.gitBranch);
    }
    ASSERT_EQ(snapshot.agents.size(), 7);
    EXPECT_EQ(snapshot.agents[0].id, RemoteAgentKind::terminal);
    EXPECT_EQ(snapshot.agents[0].totalSessions, 3);
    EXPECT_EQ(snapshot.agents[0].runningSessions, 0);
    EXPECT_EQ(bridge->makeSnapshot(), snapshot);
}

TEST_F(RemoteBridgeSnapshotTest, ATerminalWithATaskInFlightIsWorking) {
    const CanvasNode shell = addShell(QStringLiteral("zsh"));
    const CanvasNode other = addShell(QStringLiteral("other"));
    app->terminalTasks().recordSubmittedDelivery(terminal(shell), QStringLiteral("run the tests"));
    const RemoteSnapshot snapshot = bridge->makeSnapshot();
    ASSERT_EQ(snapshot.sessions.size(), 2);
    for (const RemoteSession& row : snapshot.sessions) {
        const bool busy = row.id == idText(shell.id);
        EXPECT_EQ(row.state, busy ? RemoteSessionState::working : RemoteSessionState::ready);
        EXPECT_EQ(row.statusText, busy ? std::optional(QStringLiteral("Working on your request")) : std::nullopt);
    }
    EXPECT_EQ(snapshot.agents[0].runningSessions, 1);
    (void)other;
}

TEST_F(RemoteBridgeSnapshotTest, AChatCardShowsItsStateUsageAndApprovals) {
    const CanvasNode card = addAgent(AgentKind::codex, QStringLiteral("api"));
    terminal(card).setTitle(QStringLiteral("api"));
    AgentChatTranscript transcript;
    transcript.usage.contextUsed = 150'000;
    transcript.usage.contextSize = 100'000;
    transcript.usage.rateLimitUtilization = 0.375;
    transcript.usage.rateLimitResetsAt = AgentChatTimestamp{std::chrono::seconds{1'700'000'000}};
    AgentPermissionRequest permission;
    permission.id = QStringLiteral("perm-1");
    permission.title = QStringLiteral("Edit the README");
    permission.options = {{QStringLiteral("always"), QStringLiteral("Always"), AgentPermissionOptionKind::allowAlways},
                          {QStringLiteral("no"), QStringLiteral("No"), AgentPermissionOptionKind::rejectOnce}};
    transcript.apply(AgentChatEvent::PermissionRequested{std::nullopt, permission},
                     AgentChatTimestamp{std::chrono::seconds{1}});
    AgentChatQuestionRequest question;
    question.id = QStringLiteral("q1");
    question.title = QStringLiteral("Deploy?");
    question.fields = {field(QStringLiteral("go"), QStringLiteral("Deploy now?"))};
    transcript.pendingQuestions = {question};
    // Failed after it asked: still running, both requests still pending.
    transcript.status = AgentChatStatus::failed(QStringLiteral("It broke."));
    chatOn(card.id, transcript);

    const RemoteSnapshot snapshot = bridge->makeSnapshot();
    ASSERT_EQ(snapshot.sessions.size(), 1);
    const RemoteSession& row = snapshot.sessions[0];
    EXPECT_EQ(row.agent, RemoteAgentKind::codex);
    EXPECT_EQ(row.presentation, RemotePresentation::chat);
    EXPECT_EQ(row.state, RemoteSessionState::error);
    EXPECT_EQ(row.statusText, QStringLiteral("It broke."));
    EXPECT_TRUE(row.isRunning);
    EXPECT_EQ(row.contextPercent, 100.0);
    EXPECT_EQ(row.rateLimitPercent, 38.0);
    EXPECT_EQ(row.rateLimitResetsAt, 1'700'000'000.0);
    const RemoteAgent* codex = agentRow(snapshot, RemoteAgentKind::codex);
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->usageLeftPercent, 63.0);
    EXPECT_EQ(codex->usageResetsAt, 1'700'000'000.0);
    EXPECT_EQ(codex->totalSessions, 1);
    EXPECT_EQ(codex->runningSessions, 0);
    EXPECT_FALSE(agentRow(snapshot, RemoteAgentKind::terminal));

    ASSERT_EQ(snapshot.approvals.size(), 2);
    const RemoteApproval& asked = snapshot.approvals[0];
    EXPECT_EQ(asked.id, QStringLiteral("perm-1"));
    EXPECT_EQ(asked.kind, RemoteApprovalKind::permission);
    EXPECT_EQ(asked.sessionId, row.id);
    EXPECT_EQ(asked.title, QStringLiteral("api (Codex) wants to edit the README"));
    ASSERT_EQ(asked.options.size(), 2);
    EXPECT_EQ(asked.options[0].role, QStringLiteral("allowSession"));
    EXPECT_EQ(asked.options[1].role, QStringLiteral("deny"));
    const RemoteApproval& questioned = snapshot.approvals[1];
    EXPECT_EQ(questioned.id, QStringLiteral("question:q1"));
    EXPECT_EQ(questioned.kind, RemoteApprovalKind::question);
    EXPECT_EQ(questioned.title, QStringLiteral("Deploy now?"));
    EXPECT_EQ(questioned.detail, QStringLiteral("Pick one"));
    ASSERT_EQ(questioned.options.size(), 2);
    EXPECT_EQ(questioned.options[0].id, QStringLiteral("go") + QChar(0x1f) + QStringLiteral("yes"));
    EXPECT_EQ(questioned.options[0].role, QStringLiteral("answer"));
    EXPECT_EQ(bridge->makeSnapshot(), snapshot);
}

TEST_F(RemoteBridgeSnapshotTest, PercentagesRoundAwayFromZeroAndFiguresOffTheWireAreLeftOut) {
    const CanvasNode card = addAgent(AgentKind::claude, QStringLiteral("docs"));
    struct Case {
        std::optional<std::int64_t> used, size;
        std::optional<double> utilization;
        std::optional<double> context, rate, left;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {150'000, 100'000, 1.2, 100, 120, 0},
        {1, 0, 0.005, std::nullopt, 1, 100},
        {-5, 100, std::nullopt, 0, std::nullopt, std::nullopt},
        {125, 1000, nan, 13, std::nullopt, std::nullopt},
        {std::nullopt, 10, std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utilization.value_or(-1));
        AgentChatTranscript transcript;
        transcript.status = AgentChatStatus::idle();
        transcript.usage.contextUsed = c.used;
        transcript.usage.contextSize = c.size;
        transcript.usage.rateLimitUtilization = c.utilization;
        chatOn(card.id, transcript);
        const RemoteSnapshot snapshot = bridge->makeSnapshot();
        ASSERT_EQ(snapshot.sessions.size(), 1);
        EXPECT_EQ(snapshot.sessions[0].state, RemoteSessionState::ready);
        EXPECT_EQ(snapshot.sessions[0].contextPercent, c.context);
        EXPECT_EQ(snapshot.sessions[0].rateLimitPercent, c.rate);
        EXPECT_EQ(agentRow(snapshot, RemoteAgentKind::claude)->usageLeftPercent, c.left);
        // Equal states give equal snapshots, so nothing is resent for nothing.
        EXPECT_EQ(bridge->makeSnapshot(), snapshot);
    }
}

TEST(RemoteSnapshotQuestionTest, OnlyOnePlainFieldWithOptionsCanBeAnsweredOnThePhone) {
    const auto plain = [] {
        AgentChatQuestionField field;
        field.id = QStringLiteral("f");
        field.title = QStringLiteral("Which?");
        field.detail = QStringLiteral("");
        field.options = {{QStringLiteral("a"), QStringLiteral("A"), {}}};
        return field;
    };
    struct Case {
        const char* name;
        std::function<void(AgentChatQuestionRequest&)> change;
        int options;
        QString title;
    };
    const std::vector<Case> cases = {
        {"plain", [](AgentChatQuestionRequest&) {}, 1, QStringLiteral("Which?")},
        {"secret", [](AgentChatQuestionRequest& q) { q.fields[0].secret = true; }, 0, QStringLiteral("Which?")},
        {"multiple", [](AgentChatQuestionRequest& q) { q.fields[0].multiple = true; }, 0, QStringLiteral("Which?")},
        {"no options", [](AgentChatQuestionRequest& q) { q.fields[0].options.clear(); }, 0, QStringLiteral("Which?")},
        {"two fields", [&](AgentChatQuestionRequest& q) { q.fields.append(plain()); }, 0, QStringLiteral("Which?")},
        {"untitled field", [](AgentChatQuestionRequest& q) { q.fields[0].title.clear(); }, 1, QStringLiteral("Ask")},
        {"no fields", [](AgentChatQuestionRequest& q) { q.fields.clear(); }, 0, QStringLiteral("Ask")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentChatQuestionRequest question;
        question.id = QStringLiteral("7");
        question.title = QStringLiteral("Ask");
        question.fields = {plain()};
        c.change(question);
        const RemoteApproval approval = RemoteSnapshotBuilder::questionApproval(question, QStringLiteral("S"));
        EXPECT_EQ(approval.id, QStringLiteral("question:7"));
        EXPECT_EQ(approval.options.size(), c.options);
        EXPECT_EQ(approval.title, c.title);
        EXPECT_EQ(approval.detail, c.options ? QString() : QStringLiteral("Answer this one on your computer."));
    }
}

}  // namespace
}  // namespace qm::remotebridgesnapshottests
