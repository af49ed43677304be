#include <gtest/gtest.h>

#include <QJsonArray>

#include "Orchestrator/TerminalTools/TerminalToolsFixture.h"
#include "Orchestrator/Tools/CanvasStoreTestAccess.h"
#include "Orchestrator/Tools/ToolResults.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

const QString kNoMatchNote = QStringLiteral("No live agent or tracked task matched that description.");
const QString kCancelledAfterSwitchNote = QStringLiteral(
    "Quillmere opened the matching workspace, but the request was cancelled before the agent's card was focused.");
// The fake agent sets no window title of its own, so cards keep the titles given.
const QString kUntitled = QStringLiteral("--title ''");

class AgentWorkStatusToolTest : public test::TerminalToolsTest {
protected:
    QJsonObject status(const QJsonObject& args = {}) { return route("agent_work_status", args); }

    CanvasNode addAgent(AgentKind agent, const QString& title, const QString& options = {}) {
        return addAgentCard(agent, title, kUntitled + u' ' + options);
    }

    // Submits the prompt at the card's ready prompt and records its delivery, as send_prompt does.
    QUuid submit(const CanvasNode& card, const QString& prompt) {
        EXPECT_TRUE(waitUntilReady(card));
        TerminalSession::InjectionRequest request;
        request.prompt = prompt;
        request.submit = true;
        EXPECT_EQ(sessionOf(card).inject(request).state(), TerminalDeliveryTicket::State::written);
        return tasks->recordSubmittedDelivery(sessionOf(card), prompt);
    }

    static QStringList titles(const QJsonObject& result) {
        QStringList names;
        for (const QJsonValue& match : result.value("matches").toArray())
            names.append(match.toObject().value("terminal").toString());
        return names;
    }

    static QJsonObject matchNamed(const QJsonObject& result, const QString& title) {
        for (const QJsonValue& match : result.value("matches").toArray())
            if (match.toObject().value("terminal").toString() == title) return match.toObject();
        ADD_FAILURE() << "no match " << title.toStdString();
        return {};
    }

    // An agent card in workspace A, shown while B is the active workspace.
    void openBillingInAnotherWorkspace() {
        a = activateWorkspace(projectA);
        billing = addAgent(AgentKind::claude, QStringLiteral("billing"));
        clock.advance(CanvasTiler::retileAfterAddDelay);
        const auto created = workspaces.create(projectB);
        ASSERT_TRUE(created);
        b = created->id;
        const auto switched = QCoro::waitFor(store.switchWorkspace(b));
        ASSERT_TRUE(switched && switched->switched);
        ASSERT_EQ(workspaces.activeWorkspaceID(), b);
        ASSERT_FALSE(store.node(billing.id));
    }

    QJsonObject focusBilling(EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return route("agent_work_status", {{"query", "billing"}, {"focus", true}}, std::move(token));
    }

    QUuid a;
    QUuid b;
    CanvasNode billing;
};

TEST_F(AgentWorkStatusToolTest, WithoutAgentsTheReportIsEmptyAndAShellIsNeverListed) {
    const QJsonObject empty = status();
    EXPECT_EQ(empty.value("status"), "succeeded");
    EXPECT_EQ(empty.value("verified"), true);
    EXPECT_EQ(empty.value("matches").toArray(), QJsonArray());
    EXPECT_EQ(empty.value("match_count"), 0);
    EXPECT_EQ(empty.value("note"), kNoMatchNote);
    EXPECT_EQ(empty.value("focus_requested"), false);
    EXPECT_EQ(empty.value("focus_performed"), false);
    EXPECT_FALSE(empty.contains("query"));

    // A shell with a task of its own is still no agent.
    const CanvasNode shell = addShellCard(QStringLiteral("shell"));
    ASSERT_TRUE(waitUntilReady(shell));
    tasks->recordSubmittedDelivery(sessionOf(shell), QStringLiteral("ls"));
    for (const QJsonObject& args :
         {QJsonObject{}, QJsonObject{{"query", "shell"}}, QJsonObject{{"query", "ls"}, {"focus", true}}}) {
        const QJsonObject result = status(args);
        EXPECT_EQ(result.value("match_count"), 0);
        EXPECT_EQ(result.value("note"), kNoMatchNote);
        EXPECT_FALSE(result.contains("focus_ambiguous"));
    }
}

