#include <gtest/gtest.h>

#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasStoreRestoreFixture.h"
#include "Support/ScriptedBrowserEngine.h"
#include "Support/TestSupport.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

using test::CanvasStoreRestoreTest;
using SwitchResult = std::expected<CanvasStore::WorkspaceSwitchOutcome, WorkspaceStoreError>;

class CanvasStoreWorkspaceSwitchTest : public CanvasStoreRestoreTest {
protected:
    test::ScriptedBrowserEngineFactory engines;

    SwitchResult switchTo(const QUuid& id) { return QCoro::waitFor(store.switchWorkspace(id)); }

    CanvasNode addShell() {
        const auto card = store.addPreparedTerminal(AgentKind::shell, std::nullopt, std::nullopt, std::nullopt, {});
        EXPECT_TRUE(card);
        return *card;
    }

    QList<QUuid> nodeIDs() const {
        QList<QUuid> ids;
        for (const CanvasNode& each : store.nodes()) ids.append(each.id);
        return ids;
    }
};

TEST_F(CanvasStoreWorkspaceSwitchTest, SwitchingAwayAndBackKeepsTheLiveCanvasAndReadsNoFile) {
    const QUuid a = activeWorkspace(projectA);
    const QUuid b = addWorkspace(projectB);
    const CanvasNode shell = addShell();
    const CanvasNode page = store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/video")));
    ASSERT_EQ(engines.made.size(), 1);
    const QPointer<test::ScriptedBrowserEngine> pageEngine = engines.made.first();
    const auto scripts = [&] {
        QStringList sources;
        for (const auto& script : pageEngine->scripts) sources.append(script.source);
        return sources;
    };
    clock.advance(CanvasTiler::retileAfterAddDelay);
    const CanvasNode tiled = *store.node(shell.id);
    const QList<QUuid> before = nodeIDs();
    TerminalSession* session = terminals.session(shell.id);
    ASSERT_TRUE(session);
    store.camera().focus(shell.id);
    ASSERT_TRUE(store.camera().focusedNodeID());

    const SwitchResult toB = switchTo(b);
    ASSERT_TRUE(toB);
    EXPECT_TRUE(toB->switched);
    EXPECT_TRUE(toB->warnings.isEmpty());
    EXPECT_EQ(workspaces.activeWorkspaceID(), b);
    EXPECT_TRUE(store.nodes().isEmpty());
    EXPECT_FALSE(store.camera().focusedNodeID());
    EXPECT_FALSE(store.isSwitchingWorkspace());
    EXPECT_TRUE(store.runtimeCache().canvases().contains(a));
    // Media paused, the agent still running, and A's file written with the normal frames.
    EXPECT_EQ(scripts(),
              QStringList{QStringLiteral(
                  "document.querySelectorAll('video,audio').forEach(m => { try { m.pause(); } catch (e) {} });")});
    EXPECT_EQ(terminals.session(shell.id), session);
    EXPECT_TRUE(session->isRunning());
    const QJsonArray saved = savedCanvas(a)["nodes"].toArray();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].toObject()["x"].toDouble(), tiled.position.x());
    EXPECT_EQ(saved[0].toObject()["width"].toDouble(), tiled.size.width());

    // Whatever the file says now, going back puts the live cards back without reading it.
    const QByteArray scrambled("not a canvas");
    writeBytes(canvasFile(a), scrambled);
    const SwitchResult toA = switchTo(a);
    ASSERT_TRUE(toA);
    EXPECT_TRUE(toA->switched);
    EXPECT_TRUE(toA->warnings.isEmpty());
    EXPECT_EQ(nodeIDs(), before);
    EXPECT_EQ(store.node(shell.id)->position, tiled.position);
    EXPECT_EQ(terminals.session(shell.id), session);
    EXPECT_FALSE(std::get<BrowserNodeContent>(store.node(page.id)->content).model->isTornDown());
    EXPECT_FALSE(store.runtimeCache().canvases().contains(a));
    EXPECT_EQ(readBytes(canvasFile(a)), scrambled);
    EXPECT_EQ(canvasFiles().filter(QStringLiteral("unreadable")), QStringList{});
    // B is set aside in turn, empty as it was.
    EXPECT_TRUE(store.runtimeCache().canvases().value(b).nodes.isEmpty());
    EXPECT_TRUE(store.runtimeCache().canvases().contains(b));
}

