#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalLaunchError.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceCanvasSummary.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "PlatformFakes/ScriptedFolderPicker.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Window/WorkspaceGalleryModel.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// The gallery over the harness's real workspace and canvas stores in a temporary folder.
class WorkspaceGalleryModelTest : public ::testing::Test {
protected:
    WorkspaceGalleryModel& gallery() { return *ui.gallery; }
    const AgentChatRowListModel& cards() { return *ui.gallery->cards(); }

    QString folder(const QString& name) {
        QDir(ui.home.path()).mkpath(name);
        return QDir(ui.home.filePath(name)).canonicalPath();
    }

    // A workspace for a new folder, opened a second after the one opened before it.
    QuillmereWorkspace addWorkspace(const QString& name) {
        const auto created = ui.workspaces->create(folder(name));
        EXPECT_TRUE(created.has_value());
        ui.clock.advance(1s);
        EXPECT_TRUE(ui.workspaces->activate(created->id).has_value());
        ui.workspaces->setShowingGallery(true);
        return *created;
    }

    void writeCanvas(const QUuid& id, const QJsonArray& nodes, const QString& layout) {
        QFile file(ui.workspaces->canvasFilePath(id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QJsonDocument(
                QJsonObject{{"nodes", nodes}, {"offsetX", 0}, {"offsetY", 0}, {"scale", 1}, {"layoutMode", layout}})
                .toJson());
    }

    static QJsonObject card(const QString& kind, const QString& title, AgentKind agent = AgentKind::shell) {
        QJsonObject node{{"kind", kind},   {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                         {"title", title}, {"x", 0},
                         {"y", 0},         {"width", 500},
                         {"height", 300}};
        if (kind == QLatin1String("terminal")) node.insert("agent", rawValue(agent));
        return node;
    }

    QString text(const QuillmereWorkspace& workspace, const char* role) {
        return cards().value(workspaceIdText(workspace.id), QString::fromLatin1(role)).toString();
    }
    bool flag(const QuillmereWorkspace& workspace, const char* role) {
        return cards().value(workspaceIdText(workspace.id), QString::fromLatin1(role)).toBool();
    }

    QStringList keys() {
        QStringList list;
        for (const AgentChatRowListModel::Row& row : cards().rows()) list.append(row.key);
        return list;
    }

    QStringList toastLines() const {
        QStringList lines;
        for (const Toast& toast : ui.errors->toasts()) lines.append(toast.title + " | " + toast.message);
        return lines;
    }

    bool toastsReach(qsizetype count) {
        return ui.runUntil([&] { return ui.errors->toasts().size() >= count; });
    }

    QmlHarness ui;
};

TEST_F(WorkspaceGalleryModelTest, SummaryLinesCountAgentsTerminalsAndBrowsersInTheSingularOnlyForOne) {
    const struct {
        int terminals;
        int agents;
        int browsers;
        const char* line;
    } cases[] = {
        {1, 0, 0, "1 terminal · 0 browsers"},           {3, 0, 1, "3 terminals · 1 browser"},
        {0, 0, 2, "0 terminals · 2 browsers"},          {1, 1, 0, "1 agent · 0 browsers"},
        {3, 2, 1, "2 agents · 1 terminal · 1 browser"},
    };
    for (const auto& each : cases) {
        const WorkspaceCanvasSummary summary{
            .terminals = each.terminals, .browsers = each.browsers, .agents = each.agents};
        EXPECT_EQ(WorkspaceGalleryModel::summaryLine(summary), QString::fromUtf8(each.line));
    }
}

TEST_F(WorkspaceGalleryModelTest, CardsRunNewestOpenedFirstWithTheirCanvasAndOneActiveCard) {
    const QuillmereWorkspace first = *ui.workspaces->activeWorkspace();
    EXPECT_FALSE(flag(first, "canDelete")) << "the only workspace cannot be deleted";

    const QuillmereWorkspace api = addWorkspace(QStringLiteral("api"));
    const QuillmereWorkspace web = addWorkspace(QStringLiteral("web"));
    writeCanvas(api.id, {card("terminal", "build"), card("image", "shot")}, QStringLiteral("no such mode"));
    writeCanvas(web.id,
                {card("terminal", "a"), card("terminal", "b", AgentKind::claude),
                 card("terminal", "c", AgentKind::codex), card("browser", "docs")},
                QStringLiteral("twoColumns"));
    ASSERT_TRUE(ui.workspaces->activate(api.id));
    ui.workspaces->setShowingGallery(false);
    ui.workspaces->setShowingGallery(true);

    EXPECT_EQ(keys(), QStringList({workspaceIdText(api.id), workspaceIdText(web.id), workspaceIdText(first.id)}));
    EXPECT_EQ(text(api, "summaryLine"), QStringLiteral("1 terminal · 0 browsers"));
    EXPECT_EQ(text(api, "layoutMode"), QStringLiteral("autoGrid")) << "an unknown mode draws the equal grid";
    EXPECT_EQ(text(web, "summaryLine"), QStringLiteral("2 agents · 1 terminal · 1 browser"))
        << "an agent's card is no plain terminal";
    EXPECT_EQ(text(web, "layoutMode"), QStringLiteral("twoColumns"));
    EXPECT_EQ(text(api, "folderPath"), api.folderPath);
    for (const QuillmereWorkspace& each : {api, web, first}) {
        EXPECT_EQ(flag(each, "isActive"), each.id == api.id) << each.name.toStdString();
        EXPECT_TRUE(flag(each, "canDelete")) << each.name.toStdString();
    }
    EXPECT_TRUE(gallery().hasActiveWorkspace());
    EXPECT_EQ(gallery().activeName(), QStringLiteral("api"));

    QStringList presets;
    for (const AgentChatRowListModel::Row& row : gallery().presets()->rows())
        presets.append(row.key + "=" + row.values.value(0).toString());
    EXPECT_EQ(presets, QStringList({"autoGrid=Equal Grid", "focusStack=Focus + Stack", "twoColumns=Two Columns",
                                    "sideBySide=Side by Side", "stacked=Rows", "manual=Manual"}));
}

// A folder's path comes from the user's disk: one line, whatever it holds.
TEST_F(WorkspaceGalleryModelTest, FolderPathsShowAsOneLine) {
    const auto created = ui.workspaces->create(folder(QStringLiteral("two\nlines\u202Eright")));
    ASSERT_TRUE(created);
    ui.workspaces->setShowingGallery(true);
    EXPECT_TRUE(text(*created, "folderPath").endsWith(QStringLiteral("/two lines right")))
        << text(*created, "folderPath").toStdString();
}

TEST_F(WorkspaceGalleryModelTest, CreatingFromAFolderOpensItAndAFolderInUseIsRefusedWithTheStoresText) {
    ui.workspaces->setShowingGallery(true);
    ui.galleryFolders->enqueue(std::nullopt);
    gallery().chooseFolderAndCreate();
    ui.settle();
    EXPECT_TRUE(ui.errors->toasts().isEmpty()) << "a cancelled panel is no failure";
    EXPECT_EQ(ui.workspaces->workspaces().size(), 1);
    EXPECT_TRUE(ui.workspaces->isShowingGallery());

    const QString api = folder(QStringLiteral("api"));
    ui.galleryFolders->enqueue(api);
    gallery().chooseFolderAndCreate();
    ASSERT_TRUE(toastsReach(1));
    EXPECT_EQ(toastLines(), QStringList({"Workspace ready | Every terminal in api will open in " + api + "."}));
    ASSERT_EQ(ui.workspaces->workspaces().size(), 2);
    EXPECT_EQ(ui.workspaces->activeWorkspace()->folderPath, api);
    EXPECT_FALSE(ui.workspaces->isShowingGallery()) << "the switch leaves the gallery";

    const auto refused = ui.workspaces->create(api);
    ASSERT_FALSE(refused);
    ui.galleryFolders->enqueue(api);
    gallery().chooseFolderAndCreate();
    ASSERT_TRUE(toastsReach(2));
    EXPECT_EQ(toastLines().last(), QStringLiteral("Workspace wasn't created | ") + describe(refused.error()));
    EXPECT_EQ(ui.workspaces->workspaces().size(), 2);
    EXPECT_EQ(ui.errors->toasts().last().style, ToastStyle::error);
}

// Three saved agents that cannot start again (their programs are not installed) give
// three warnings, of which the first two are shown. A workspace that is gone says it could not open.
TEST_F(WorkspaceGalleryModelTest, OpeningWarnsOfTheFirstTwoUnreopenedAgentsAndSaysWhenItFails) {
    const auto created = ui.workspaces->create(folder(QStringLiteral("agents")));
    ASSERT_TRUE(created);
    writeCanvas(created->id,
                {card("terminal", "one", AgentKind::codex), card("terminal", "two", AgentKind::claude),
                 card("terminal", "three", AgentKind::gemini)},
                QStringLiteral("autoGrid"));
    ui.workspaces->setShowingGallery(true);

    gallery().open(workspaceIdText(created->id));
    ASSERT_TRUE(toastsReach(2));
    ui.settle();
    ASSERT_EQ(ui.errors->toasts().size(), 2);
    for (const Toast& toast : ui.errors->toasts()) {
        EXPECT_EQ(toast.style, ToastStyle::warning);
        EXPECT_EQ(toast.title, QStringLiteral("A saved agent wasn't reopened"));
    }
    const QStringList missing = {describe(TerminalLaunchError::executableUnavailable(AgentKind::codex)),
                                 describe(TerminalLaunchError::executableUnavailable(AgentKind::claude)),
                                 describe(TerminalLaunchError::executableUnavailable(AgentKind::gemini))};
    const QString shown0 = ui.errors->toasts()[0].message;
    const QString shown1 = ui.errors->toasts()[1].message;
    EXPECT_TRUE(missing.contains(shown0)) << shown0.toStdString();
    EXPECT_TRUE(missing.contains(shown1)) << shown1.toStdString();
    EXPECT_NE(shown0, shown1);
    EXPECT_EQ(ui.workspaces->activeWorkspaceID(), created->id);
    EXPECT_FALSE(ui.workspaces->isShowingGallery());

    // The active workspace from the toolbar's open button: back to its canvas, no toast.
    ui.workspaces->setShowingGallery(true);
    ASSERT_TRUE(ui.runUntil([&] { return !ui.canvas->nodes().isEmpty(); }));
    gallery().openActive();
    ASSERT_TRUE(ui.runUntil([&] { return !ui.workspaces->isShowingGallery(); }));
    EXPECT_EQ(ui.errors->toasts().size(), 2);

    gallery().open(workspaceIdText(QUuid::createUuid()));
    ASSERT_TRUE(toastsReach(3));
    EXPECT_EQ(ui.errors->toasts().last().title, QStringLiteral("Workspace couldn't open"));
    EXPECT_EQ(ui.errors->toasts().last().style, ToastStyle::error);
}

TEST_F(WorkspaceGalleryModelTest, RenameAnnouncesTheStoredNameAndClosesTheQuestionEitherWay) {
    const QuillmereWorkspace first = *ui.workspaces->activeWorkspace();
    const QuillmereWorkspace api = addWorkspace(QStringLiteral("api"));

    gallery().beginRename(workspaceIdText(api.id));
    EXPECT_TRUE(gallery().renaming());
    EXPECT_EQ(gallery().renameText(), QStringLiteral("api"));
    gallery().cancelRename();
    EXPECT_FALSE(gallery().renaming());
    gallery().commitRename(QStringLiteral("ignored"));
    EXPECT_TRUE(ui.errors->toasts().isEmpty()) << "no question, nothing renamed";

    const struct {
        const char* typed;
        const char* toast;
    } cases[] = {
        {"  Backend  ", "Workspace renamed | Backend"},
        {"BACKEND", "Workspace renamed | BACKEND"},
        {"   ", "Workspace wasn't renamed | Give the workspace a name."},
    };
    for (const auto& each : cases) {
        gallery().beginRename(workspaceIdText(api.id));
        gallery().commitRename(QString::fromUtf8(each.typed));
        EXPECT_FALSE(gallery().renaming()) << each.typed;
        EXPECT_EQ(toastLines().last(), QString::fromUtf8(each.toast)) << each.typed;
    }
    EXPECT_EQ(text(api, "name"), QStringLiteral("BACKEND"));

    // Another workspace's name is taken: the store's own sentence.
    gallery().beginRename(workspaceIdText(api.id));
    gallery().commitRename(first.name);
    EXPECT_TRUE(toastLines().last().startsWith(QStringLiteral("Workspace wasn't renamed | ")))
        << toastLines().last().toStdString();
    EXPECT_EQ(ui.workspaces->workspace(api.id)->name, QStringLiteral("BACKEND"));
}

QMap<QString, QByteArray> filesUnder(const QString& root) {
    QMap<QString, QByteArray> files;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile file(it.next());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files.insert(QDir(root).relativeFilePath(file.fileName()), file.readAll());
    }
    return files;
}

TEST_F(WorkspaceGalleryModelTest, DeletingTheActiveWorkspaceLeavesItsFolderUntouchedAndActivatesTheNext) {
    const QuillmereWorkspace first = *ui.workspaces->activeWorkspace();
    const QuillmereWorkspace project = addWorkspace(QStringLiteral("project"));
    QDir(project.folderPath).mkpath(QStringLiteral("src/.git"));
    for (const auto& [name, bytes] :
         {std::pair{"README.md", QByteArray("# project\n")}, std::pair{"src/main.cpp", QByteArray("int main() {}\n")},
          std::pair{"src/.git/HEAD", QByteArray("ref: refs/heads/main\n")}}) {
        QFile file(QDir(project.folderPath).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const QMap<QString, QByteArray> before = filesUnder(project.folderPath);
    ASSERT_EQ(before.size(), 3);

    gallery().beginDelete(workspaceIdText(project.id));
    EXPECT_TRUE(gallery().deleting());
    EXPECT_EQ(gallery().deleteRunningNotice(), QString()) << "nothing runs there";
    gallery().cancelDelete();
    EXPECT_FALSE(gallery().deleting());
    gallery().commitDelete();
    ui.settle();
    EXPECT_EQ(ui.workspaces->workspaces().size(), 2) << "no question, nothing deleted";

    gallery().beginDelete(workspaceIdText(project.id));
    gallery().commitDelete();
    EXPECT_FALSE(gallery().deleting()) << "the question closes before the delete runs";
    ASSERT_TRUE(toastsReach(1));
    EXPECT_EQ(toastLines(),
              QStringList({"Workspace deleted | " + project.folderPath + " and its files were not changed."}));
    EXPECT_EQ(filesUnder(project.folderPath), before);
    EXPECT_EQ(keys(), QStringList({workspaceIdText(first.id)}));
    EXPECT_TRUE(flag(first, "isActive"));
    EXPECT_FALSE(flag(first, "canDelete"));
    EXPECT_TRUE(ui.workspaces->isShowingGallery()) << "a delete leaves the gallery on screen";

    // The last one left: the store refuses, the toast says so.
    gallery().beginDelete(workspaceIdText(first.id));
    gallery().commitDelete();
    ASSERT_TRUE(toastsReach(2));
    EXPECT_TRUE(toastLines().last().startsWith(QStringLiteral("Workspace wasn't deleted | ")));
    EXPECT_EQ(ui.workspaces->workspaces().size(), 1);
}

// Deleting a workspace ends what still runs in it, shown or not: the question says so
// for whichever workspace it is about, the one on screen or another.
TEST_F(WorkspaceGalleryModelTest, TheDeleteQuestionNamesWhatStillRunsInThatWorkspace) {
    const QuillmereWorkspace first = *ui.workspaces->activeWorkspace();
    const QuillmereWorkspace api = addWorkspace(QStringLiteral("api"));
    auto watcher = ui.terminals->createPreparedSession(AgentKind::shell, std::nullopt, std::nullopt,
                                                       QStringLiteral("watcher"), {}, true);
    ASSERT_TRUE(watcher);
    ui.terminals->setWorkspaceID((*watcher)->id, first.id);

    gallery().beginDelete(workspaceIdText(first.id));
    EXPECT_EQ(gallery().deleteRunningNotice(),
              QStringLiteral("1 terminal or agent is still running here. Deleting the workspace ends it: "
                             "watcher (Terminal)."));
    gallery().cancelDelete();
    gallery().beginDelete(workspaceIdText(api.id));
    EXPECT_EQ(gallery().deleteRunningNotice(), QString());
}

TEST_F(WorkspaceGalleryModelTest, RevealShowsTheWorkspacesOwnFolderAndIgnoresUnknownIds) {
    const QuillmereWorkspace first = *ui.workspaces->activeWorkspace();
    const QuillmereWorkspace api = addWorkspace(QStringLiteral("api"));
    gallery().reveal(workspaceIdText(first.id));
    gallery().reveal(QStringLiteral("../../etc"));
    gallery().reveal(workspaceIdText(QUuid::createUuid()));
    gallery().reveal(workspaceIdText(api.id));
    EXPECT_EQ(ui.revealedFolders, QStringList({first.folderPath, api.folderPath}));
}

}  // namespace
}  // namespace qm
