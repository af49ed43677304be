#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class CanvasToolbarTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr); }

    QmlHarness ui;
};

TEST_F(CanvasToolbarTest, TwoBrowsersFromTheAddMenuLand28ApartWithTheLaterOnTop) {
    for (int i = 0; i < 2; ++i) {
        ui.click(ui.find(QStringLiteral("addMenuButton")));
        QQuickItem* browser = ui.find(QStringLiteral("addBrowserItem"));
        ASSERT_NE(browser, nullptr);
        ui.click(browser);
    }
    const QList<CanvasNode>& nodes = ui.canvas->nodes();
    ASSERT_EQ(nodes.size(), 2);
    for (const CanvasNode& node : nodes) {
        EXPECT_TRUE(node.isBrowser());
        EXPECT_EQ(node.title, QStringLiteral("Browser"));
        EXPECT_EQ(node.size, QSizeF(860, 620));
    }
    EXPECT_DOUBLE_EQ(nodes[1].position.x(), nodes[0].position.x() + 860 + 28);
    EXPECT_DOUBLE_EQ(nodes[1].position.y(), nodes[0].position.y());
    EXPECT_GT(nodes[1].z, nodes[0].z);
    EXPECT_EQ(ui.findAll(QStringLiteral("nodeHeader")).size(), 2);
}

TEST_F(CanvasToolbarTest, AddMenuListsTheShellFirstAndGrokLast) {
    ui.click(ui.find(QStringLiteral("addMenuButton")));
    const QList<QQuickItem*> agents = ui.findAll(QStringLiteral("addAgentItem"));
    ASSERT_EQ(agents.size(), 7);
    EXPECT_EQ(agents.first()->property("text").toString(), QStringLiteral("Terminal"));
    EXPECT_EQ(agents.last()->property("text").toString(), QStringLiteral("Grok Build"));
}

// A capture of the screen from the Add menu is taken once the menu has left the screen,
// so the picture holds the canvas rather than the menu; a menu closed without asking
// captures nothing.
TEST_F(CanvasToolbarTest, ACaptureFromTheAddMenuShowsTheCanvasWithoutTheMenu) {
    int captures = 0;
    bool menuShown = false;
    QQuickItem* capture = nullptr;
    ui.screenCapture = [&] {
        ++captures;
        menuShown = capture && capture->isVisible();
    };
    ui.click(ui.find(QStringLiteral("addMenuButton")));
    capture = ui.find(QStringLiteral("addCaptureItem"));
    ASSERT_NE(capture, nullptr);
    ASSERT_TRUE(capture->isVisible());
    ui.click(capture);
    ASSERT_TRUE(ui.runUntil([&] { return captures > 0; })) << "the capture was never taken";
    EXPECT_FALSE(menuShown);

    ui.click(ui.find(QStringLiteral("addMenuButton")));
    ASSERT_TRUE(capture->isVisible());
    ui.key(Qt::Key_Escape);
    ASSERT_TRUE(ui.runUntil([&] { return !capture->isVisible(); }));
    ui.window()->update();
    ui.settle();
    EXPECT_EQ(captures, 1);
}

TEST_F(CanvasToolbarTest, LayoutPickerChangesTheModeAndTheButtonFollows) {
    ui.click(ui.find(QStringLiteral("layoutButton")));
    QQuickItem* cell = ui.find(QStringLiteral("modeCell-stacked"));
    ASSERT_NE(cell, nullptr);
    ui.click(cell);
    EXPECT_EQ(ui.canvas->tiler().layoutMode(), CanvasLayoutMode::stacked);
    EXPECT_EQ(ui.find(QStringLiteral("layoutName"))->property("text").toString(), QStringLiteral("Rows"));
    EXPECT_TRUE(ui.find(QStringLiteral("springBackTip"))->isVisible());

    ui.click(ui.find(QStringLiteral("modeCell-manual")));
    EXPECT_FALSE(ui.find(QStringLiteral("springBackTip"))->isVisible());

    ui.click(ui.find(QStringLiteral("gapChip-24")));
    EXPECT_EQ(ui.canvas->tiler().layoutGap(), 24);
    ui.click(ui.find(QStringLiteral("density-spacious")));
    EXPECT_EQ(ui.canvas->tiler().layoutDensity(), CanvasLayoutDensity::spacious);
}