TEST_F(CanvasStoreWorkspaceSwitchTest, SwitchingToTheActiveOrAMissingWorkspaceLeavesTheCanvas) {
    const QUuid a = activeWorkspace(projectA);
    addShell();
    const QList<QUuid> before = nodeIDs();
    workspaces.setShowingGallery(true);

    const SwitchResult same = switchTo(a);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->switched);
    EXPECT_FALSE(workspaces.isShowingGallery());
    EXPECT_EQ(nodeIDs(), before);

    const SwitchResult missing = switchTo(QUuid::createUuid());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), WorkspaceStoreError::workspaceNotFound());
    EXPECT_EQ(workspaces.activeWorkspaceID(), a);
    EXPECT_EQ(nodeIDs(), before);
}

// A switch whose target restores from a file holds the canvas while the agent lookups run.
class HeldSwitchTest : public CanvasStoreWorkspaceSwitchTest {
protected:
    void SetUp() override {
        CanvasStoreWorkspaceSwitchTest::SetUp();
        installAgent(AgentKind::claude);
        a = activeWorkspace(projectA);
        b = addWorkspace(projectB);
        c = addWorkspace(folder.path());
        writeCanvas(c, canvas({terminalCard(AgentKind::claude, QStringLiteral("api"))}));
    }

    QUuid a;
    QUuid b;
    QUuid c;
};

TEST_F(HeldSwitchTest, ASwitchHeldOffForFiveSecondsSaysItDidNotSwitch) {
    addShell();
    auto first = store.switchWorkspace(c);
    ASSERT_TRUE(store.isSwitchingWorkspace());
    auto second = store.switchWorkspace(b);
    clock.advance(4950ms);
    EXPECT_FALSE(second.isReady());
    clock.advance(50ms);
    const SwitchResult refused = QCoro::waitFor(second);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->switched);

    const SwitchResult done = QCoro::waitFor(first);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->switched);
    EXPECT_EQ(workspaces.activeWorkspaceID(), c);
    ASSERT_EQ(store.nodes().size(), 1);
    EXPECT_EQ(store.nodes().first().title, QStringLiteral("api"));
    EXPECT_FALSE(store.isSwitchingWorkspace());
}

TEST_F(HeldSwitchTest, WaitingSwitchesGoAheadOnceTheFirstEnds) {
    auto first = store.switchWorkspace(c);
    auto sameTarget = store.switchWorkspace(c);
    auto other = store.switchWorkspace(b);
    ASSERT_TRUE(QCoro::waitFor(first));
    const QList<QUuid> shown = nodeIDs();
    clock.advance(50ms);
    // One found its target shown already and changed nothing; the other switched.
    const SwitchResult alreadyThere = QCoro::waitFor(sameTarget);
    ASSERT_TRUE(alreadyThere);
    EXPECT_TRUE(alreadyThere->switched);
    const SwitchResult switched = QCoro::waitFor(other);
    ASSERT_TRUE(switched);
    EXPECT_TRUE(switched->switched);
    EXPECT_EQ(workspaces.activeWorkspaceID(), b);
    EXPECT_EQ(store.runtimeCache().canvases().value(c).nodes.size(), shown.size());
}

