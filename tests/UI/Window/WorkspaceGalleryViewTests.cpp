#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "PlatformFakes/ScriptedFolderPicker.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Window/WorkspaceGalleryModel.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

// The gallery view over the harness's real stores, in a window as wide as a laptop's.
class WorkspaceGalleryViewTest : public ::testing::Test {
protected:
    QuillmereWorkspace addWorkspace(const QString& name, const QJsonArray& nodes = {},
                                    const QString& layout = QStringLiteral("autoGrid")) {
        QDir(ui.home.path()).mkpath(name);
        const auto created = ui.workspaces->create(QDir(ui.home.filePath(name)).canonicalPath());
        EXPECT_TRUE(created.has_value());
        QFile file(ui.workspaces->canvasFilePath(created->id));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QJsonDocument(
                QJsonObject{{"nodes", nodes}, {"offsetX", 0}, {"offsetY", 0}, {"scale", 1}, {"layoutMode", layout}})
                .toJson());
        ui.clock.advance(1s);
        EXPECT_TRUE(ui.workspaces->activate(created->id).has_value());
        return *created;
    }

    static QJsonObject card(const char* kind, const char* agent = "shell") {
        return {{"kind", kind},   {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                {"agent", agent}, {"title", "t"},
                {"x", 0},         {"y", 0},
                {"width", 500},   {"height", 300}};
    }

    QQuickItem* load() {
        ui.workspaces->setShowingGallery(true);
        QQuickItem* view = ui.load(QStringLiteral("WorkspaceGalleryView.qml"), QSize(1400, 1000));
        ui.settle();
        return view;
    }

    // The workspace card showing that workspace, or null.
    QQuickItem* cardOf(const QuillmereWorkspace& workspace) {
        for (QQuickItem* each : ui.findAll(QStringLiteral("workspaceCard"))) {
            if (each->property("key").toString() == workspaceIdText(workspace.id)) return each;
        }
        return nullptr;
    }

    QQuickItem* inCard(const QuillmereWorkspace& workspace, const char* name) {
        return itemNamed(cardOf(workspace), QString::fromLatin1(name));
    }

    // Each card has its own menu: the entry of the one open.
    QQuickItem* shownEntry(const char* name) {
        for (QQuickItem* each : ui.findAll(QString::fromLatin1(name))) {
            if (each->isVisible()) return each;
        }
        return nullptr;
    }

    QmlHarness ui;
};

TEST_F(WorkspaceGalleryViewTest, EveryWorkspaceIsACardInAdaptiveColumnsWithOnlyTheActiveOneMarked) {
    const QuillmereWorkspace home = *ui.workspaces->activeWorkspace();
    const QuillmereWorkspace api = addWorkspace(QStringLiteral("api"), {card("terminal", "claude"), card("terminal")},
                                                QStringLiteral("focusStack"));
    const QuillmereWorkspace web =
        addWorkspace(QStringLiteral("web"), {card("terminal"), card("browser")}, QStringLiteral("sideBySide"));
    ASSERT_TRUE(ui.workspaces->activate(api.id));
    ASSERT_NE(load(), nullptr);

    const QList<QQuickItem*> cards = ui.findAll(QStringLiteral("workspaceCard"));
    ASSERT_EQ(cards.size(), 3);
    for (QQuickItem* each : cards) {
        EXPECT_GE(each->width(), 285);
        EXPECT_LE(each->width(), 390);
    }
    // Newest opened first, in reading order, and the new-workspace card last.
    const auto place = [&](QQuickItem* item) { return ui.sceneRect(item).topLeft(); };
    EXPECT_LT(place(cardOf(api)).x(), place(cardOf(web)).x());
    EXPECT_LT(place(cardOf(web)).x(), place(cardOf(home)).x());
    QQuickItem* newCard = ui.find(QStringLiteral("newWorkspaceCard"));
    ASSERT_NE(newCard, nullptr);
    EXPECT_GT(place(newCard).x(), place(cardOf(home)).x());

    for (const QuillmereWorkspace& each : {home, api, web}) {
        const bool active = each.id == api.id;
        EXPECT_EQ(inCard(each, "activeBadge")->isVisible(), active) << each.name.toStdString();
        EXPECT_EQ(inCard(each, "cardThumbnail")->property("selected").toBool(), active);
        EXPECT_EQ(inCard(each, "cardBorder")->property("border").value<QObject*>() != nullptr, true);
        EXPECT_EQ(inCard(each, "cardPrimaryButton")->property("text").toString(),
                  active ? QStringLiteral("Open") : QStringLiteral("Switch"));
    }
    EXPECT_EQ(inCard(api, "cardSummary")->property("text").toString(),
              QStringLiteral("1 agent · 1 terminal · 0 browsers"));
    EXPECT_EQ(inCard(web, "cardSummary")->property("text").toString(), QStringLiteral("1 terminal · 1 browser"));
    EXPECT_EQ(inCard(web, "cardThumbnail")->property("mode").toString(), QStringLiteral("sideBySide"));
    EXPECT_EQ(ui.findAll(QStringLiteral("layoutPreset")).size(), 6);
    EXPECT_TRUE(ui.find(QStringLiteral("galleryOpenButton"))->isVisible());

    ui.saveScreenshotIfAsked(QStringLiteral("workspace-gallery"), QRect(QPoint(0, 0), ui.window()->size()));
}