TEST_F(CanvasToolbarTest, MoreMenuOffersDeleteOnlyWithASecondWorkspace) {
    ui.click(ui.find(QStringLiteral("moreMenuButton")));
    QQuickItem* remove = ui.find(QStringLiteral("deleteItem"));
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->isVisible());
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(ui.find(QStringLiteral("renameItem"))->property("text").toString(),
              QStringLiteral("Rename ") + ui.workspaces->activeWorkspace()->name);

    QDir(ui.home.path()).mkpath(QStringLiteral("second"));
    ASSERT_TRUE(ui.workspaces->create(ui.home.filePath(QStringLiteral("second"))).has_value());
    ui.settle();
    EXPECT_TRUE(remove->isEnabled());
}

// The workspace dialogs are made when first asked for: each opens from the more menu,
// the rename one holding the current name, and each acts on its confirmation.
TEST_F(CanvasToolbarTest, RenameAndDeleteAskInTheirDialogsAndActOnTheConfirmation) {
    ui.click(ui.find(QStringLiteral("moreMenuButton")));
    ui.click(ui.find(QStringLiteral("renameItem")));
    ui.settle();
    // A closed dialog is gone with its fields.
    const QPointer<QQuickItem> field = ui.find(QStringLiteral("renameField"));
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_EQ(field->property("text").toString(), ui.workspaces->activeWorkspace()->name);
    field->setProperty("text", QStringLiteral("Renamed"));
    ui.click(ui.find(QStringLiteral("renameConfirm")));
    ui.settle();
    EXPECT_EQ(ui.workspaces->activeWorkspace()->name, QStringLiteral("Renamed"));
    EXPECT_FALSE(field && field->isVisible());

    QDir(ui.home.path()).mkpath(QStringLiteral("second"));
    ASSERT_TRUE(ui.workspaces->create(ui.home.filePath(QStringLiteral("second"))).has_value());
    ui.settle();
    ui.click(ui.find(QStringLiteral("moreMenuButton")));
    ui.click(ui.find(QStringLiteral("deleteItem")));
    ui.settle();
    const QPointer<QQuickItem> confirm = ui.find(QStringLiteral("deleteConfirm"));
    ASSERT_TRUE(confirm && confirm->isVisible());
    ui.click(confirm);
    // This harness has no way to delete: the confirmation reaches the model, which says so.
    ASSERT_TRUE(ui.runUntil([&] { return !ui.errors->toasts().isEmpty(); }));
    EXPECT_EQ(ui.errors->toasts().last().title, QStringLiteral("Workspace wasn't deleted"));
    EXPECT_FALSE(confirm && confirm->isVisible());
}

// The rename field takes the keys with the name selected: typing replaces it, Enter
// renames and Escape leaves the name as it was.
TEST_F(CanvasToolbarTest, RenameFieldTakesTheKeysEnterRenamesAndEscapeCancels) {
    ui.window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ui.window()));
    const QString before = ui.workspaces->activeWorkspace()->name;
    const auto type = [&](const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(ui.window(), *c);
        ui.settle();
    };
    const auto openRename = [&] {
        ui.click(ui.find(QStringLiteral("moreMenuButton")));
        ui.click(ui.find(QStringLiteral("renameItem")));
        ui.settle();
        return QPointer<QQuickItem>(ui.find(QStringLiteral("renameField")));
    };

    QPointer<QQuickItem> field = openRename();
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(field->property("selectedText").toString(), before);
    type("Backend");
    ui.settle();
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Backend"));
    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(field && field->isVisible());
    EXPECT_EQ(ui.workspaces->activeWorkspace()->name, before);

    field = openRename();
    ASSERT_TRUE(field && field->isVisible());
    EXPECT_EQ(field->property("text").toString(), before) << "a cancelled edit is not kept";
    type("Backend");
    ui.key(Qt::Key_Return);
    EXPECT_EQ(ui.workspaces->activeWorkspace()->name, QStringLiteral("Backend"));
    EXPECT_FALSE(field && field->isVisible());
}

// Before anything is ended, the delete confirmation says what still runs and would end.
TEST_F(CanvasToolbarTest, DeleteConfirmationSaysWhichRunningTerminalsItEnds) {
    const auto shell =
        ui.canvas->addPreparedTerminal(AgentKind::shell, std::nullopt, ui.home.path(), QStringLiteral("build"), {});
    ASSERT_TRUE(shell);
    QDir(ui.home.path()).mkpath(QStringLiteral("second"));
    ASSERT_TRUE(ui.workspaces->create(ui.home.filePath(QStringLiteral("second"))).has_value());
    ui.settle();

    ui.click(ui.find(QStringLiteral("moreMenuButton")));
    ui.click(ui.find(QStringLiteral("deleteItem")));
    ui.settle();
    const QQuickItem* notice = ui.find(QStringLiteral("deleteRunningNotice"));
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_EQ(notice->property("text").toString(),
              QStringLiteral("1 terminal or agent is still running here. Deleting the workspace ends it: "
                             "build (Terminal)."));
    ASSERT_NE(ui.terminals->session(shell->id), nullptr);
    EXPECT_TRUE(ui.terminals->session(shell->id)->isRunning());
}