TEST_F(HeldSwitchTest, AFailedActivationPutsTheLeftCanvasBackBeforeAnythingSavesIt) {
    auto first = store.switchWorkspace(c);
    auto second = store.switchWorkspace(b);
    // The target goes away while the second switch waits.
    ASSERT_TRUE(workspaces.deleteRecord(b));
    ASSERT_TRUE(QCoro::waitFor(first));
    const QList<QUuid> cards = nodeIDs();
    ASSERT_EQ(cards.size(), 1);
    clock.advance(CanvasRestorer::arrangeAfterRestoreDelay);
    const QByteArray saved = readBytes(canvasFile(c));

    const SwitchResult failed = QCoro::waitFor(second);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), WorkspaceStoreError::workspaceNotFound());
    EXPECT_EQ(workspaces.activeWorkspaceID(), c);
    EXPECT_EQ(nodeIDs(), cards);
    EXPECT_TRUE(terminals.session(cards.first()));
    EXPECT_FALSE(store.isSwitchingWorkspace());
    EXPECT_FALSE(store.runtimeCache().canvases().contains(c));
    store.persist();
    EXPECT_EQ(readBytes(canvasFile(c)), saved);
}

TEST_F(HeldSwitchTest, LeavingAnUnfinishedRestoreSavesAndCachesNothing) {
    ASSERT_TRUE(workspaces.activate(c));
    const QByteArray saved = readBytes(canvasFile(c));
    auto restoring = store.restore();
    ASSERT_EQ(store.restorer().workspaceRestoreInFlightID(), c);

    const SwitchResult left = switchTo(a);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->switched);
    EXPECT_FALSE(store.runtimeCache().canvases().contains(c));
    EXPECT_EQ(readBytes(canvasFile(c)), saved);
    EXPECT_EQ(QCoro::waitFor(restoring),
              QStringList{QStringLiteral(
                  "Saved workspace restore was skipped because the canvas changed while agents were being checked.")});
    EXPECT_TRUE(store.nodes().isEmpty());

    // Shown again, it comes back from its file.
    const SwitchResult back = switchTo(c);
    ASSERT_TRUE(back);
    ASSERT_EQ(store.nodes().size(), 1);
    EXPECT_EQ(store.nodes().first().title, QStringLiteral("api"));
}

TEST_F(CanvasStoreWorkspaceSwitchTest, DeletingAWorkspaceStopsItsAgentsShownOrCached) {
    const QUuid a = activeWorkspace(projectA);
    const QUuid b = addWorkspace(projectB);
    const QUuid c = addWorkspace(folder.path());
    const CanvasNode shellA = addShell();
    const CanvasNode pageA = store.addBrowserCommitted(std::nullopt);
    ASSERT_TRUE(switchTo(b));
    const CanvasNode shellB = addShell();
    // A session of B's that sits on no card.
    auto stray = terminals.createPreparedSession(AgentKind::shell, std::nullopt, std::nullopt, std::nullopt, {}, false);
    ASSERT_TRUE(stray);
    const QUuid strayId = (*stray)->id;
    terminals.setWorkspaceID(strayId, b);
    ASSERT_TRUE(switchTo(c));
    const CanvasNode shellC = addShell();
    ASSERT_TRUE(QFile::exists(canvasFile(a)));

    // A cached workspace: its agents stop although they are not shown.
    const auto deletedA = QCoro::waitFor(store.deleteWorkspace(a));
    ASSERT_TRUE(deletedA);
    EXPECT_TRUE(deletedA->isEmpty());
    EXPECT_FALSE(terminals.session(shellA.id));
    EXPECT_TRUE(std::get<BrowserNodeContent>(pageA.content).model->isTornDown());
    EXPECT_FALSE(store.runtimeCache().canvases().contains(a));
    EXPECT_FALSE(QFile::exists(canvasFile(a)));
    EXPECT_EQ(workspaces.activeWorkspaceID(), c);
    EXPECT_EQ(nodeIDs(), QList<QUuid>{shellC.id});
    EXPECT_TRUE(terminals.session(shellB.id));

    // The shown workspace: its cards and stray sessions stop, and the other one comes
    // back from its cache.
    ASSERT_TRUE(switchTo(b));
    const auto deletedB = QCoro::waitFor(store.deleteWorkspace(b));
    ASSERT_TRUE(deletedB);
    EXPECT_TRUE(deletedB->isEmpty());
    EXPECT_FALSE(terminals.session(shellB.id));
    EXPECT_FALSE(terminals.session(strayId));
    EXPECT_TRUE(terminals.sessionIDs(b).isEmpty());
    EXPECT_EQ(workspaces.activeWorkspaceID(), c);
    EXPECT_EQ(nodeIDs(), QList<QUuid>{shellC.id});
    EXPECT_TRUE(terminals.session(shellC.id));

    // The last one stays.
    const auto last = QCoro::waitFor(store.deleteWorkspace(c));
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error(), WorkspaceStoreError::cannotDeleteLastWorkspace());
    const auto unknown = QCoro::waitFor(store.deleteWorkspace(QUuid::createUuid()));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), WorkspaceStoreError::workspaceNotFound());
    EXPECT_EQ(nodeIDs(), QList<QUuid>{shellC.id});
}