TEST_F(AgentWorkStatusToolTest, TasksAndAgentsWithoutOneAreListedWithWhatTheyAreDoing) {
    const CanvasNode done = addAgent(AgentKind::claude, QStringLiteral("done"));
    const QUuid finished = submit(done, QStringLiteral("run the migration tests"));
    ASSERT_TRUE(runUntil([&] { return !tasks->task(finished)->isOpen(); }));
    ASSERT_EQ(tasks->task(finished)->state, TerminalTaskState::completed);
    const CanvasNode idle = addAgent(AgentKind::codex, QStringLiteral("idle"));
    ASSERT_TRUE(waitUntilReady(idle));
    // Its only task was superseded by a relaunch: the card is described as if it had none.
    const CanvasNode restarted = addAgent(AgentKind::claude, QStringLiteral("restarted"));
    submit(restarted, QStringLiteral("draft the release notes"));
    tasks->terminalRestarted(restarted.id);
    const CanvasNode chat = addChatCard(AgentKind::claude, QStringLiteral("chat"));

    const QJsonObject result = status({{"query", "  \n "}});
    EXPECT_FALSE(result.contains("query"));
    EXPECT_EQ(result.value("match_count"), 4);
    EXPECT_EQ(result.value("note"),
              "Report each result using its terminal name, coding-agent provider, workspace, working_on description, "
              "and status.");
    EXPECT_EQ(matchNamed(result, "done"), (QJsonObject{{"terminal", "done"},
                                                       {"agent", "Claude Code"},
                                                       {"status", "completed"},
                                                       {"working_on", "run the migration tests"},
                                                       {"active", false},
                                                       {"task_source", "quillmere_tracked"}}));
    const QJsonObject untracked = matchNamed(result, "idle");
    EXPECT_EQ(untracked.value("status"), rawValue(sessionOf(idle).runtimeState()));
    EXPECT_EQ(untracked.value("working_on"), "no Quillmere-tracked task yet");
    EXPECT_EQ(untracked.value("task_source"), "quillmere_tracked");
    const QJsonObject superseded = matchNamed(result, "restarted");
    EXPECT_EQ(superseded.value("status"), rawValue(sessionOf(restarted).runtimeState()));
    EXPECT_EQ(superseded.value("working_on"), "no Quillmere-tracked task yet");
    EXPECT_EQ(superseded.value("task_source"), "quillmere_tracked");
    // An idle chat is ready; no card opened in a workspace names one.
    const QJsonObject ready = matchNamed(result, "chat");
    EXPECT_EQ(ready.value("status"), "ready");
    EXPECT_EQ(ready.value("active"), false);
    EXPECT_FALSE(ready.contains("workspace"));
    (void)chat;

    const QJsonObject asked = status({{"query", " migration\n"}});
    EXPECT_EQ(asked.value("query"), "migration");
    EXPECT_EQ(titles(asked), QStringList{"done"});
}

TEST_F(AgentWorkStatusToolTest, ARunTheUserStartedIsReportedAsTheirs) {
    const CanvasNode card = addAgent(AgentKind::claude, QStringLiteral("by hand"), QStringLiteral("--busy-ms 60000"));
    ASSERT_TRUE(waitUntilReady(card));
    ASSERT_TRUE(sessionOf(card).sendInput("fix the flaky test\r"));
    tasks->ensurePolling();
    ASSERT_TRUE(runUntil([&] { return !tasks->tasks().isEmpty(); }));
    ASSERT_EQ(tasks->tasks().begin()->origin, TerminalTaskOrigin::observed);

    const QJsonObject match = matchNamed(status(), "by hand");
    EXPECT_EQ(match.value("working_on"), "a run you started");
    EXPECT_EQ(match.value("task_source"), "observed_user_started_run");
    EXPECT_EQ(match.value("status"), "running");
    EXPECT_EQ(match.value("active"), true);
}

TEST_F(AgentWorkStatusToolTest, TenAgentsAreReportedAsEight) {
    for (int i = 0; i < 10; ++i) addAgent(AgentKind::claude, QStringLiteral("agent %1").arg(i));
    const QJsonObject result = status();
    EXPECT_EQ(result.value("match_count"), 8);
    EXPECT_EQ(result.value("matches").toArray().size(), 8);
}

TEST_F(AgentWorkStatusToolTest, FocusOnTwoMatchesAsksWhichAndChangesNothing) {
    a = activateWorkspace(projectA);
    const CanvasNode one = addAgent(AgentKind::claude, QStringLiteral("api one"));
    addAgent(AgentKind::codex, QStringLiteral("api two"));
    const QJsonObject result = status({{"query", "api"}, {"focus", true}});
    EXPECT_EQ(result.value("status"), "succeeded");
    EXPECT_EQ(result.value("match_count"), 2);
    EXPECT_EQ(result.value("focus_ambiguous"), true);
    EXPECT_EQ(result.value("focus_performed"), false);
    EXPECT_EQ(result.value("note"),
              "Several agents match. Report their names and statuses and ask which one to focus.");
    EXPECT_FALSE(store.camera().focusedNodeID());
    EXPECT_EQ(matchNamed(result, "api one").value("workspace"), workspaces.workspace(a)->name);
    (void)one;
}