TEST_F(CanvasToolbarTest, HintCapsuleOffersManualLayoutOnlyWhenAskedAndDismisses) {
    ui.canvas->showHint(CanvasHint{QUuid::createUuid(), QStringLiteral("word ").repeated(60), false});
    ui.settle();
    QQuickItem* capsule = ui.find(QStringLiteral("hintCapsule"));
    ASSERT_TRUE(capsule && capsule->isVisible());
    EXPECT_FALSE(ui.find(QStringLiteral("placeCardsMyself"))->isVisible());
    EXPECT_LE(ui.find(QStringLiteral("hintMessage"))->width(), 420);

    ui.canvas->showHint(CanvasHint{QUuid::createUuid(), QStringLiteral("Equal Grid arranges cards for you"), true});
    ui.settle();
    ui.click(ui.find(QStringLiteral("placeCardsMyself")));
    EXPECT_EQ(ui.canvas->tiler().layoutMode(), CanvasLayoutMode::manual);
    EXPECT_FALSE(ui.canvas->hint().has_value());
    EXPECT_FALSE(capsule->isVisible());
}

// A newcomer reads the hint before reaching for its button: while the pointer rests on the
// capsule the hint outlives its display time, so the click still switches the layout; once
// the pointer has left, the hint clears after its full time.
TEST_F(CanvasToolbarTest, TheHintStaysUnderThePointerUntilItsButtonIsClicked) {
    const CanvasHint hint{QUuid::createUuid(), QStringLiteral("Equal Grid arranges cards for you"), true};
    ui.canvas->showHint(hint);
    ui.settle();
    QQuickItem* capsule = ui.find(QStringLiteral("hintCapsule"));
    ASSERT_TRUE(capsule && capsule->isVisible());
    const QPointF onCapsule = ui.sceneRect(capsule).center();
    QTest::mouseMove(ui.window(), onCapsule.toPoint());
    ui.settle();
    ui.clock.advance(CanvasStore::hintDisplayTime * 3);
    ui.settle();
    ASSERT_TRUE(capsule->isVisible());
    ui.click(ui.find(QStringLiteral("placeCardsMyself")));
    EXPECT_EQ(ui.canvas->tiler().layoutMode(), CanvasLayoutMode::manual);
    EXPECT_FALSE(capsule->isVisible());

    // Shown again and left: it clears by itself, not before its time.
    ui.canvas->showHint(hint);
    ui.settle();
    QTest::mouseMove(ui.window(), onCapsule.toPoint());
    ui.settle();
    QTest::mouseMove(ui.window(), QPoint(5, ui.window()->height() - 5));
    ui.settle();
    ui.clock.advance(CanvasStore::hintDisplayTime - std::chrono::milliseconds(1));
    ui.settle();
    EXPECT_TRUE(ui.canvas->hint().has_value());
    ui.clock.advance(std::chrono::milliseconds(1));
    ui.settle();
    EXPECT_FALSE(ui.canvas->hint().has_value());
    EXPECT_FALSE(capsule->isVisible());
}