TEST_F(CanvasStoreWorkspaceSwitchTest, DeletingTheShownWorkspaceRestoresTheNextFromItsFile) {
    const QUuid a = activeWorkspace(projectA);
    const QUuid b = addWorkspace(projectB);
    writeCanvas(b, canvas({terminalCard(AgentKind::grok, QStringLiteral("later"))}));
    addShell();

    const auto deleted = QCoro::waitFor(store.deleteWorkspace(a));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, QStringList{describe(TerminalLaunchError::executableUnavailable(AgentKind::grok))});
    EXPECT_EQ(workspaces.activeWorkspaceID(), b);
    ASSERT_EQ(store.nodes().size(), 1);
    EXPECT_TRUE(store.restorer().isTerminalAwaitingRestoration(store.nodes().first().id));
    EXPECT_TRUE(terminals.sessions().isEmpty());
}

TEST_F(CanvasStoreWorkspaceSwitchTest, DeletingAWorkspaceInFocusModeLeavesNoFocusCameraForTheNext) {
    const QUuid a = activeWorkspace(projectA);
    const QUuid b = addWorkspace(projectB);
    ASSERT_TRUE(switchTo(b));
    // Shown again untiled, so nothing on the way leaves focus mode by chance.
    store.tiler().setLayoutMode(CanvasLayoutMode::manual);
    ASSERT_TRUE(switchTo(a));
    const CanvasNode shell = addShell();
    store.camera().pan(QSizeF(300, 200));
    store.camera().focus(shell.id);
    ASSERT_TRUE(store.camera().focusPresentationState());

    ASSERT_TRUE(QCoro::waitFor(store.deleteWorkspace(a)));
    EXPECT_EQ(workspaces.activeWorkspaceID(), b);
    EXPECT_FALSE(store.camera().focusedNodeID());
    EXPECT_FALSE(store.camera().focusPresentationState());
    store.persist();
    EXPECT_EQ(savedCanvas(b)["offsetX"].toDouble(), store.camera().offset().width());
    EXPECT_EQ(savedCanvas(b)["scale"].toDouble(), store.camera().scale());
}

TEST_F(CanvasStoreWorkspaceSwitchTest, PlaceholdersStayRetryableAcrossASwitch) {
    const QUuid a = activeWorkspace(projectA);
    const QUuid b = addWorkspace(projectB);
    writeCanvas(a, canvas({terminalCard(AgentKind::codex, QStringLiteral("review"))}));
    restore();
    const QUuid placeholder = store.nodes().first().id;
    ASSERT_TRUE(switchTo(b));
    ASSERT_TRUE(switchTo(a));
    EXPECT_TRUE(store.restorer().isTerminalAwaitingRestoration(placeholder));

    installAgent(AgentKind::codex);
    QCoro::waitFor(store.restorer().retryRestoredTerminal(placeholder, std::nullopt, true, std::nullopt));
    ASSERT_EQ(store.nodes().size(), 1);
    EXPECT_FALSE(store.restorer().isTerminalAwaitingRestoration(placeholder));
    EXPECT_TRUE(terminals.session(store.nodes().first().id));
    EXPECT_EQ(terminals.workspaceID(store.nodes().first().id), a);
}

}  // namespace