TEST_F(AgentWorkStatusToolTest, FocusOnTheOneMatchOpensItsWorkspaceAndFocusesItsCard) {
    openBillingInAnotherWorkspace();
    const QJsonObject result = focusBilling();
    EXPECT_EQ(result.value("status"), "succeeded");
    EXPECT_EQ(result.value("verified"), true);
    EXPECT_EQ(result.value("focus_performed"), true);
    EXPECT_EQ(result.value("effect_committed"), true);
    EXPECT_EQ(result.value("focused_terminal"), "billing");
    EXPECT_EQ(result.value("focused_workspace"), workspaces.workspace(a)->name);
    EXPECT_FALSE(result.contains("reopen_warnings"));
    EXPECT_EQ(result.value("note"),
              "Report the matching agent's name, provider, workspace, working_on description, and status, then say "
              "that its card is now focused.");
    EXPECT_EQ(workspaces.activeWorkspaceID(), a);
    EXPECT_EQ(store.camera().focusedNodeID(), billing.id);
    EXPECT_TRUE(store.camera().focusEngaged(billing.id));
    EXPECT_EQ(store.injectionPulse(billing.id), 1);
}

TEST_F(AgentWorkStatusToolTest, AMatchWhoseWorkspaceRecordIsGoneIsNotFocused) {
    openBillingInAnotherWorkspace();
    ASSERT_TRUE(workspaces.deleteRecord(a));
    const QJsonObject result = focusBilling();
    EXPECT_EQ(result.value("status"), "partial");
    EXPECT_EQ(result.value("verified"), false);
    EXPECT_EQ(result.value("focus_performed"), false);
    EXPECT_EQ(result.value("note"),
              "The matching agent was found, but its workspace identity is unavailable, so it was not focused.");
    EXPECT_FALSE(matchNamed(result, "billing").contains("workspace"));
    EXPECT_EQ(workspaces.activeWorkspaceID(), b);
}

TEST_F(AgentWorkStatusToolTest, AMatchWhoseCardIsNotInItsWorkspaceSaysTheSwitchHappened) {
    openBillingInAnotherWorkspace();
    // A session attributed to A whose card stands on B's canvas.
    const CanvasNode stray = addAgent(AgentKind::codex, QStringLiteral("stray"));
    clock.advance(CanvasTiler::retileAfterAddDelay);
    terminals.setWorkspaceID(stray.id, a);
    const QJsonObject result = route("agent_work_status", {{"query", "stray"}, {"focus", true}});
    EXPECT_EQ(result.value("status"), "partial");
    EXPECT_EQ(result.value("verified"), false);
    EXPECT_EQ(result.value("effect_committed"), true);
    EXPECT_EQ(result.value("focus_performed"), false);
    EXPECT_EQ(result.value("note"), "The workspace opened, but the matching agent card did not reopen.");
    EXPECT_EQ(workspaces.activeWorkspaceID(), a);
}

TEST_F(AgentWorkStatusToolTest, ASwitchThatNeverSettlesOrACancelWhileWaitingSwitchesNothing) {
    openBillingInAnotherWorkspace();
    CanvasStoreTestAccess::holdWorkspaceSwitch(store, true);

    const QJsonObject settling = focusBilling();
    EXPECT_EQ(settling.value("status"), "partial");
    EXPECT_EQ(settling.value("verified"), false);
    EXPECT_EQ(settling.value("note"), "The matching agent was found, but another workspace switch is still settling.");

    const auto token = std::make_shared<EffectCancellationToken>();
    auto call = start("agent_work_status", {{"query", "billing"}, {"focus", true}}, token);
    clock.advance(125ms);
    EXPECT_FALSE(call->result);
    token->cancel();
    const QJsonObject cancelled = finish(*call);
    CanvasStoreTestAccess::holdWorkspaceSwitch(store, false);
    EXPECT_EQ(cancelled, ToolResults::cancelledBeforeLocalCommit());
    EXPECT_EQ(workspaces.activeWorkspaceID(), b);
    EXPECT_FALSE(store.camera().focusedNodeID());
}

TEST_F(AgentWorkStatusToolTest, ACancelAfterTheSwitchSaysTheSwitchHappenedButNotTheFocus) {
    openBillingInAnotherWorkspace();
    const auto token = std::make_shared<EffectCancellationToken>();
    QObject::connect(&workspaces, &WorkspaceStore::activeWorkspaceIDChanged, &workspaces, [token] { token->cancel(); });
    const QJsonObject result = focusBilling(token);
    EXPECT_EQ(result.value("status"), "uncertain");
    EXPECT_EQ(result.value("verified"), false);
    EXPECT_EQ(result.value("effect_committed"), true);
    EXPECT_EQ(result.value("focus_performed"), false);
    EXPECT_EQ(result.value("note"), kCancelledAfterSwitchNote);
    EXPECT_EQ(workspaces.activeWorkspaceID(), a);
    EXPECT_FALSE(store.camera().focusedNodeID());
}

}  // namespace
}  // namespace qm