// In a tiled layout a card dragged into empty space springs back with the offer to place
// cards by hand. A click on a card's header is no drag: it brings the card forward and
// shows no hint. Were it taken for a drop, a click where the hint had just cleared, over the
// header beneath, would bring the hint back under the pointer as if the click did nothing.
TEST_F(CanvasToolbarTest, AClickOnACardsHeaderIsNoDropAndOffersNothing) {
    QList<CanvasNode> nodes;
    for (const char* title : {"Zeno", "Orion"}) {
        CanvasNode node;
        node.id = QUuid::createUuid();
        node.content = TerminalNodeContent{QUuid::createUuid(), AgentKind::shell};
        node.title = QString::fromLatin1(title);
        node.size = QSizeF(400, 300);
        nodes.append(node);
    }
    ui.canvas->setNodes(nodes);
    ui.canvas->tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    ui.settle();
    ASSERT_EQ(ui.canvas->tiler().layoutMode(), CanvasLayoutMode::autoGrid);
    const auto headerOf = [&](const QUuid& id) {
        QQuickItem* card = ui.find(QStringLiteral("node-") + id.toString(QUuid::WithoutBraces));
        return card ? card->findChild<QQuickItem*>(QStringLiteral("nodeHeader")) : nullptr;
    };
    QQuickItem* zeno = headerOf(nodes[0].id);
    QQuickItem* orion = headerOf(nodes[1].id);
    ASSERT_TRUE(zeno && orion);
    const QRectF zenoTile(ui.canvas->node(nodes[0].id)->position, ui.canvas->node(nodes[0].id)->size);
    // On the header's bare middle, clear of its buttons.
    const auto onHeader = [&](QQuickItem* header) {
        const QRectF rect = ui.sceneRect(header);
        return QPointF(rect.left() + rect.width() * 0.6, rect.center().y());
    };

    ui.drag(onHeader(zeno), onHeader(zeno) + QPointF(0, 200));
    ASSERT_TRUE(ui.canvas->hint().has_value()) << "a drag into empty space did not spring back";
    EXPECT_TRUE(ui.canvas->hint()->offersManualLayout);
    QTest::mouseMove(ui.window(), QPoint(5, ui.window()->height() - 5));
    ui.clock.advance(CanvasStore::hintDisplayTime);
    ui.settle();
    ASSERT_FALSE(ui.canvas->hint().has_value());

    const double zBefore = ui.canvas->node(nodes[1].id)->z;
    ui.clickAt(onHeader(orion));
    EXPECT_FALSE(ui.canvas->hint().has_value());
    EXPECT_FALSE(ui.find(QStringLiteral("hintCapsule"))->isVisible());
    EXPECT_EQ(ui.canvas->tiler().layoutMode(), CanvasLayoutMode::autoGrid);
    EXPECT_GT(ui.canvas->node(nodes[1].id)->z, zBefore);
    const QRectF zenoNow(ui.canvas->node(nodes[0].id)->position, ui.canvas->node(nodes[0].id)->size);
    EXPECT_EQ(zenoNow, zenoTile);
}

TEST_F(CanvasToolbarTest, ArrangeButtonTogglesRearrangeMode) {
    ui.click(ui.find(QStringLiteral("arrangeButton")));
    EXPECT_TRUE(ui.canvas->drag().arrangeMode());
    ui.click(ui.find(QStringLiteral("arrangeButton")));
    EXPECT_FALSE(ui.canvas->drag().arrangeMode());
}

// The picker's switch follows the mode however it changes, and a screen reader's toggle
// or press action switches the mode as a click does.
TEST_F(CanvasToolbarTest, TheRearrangeSwitchFollowsTheModeAndItsAccessibilityActionsSwitchIt) {
    ui.click(ui.find(QStringLiteral("layoutButton")));
    QQuickItem* toggle = ui.find(QStringLiteral("rearrangeSwitch"));
    ASSERT_NE(toggle, nullptr);
    ui.click(toggle);
    EXPECT_TRUE(ui.canvas->drag().arrangeMode());
    ui.canvas->drag().setArrangeMode(false);
    ui.settle();
    EXPECT_FALSE(toggle->property("checked").toBool());

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    for (const QString& action :
         {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()}) {
        const bool arranging = ui.canvas->drag().arrangeMode();
        accessible->actionInterface()->doAction(action);
        ui.settle();
        EXPECT_EQ(ui.canvas->drag().arrangeMode(), !arranging) << action.toStdString();
        EXPECT_EQ(toggle->property("checked").toBool(), !arranging) << action.toStdString();
    }
}