// Names and folders come from the user: a long name keeps its start, a long folder
// its two ends, each on one line.
TEST_F(WorkspaceGalleryViewTest, LongNamesAreCutAtTheEndAndLongFoldersInTheMiddle) {
    const QString deep = QStringLiteral("a-very-long-project-folder-name/with/many/levels/below/it/and/more");
    const QuillmereWorkspace project = addWorkspace(deep);
    ASSERT_TRUE(ui.workspaces->rename(project.id, QString(70, QChar(u'W'))));
    ASSERT_NE(load(), nullptr);

    QQuickItem* name = inCard(project, "cardName");
    QQuickItem* folder = inCard(project, "cardFolder");
    ASSERT_TRUE(name && folder);
    EXPECT_TRUE(name->property("truncated").toBool());
    EXPECT_EQ(name->property("elide").toInt(), Qt::ElideRight);
    EXPECT_EQ(name->property("lineCount").toInt(), 1);
    EXPECT_TRUE(folder->property("truncated").toBool());
    EXPECT_EQ(folder->property("elide").toInt(), Qt::ElideMiddle);
    EXPECT_EQ(folder->property("lineCount").toInt(), 1);
}

// Each question is made when asked: the card's menu opens it, its field holds the
// name, and it closes once answered; the delete entry waits for a second workspace.
TEST_F(WorkspaceGalleryViewTest, TheCardMenuRenamesAndDeletesThroughItsQuestions) {
    const QuillmereWorkspace home = *ui.workspaces->activeWorkspace();
    ASSERT_NE(load(), nullptr);
    ui.click(inCard(home, "cardMoreButton"));
    ui.settle();
    EXPECT_FALSE(shownEntry("cardDeleteItem")->isEnabled()) << "the only workspace";
    EXPECT_TRUE(shownEntry("cardRenameItem")->isEnabled());
    EXPECT_TRUE(shownEntry("cardRevealItem")->isEnabled());
    ui.click(shownEntry("cardRevealItem"));
    ui.settle();
    EXPECT_EQ(ui.revealedFolders, QStringList({home.folderPath}));

    const QuillmereWorkspace api = addWorkspace(QStringLiteral("api"));
    ui.workspaces->setShowingGallery(true);
    ui.settle();
    ui.click(inCard(api, "cardMoreButton"));
    ui.settle();
    ui.click(shownEntry("cardRenameItem"));
    ui.settle();
    const QPointer<QQuickItem> field = ui.find(QStringLiteral("galleryRenameField"));
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("api"));
    field->setProperty("text", QStringLiteral("Backend"));
    ui.click(ui.find(QStringLiteral("galleryRenameConfirm")));
    ui.settle();
    EXPECT_EQ(ui.workspaces->workspace(api.id)->name, QStringLiteral("Backend"));
    EXPECT_EQ(ui.errors->toasts().last().title, QStringLiteral("Workspace renamed"));
    EXPECT_FALSE(field && field->isVisible());

    // Cancel closes the question and renames nothing.
    ui.click(inCard(api, "cardMoreButton"));
    ui.settle();
    ui.click(shownEntry("cardRenameItem"));
    ui.settle();
    ui.click(ui.find(QStringLiteral("galleryRenameCancel")));
    ui.settle();
    EXPECT_FALSE(ui.gallery->renaming());
    const QPointer<QQuickItem> reopened = ui.find(QStringLiteral("galleryRenameField"));
    EXPECT_FALSE(reopened && reopened->isVisible());
    EXPECT_EQ(ui.errors->toasts().size(), 1);

    ui.click(inCard(api, "cardMoreButton"));
    ui.settle();
    ASSERT_TRUE(shownEntry("cardDeleteItem")->isEnabled());
    ui.click(shownEntry("cardDeleteItem"));
    ui.settle();
    const QPointer<QQuickItem> confirm = ui.find(QStringLiteral("galleryDeleteConfirm"));
    ASSERT_TRUE(confirm && confirm->isVisible());
    ui.click(confirm);
    ASSERT_TRUE(ui.runUntil([&] { return ui.errors->toasts().size() == 2; }));
    EXPECT_EQ(ui.errors->toasts().last().title, QStringLiteral("Workspace deleted"));
    ui.settle();
    EXPECT_FALSE(confirm && confirm->isVisible());
    EXPECT_EQ(ui.findAll(QStringLiteral("workspaceCard")).size(), 1);
    EXPECT_TRUE(ui.workspaces->isShowingGallery());
}

TEST_F(WorkspaceGalleryViewTest, TheToolbarCreatesFromAFolderAndReturnsToTheActiveCanvas) {
    ASSERT_NE(load(), nullptr);
    ui.galleryFolders->enqueue(std::nullopt);
    ui.click(ui.find(QStringLiteral("galleryNewButton")));
    ui.click(ui.find(QStringLiteral("newWorkspaceCard")));
    ui.settle();
    EXPECT_EQ(ui.galleryFolders->requests(), 2) << "the button and the card both ask for a folder";
    EXPECT_TRUE(ui.errors->toasts().isEmpty());

    ui.click(ui.find(QStringLiteral("galleryOpenButton")));
    ASSERT_TRUE(ui.runUntil([&] { return !ui.workspaces->isShowingGallery(); }));
    EXPECT_TRUE(ui.errors->toasts().isEmpty()) << "opening the active workspace says nothing";
}

}  // namespace
}  // namespace qm
