#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/ScriptedFolderPicker.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Canvas/CanvasToolbarModel.h"
#include "UI/Canvas/CanvasViewModel.h"

namespace qm {
namespace {

using Result = std::expected<QStringList, QString>;

class CanvasToolbarModelTest : public ::testing::Test {
protected:
    CanvasToolbarModelTest() {
        actions.switchWorkspace = [this](QUuid id) -> QCoro::Task<Result> {
            switched.append(id);
            co_return switchResult;
        };
        actions.deleteWorkspace = [this](QUuid id) -> QCoro::Task<Result> {
            deleted.append(id);
            co_return deleteResult;
        };
        actions.revealFolder = [this](const QString& folder) { revealed.append(folder); };
        model = std::make_unique<CanvasToolbarModel>(canvas, errors, nullptr, nullptr, &picker, actions);
    }

    QString folder(const QString& name) {
        QDir(home.path()).mkpath(name);
        return QDir(home.filePath(name)).canonicalPath();
    }

    QStringList toastLines() const {
        QStringList lines;
        for (const Toast& toast : errors.toasts()) lines.append(toast.title + " | " + toast.message);
        return lines;
    }

    QTemporaryDir home;
    ManualClock clock;
    ErrorCenter errors{clock};
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{home.filePath(QStringLiteral("support")), home.path(), clock};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
    ScriptedFolderPicker picker;
    Result switchResult = QStringList{};
    Result deleteResult = QStringList{};
    QList<QUuid> switched;
    QList<QUuid> deleted;
    QStringList revealed;
    CanvasToolbarModel::Actions actions;
    std::unique_ptr<CanvasToolbarModel> model;
};

TEST_F(CanvasToolbarModelTest, SwitchShowsAtMostTwoWarningsAndFailuresAsErrors) {
    const QString id = workspaces.activeWorkspaceID()->toString(QUuid::WithoutBraces);
    switchResult = QStringList{"first", "second", "third"};
    model->switchTo(id);
    EXPECT_EQ(switched.size(), 1) << "the active workspace is switched to all the same";
    EXPECT_EQ(toastLines(),
              QStringList({"A saved agent wasn't reopened | first", "A saved agent wasn't reopened | second"}));

    switchResult = std::unexpected(QStringLiteral("That workspace no longer exists."));
    model->switchTo(id);
    EXPECT_EQ(toastLines().last(), QStringLiteral("Workspace couldn't open | That workspace no longer exists."));

    model->switchTo(QStringLiteral("not an id"));
    EXPECT_EQ(switched.size(), 2);
}

TEST_F(CanvasToolbarModelTest, CreateFromAFolderSwitchesAndSaysWhereTerminalsOpen) {
    picker.enqueue(std::nullopt);
    model->chooseFolderAndCreate();
    EXPECT_TRUE(errors.toasts().isEmpty()) << "a cancelled panel is no failure";
    EXPECT_EQ(workspaces.workspaces().size(), 1);

    const QString api = folder(QStringLiteral("api"));
    picker.enqueue(api);
    model->chooseFolderAndCreate();
    ASSERT_EQ(workspaces.workspaces().size(), 2);
    EXPECT_EQ(switched, QList<QUuid>({workspaces.workspaces().last().id}));
    EXPECT_EQ(toastLines(), QStringList({"Workspace ready | Every terminal in api opens in " + api + "."}));

    // The same folder again: the store refuses, the toast says so.
    picker.enqueue(api);
    model->chooseFolderAndCreate();
    EXPECT_TRUE(
        toastLines().last().startsWith(QStringLiteral("Workspace wasn't created | That folder already belongs")));

    // A failed switch after the record was made: one toast, and the record stays.
    switchResult = std::unexpected(QStringLiteral("Switching failed."));
    picker.enqueue(folder(QStringLiteral("web")));
    model->chooseFolderAndCreate();
    EXPECT_EQ(toastLines().last(), QStringLiteral("Workspace wasn't created | Switching failed."));
    EXPECT_EQ(workspaces.workspaces().size(), 3);
}

TEST_F(CanvasToolbarModelTest, RenameDeleteAndRevealActOnTheActiveWorkspace) {
    const QuillmereWorkspace active = *workspaces.activeWorkspace();
    model->commitRename(QStringLiteral("   "));
    EXPECT_EQ(toastLines(), QStringList({"Workspace wasn't renamed | Give the workspace a name."}));
    model->commitRename(QStringLiteral("  Backend  "));
    EXPECT_EQ(model->activeWorkspaceName(), QStringLiteral("Backend"));
    EXPECT_EQ(errors.toasts().size(), 1);

    model->showFolder();
    EXPECT_EQ(revealed, QStringList({active.folderPath}));

    model->commitDelete();
    EXPECT_EQ(deleted, QList<QUuid>({active.id}));
    EXPECT_EQ(toastLines().last(),
              QStringLiteral("Workspace deleted | ") + active.folderPath + " and its files were not changed.");
    deleteResult = std::unexpected(QStringLiteral("Keep at least one workspace."));
    model->commitDelete();
    EXPECT_EQ(toastLines().last(), QStringLiteral("Workspace wasn't deleted | Keep at least one workspace."));
}

// The confirmation is read before anything is ended: it counts the workspace's shells and
// agents whose programs still run, on a card or not, and names them while they are few.
TEST_F(CanvasToolbarModelTest, DeleteConfirmationCountsWhatStillRunsAndNamesAFew) {
    EXPECT_EQ(model->runningEndedByDelete(), QString());

    auto ended =
        terminals.createPreparedSession(AgentKind::shell, std::nullopt, std::nullopt, QStringLiteral("old"), {}, false);
    ASSERT_TRUE(ended);
    CanvasNode endedCard;
    endedCard.id = (*ended)->id;
    endedCard.content = TerminalNodeContent{(*ended)->id, AgentKind::shell};
    endedCard.size = QSizeF(400, 300);
    canvas.setNodes({endedCard});
    EXPECT_EQ(model->runningEndedByDelete(), QString()) << "a card whose program has ended";

    ASSERT_TRUE(canvas.addPreparedTerminal(AgentKind::shell, std::nullopt, std::nullopt, QStringLiteral("build"), {}));
    EXPECT_EQ(model->runningEndedByDelete(),
              QStringLiteral("1 terminal or agent is still running here. Deleting the workspace ends it: "
                             "build (Terminal)."));

    auto stray = terminals.createPreparedSession(AgentKind::shell, std::nullopt, std::nullopt,
                                                 QStringLiteral("watcher"), {}, true);
    ASSERT_TRUE(stray);
    terminals.setWorkspaceID((*stray)->id, *workspaces.activeWorkspaceID());
    auto elsewhere = terminals.createPreparedSession(AgentKind::shell, std::nullopt, std::nullopt,
                                                     QStringLiteral("other workspace"), {}, true);
    ASSERT_TRUE(elsewhere);
    terminals.setWorkspaceID((*elsewhere)->id, QUuid::createUuid());
    EXPECT_EQ(model->runningEndedByDelete(),
              QStringLiteral("2 terminals or agents are still running here. Deleting the workspace ends them: "
                             "build (Terminal), watcher (Terminal)."));

    ASSERT_TRUE(canvas.addPreparedTerminal(AgentKind::shell, std::nullopt, std::nullopt, QStringLiteral("a"), {}));
    ASSERT_TRUE(canvas.addPreparedTerminal(AgentKind::shell, std::nullopt, std::nullopt, QStringLiteral("b"), {}));
    EXPECT_EQ(model->runningEndedByDelete(),
              QStringLiteral("4 terminals or agents are still running here. Deleting the workspace ends them."));
}

TEST_F(CanvasToolbarModelTest, UnwiredCommandsSayTheyDidNotHappen) {
    CanvasToolbarModel bare(canvas, errors, nullptr, nullptr, nullptr, {});
    bare.switchTo(workspaces.activeWorkspaceID()->toString());
    bare.addAgent(0);
    bare.addAgent(99);
    ASSERT_EQ(errors.toasts().size(), 2);
    EXPECT_EQ(errors.toasts()[0].title, QStringLiteral("Workspace couldn't open"));
    EXPECT_EQ(errors.toasts()[1].title, QStringLiteral("Couldn't open Terminal"));
}

TEST_F(CanvasToolbarModelTest, ShowingTheGallerySavesTheCanvasFirst) {
    const QString file = workspaces.canvasFilePath(*workspaces.activeWorkspaceID());
    QFile::remove(file);
    model->showGallery();
    EXPECT_TRUE(workspaces.isShowingGallery());
    EXPECT_TRUE(QFile::exists(file));
}

TEST_F(CanvasToolbarModelTest, CardOrderMovesRefuseSelfAndUnknownIds) {
    CanvasViewModel view(canvas);
    QList<CanvasNode> nodes;
    for (const char* title : {"a", "b", "c"}) {
        CanvasNode node;
        node.id = QUuid::createUuid();
        node.content = TerminalNodeContent{QUuid::createUuid(), AgentKind::codex};
        node.title = QString::fromLatin1(title);
        node.size = QSizeF(400, 300);
        nodes.append(node);
    }
    canvas.setNodes(nodes);
    const auto text = [](const CanvasNode& n) { return n.id.toString(QUuid::WithoutBraces); };
    EXPECT_FALSE(view.moveCard(text(nodes[0]), text(nodes[0])));
    EXPECT_FALSE(view.moveCard(QStringLiteral("from another app"), text(nodes[0])));
    EXPECT_FALSE(view.moveCard(QUuid::createUuid().toString(), text(nodes[0])));
    EXPECT_TRUE(view.moveCard(text(nodes[0]), text(nodes[2])));
    QStringList titles;
    for (const QVariant& row : view.orderedCards()) titles.append(row.toMap().value("title").toString());
    EXPECT_EQ(titles, QStringList({"b · Codex", "c · Codex", "a · Codex"}));
}

}  // namespace
}  // namespace qm