TEST_F(CanvasToolbarTest, PresetThumbnailFramesMatchTheTable) {
    ui.click(ui.find(QStringLiteral("layoutButton")));
    struct Case {
        const char* mode;
        QList<QRectF> frames;
    };
    const QList<Case> cases = {
        {"autoGrid", {{7, 7, 45, 24}, {56, 7, 45, 24}, {7, 35, 45, 24}, {56, 35, 45, 24}}},
        {"focusStack", {{7, 7, 60.16, 52}, {71.16, 7, 29.84, 24}, {71.16, 35, 29.84, 24}}},
        {"twoColumns", {{7, 7, 45, 52}, {56, 7, 45, 52}}},
        {"sideBySide", {{7, 7, 28.67, 52}, {39.67, 7, 28.67, 52}, {72.33, 7, 28.67, 52}}},
        {"stacked", {{7, 7, 94, 14.67}, {7, 25.67, 94, 14.67}, {7, 44.33, 94, 14.67}}},
        {"manual", {{7, 7, 54.52, 32.24}, {46.48, 26.76, 54.52, 32.24}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        QQuickItem* thumbnail = ui.find(QStringLiteral("thumbnail-") + QLatin1String(c.mode));
        ASSERT_NE(thumbnail, nullptr);
        EXPECT_EQ(thumbnail->size(), QSizeF(108, 66));
        QList<QQuickItem*> frames;
        for (QQuickItem* child : thumbnail->childItems()) {
            if (child->objectName() == QStringLiteral("presetFrame")) frames.append(child);
        }
        ASSERT_EQ(frames.size(), c.frames.size());
        for (qsizetype i = 0; i < frames.size(); ++i) {
            EXPECT_NEAR(frames[i]->x(), c.frames[i].x(), 0.005);
            EXPECT_NEAR(frames[i]->y(), c.frames[i].y(), 0.005);
            EXPECT_NEAR(frames[i]->width(), c.frames[i].width(), 0.005);
            EXPECT_NEAR(frames[i]->height(), c.frames[i].height(), 0.005);
        }
    }
    // Only the mode in use is drawn selected.
    EXPECT_TRUE(ui.find(QStringLiteral("thumbnail-autoGrid"))->property("selected").toBool());
    EXPECT_FALSE(ui.find(QStringLiteral("thumbnail-manual"))->property("selected").toBool());
}

TEST_F(CanvasToolbarTest, CardOrderListsAgentsNumberedAndNotImages) {
    CanvasNode shell;
    shell.id = QUuid::createUuid();
    shell.content = TerminalNodeContent{QUuid::createUuid(), AgentKind::shell};
    shell.title = QStringLiteral("build");
    shell.size = QSizeF(400, 300);
    ui.canvas->setNodes({shell});
    ui.click(ui.find(QStringLiteral("layoutButton")));
    const QList<QQuickItem*> titles = ui.findAll(QStringLiteral("orderTitle"));
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles.first()->property("text").toString(), QStringLiteral("build · Terminal"));
}

TEST_F(CanvasToolbarTest, DraggingARowOntoAnotherReordersTheCards) {
    QList<CanvasNode> nodes;
    for (const char* title : {"a", "b", "c"}) {
        CanvasNode node;
        node.id = QUuid::createUuid();
        node.content = TerminalNodeContent{QUuid::createUuid(), AgentKind::gemini};
        node.title = QString::fromLatin1(title);
        node.size = QSizeF(400, 300);
        nodes.append(node);
    }
    ui.canvas->setNodes(nodes);
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::focusStack);
    ui.click(ui.find(QStringLiteral("layoutButton")));
    QList<QQuickItem*> rows = ui.findAll(QStringLiteral("orderRow"));
    ASSERT_EQ(rows.size(), 3);
    std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    ui.drag(ui.sceneRect(rows[0]).center(), ui.sceneRect(rows[2]).center());

    QStringList order;
    for (const CanvasNode& node : ui.canvas->nodes()) order.append(node.title);
    EXPECT_EQ(order, QStringList({"b", "c", "a"}));

    // A row dropped on itself changes nothing.
    rows = ui.findAll(QStringLiteral("orderRow"));
    std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
    ui.drag(ui.sceneRect(rows[1]).center(), ui.sceneRect(rows[1]).center() + QPointF(0, 3));
    order.clear();
    for (const CanvasNode& node : ui.canvas->nodes()) order.append(node.title);
    EXPECT_EQ(order, QStringList({"b", "c", "a"}));
}

// A text from outside that looks like markup stays text: nothing is fetched.
TEST_F(CanvasToolbarTest, OutsideTextsShowLiterallyAndFetchNothing) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        ++connections;
        while (QTcpSocket* socket = server.nextPendingConnection()) socket->deleteLater();
    });
    const QString hostile = QStringLiteral("<img src=\"http://127.0.0.1:%1/t\">").arg(server.serverPort());

    const auto active = ui.workspaces->activeWorkspaceID();
    ASSERT_TRUE(active.has_value());
    ASSERT_TRUE(ui.workspaces->rename(*active, hostile).has_value());
    CanvasNode card;
    card.id = QUuid::createUuid();
    card.content = TerminalNodeContent{QUuid::createUuid(), AgentKind::claude};
    card.title = hostile;
    card.size = QSizeF(500, 300);
    ui.canvas->setNodes({card});
    ui.errors->post(Toast::make(ToastStyle::error, hostile, hostile), 6s);
    ui.settle();

    EXPECT_EQ(ui.find(QStringLiteral("workspaceName"))->property("text").toString(), hostile);
    EXPECT_EQ(ui.find(QStringLiteral("nodeTitle"))->property("text").toString(), hostile);
    ui.click(ui.find(QStringLiteral("layoutButton")));
    ui.click(ui.find(QStringLiteral("workspaceMenuButton")));
    for (int i = 0; i < 20; ++i) {
        ui.grab();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(connections, 0);
}

}  // namespace
}  // namespace qm
