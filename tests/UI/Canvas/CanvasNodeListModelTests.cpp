#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ScriptedBrowserEngine.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Canvas/CanvasNodeListModel.h"

namespace qm {
namespace {

CanvasNode card(const QString& title, QPointF position) {
    CanvasNode node;
    node.id = QUuid::createUuid();
    node.content = TerminalNodeContent{QUuid::createUuid(), AgentKind::codex};
    node.title = title;
    node.position = position;
    node.size = QSizeF(600, 400);
    return node;
}

// The node layer's rows over a real canvas store; each card view lives on its row, so
// a change must reach only the rows and roles it changed.
class CanvasNodeListModelTest : public ::testing::Test {
protected:
    QStringList titles() const {
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown.append(model.data(model.index(row), CanvasNodeListModel::titleRole).toString());
        return shown;
    }

    QTemporaryDir home;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{home.filePath(QStringLiteral("support")), home.path(), clock};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
    CanvasNodeListModel model{canvas};
};

TEST_F(CanvasNodeListModelTest, AMovedCardSignalsItsOwnRowAndPositionOnly) {
    QList<CanvasNode> nodes{card(QStringLiteral("a"), {0, 0}), card(QStringLiteral("b"), {700, 0}),
                            card(QStringLiteral("c"), {1400, 0})};
    canvas.setNodes(nodes);
    ASSERT_EQ(titles(), (QStringList{"a", "b", "c"}));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    nodes[1].position = QPointF(700, 50);
    canvas.setNodes(nodes);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{CanvasNodeListModel::nodeYRole});
    EXPECT_EQ(model.data(model.index(1), CanvasNodeListModel::nodeYRole).toDouble(), 50);

    // Nothing changed: nothing signalled.
    canvas.setNodes(nodes);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
}

// A terminal card shows its session's title while the session lives, and the title it
// was saved with once the session is gone.
TEST_F(CanvasNodeListModelTest, ATerminalCardShowsItsSessionsTitleWhileItLives) {
    auto session = terminals.createPreparedSession(AgentKind::shell, std::nullopt, std::nullopt,
                                                   QStringLiteral("Build"), {}, false);
    ASSERT_TRUE(session.has_value());
    CanvasNode node = card(QStringLiteral("Saved"), {0, 0});
    node.content = TerminalNodeContent{(*session)->id, AgentKind::shell};
    canvas.setNodes({node});
    ASSERT_EQ(titles(), QStringList{"Build"});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    terminals.close((*session)->id);
    EXPECT_TRUE(test::waitUntil([&] { return titles() == QStringList{"Saved"}; })) << titles().join(u',').toStdString();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{CanvasNodeListModel::titleRole});
}

TEST_F(CanvasNodeListModelTest, AddedRemovedAndReorderedCardsKeepTheRowsRight) {
    const CanvasNode a = card(QStringLiteral("a"), {0, 0}), b = card(QStringLiteral("b"), {1, 0}),
                     c = card(QStringLiteral("c"), {2, 0}), d = card(QStringLiteral("d"), {3, 0});
    canvas.setNodes({a, d});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    canvas.setNodes({a, b, c, d});
    EXPECT_EQ(titles(), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(inserted.count(), 2);

    // Two neighbours leave in one removal.
    canvas.setNodes({a, d});
    EXPECT_EQ(titles(), (QStringList{"a", "d"}));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 2);

    // Reordered and new cards together: the kept rows move, the new one is inserted.
    QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
    canvas.setNodes({d, c, a});
    EXPECT_EQ(titles(), (QStringList{"d", "c", "a"}));
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(model.count(), 3);
    canvas.setNodes({c, a, b, d});
    EXPECT_EQ(titles(), (QStringList{"c", "a", "b", "d"}));
    EXPECT_EQ(reset.count(), 0);
}

// A browser card's header shows its page's title once the page gave one, without the
// characters a page could use to reorder what a reader sees.
TEST_F(CanvasNodeListModelTest, ABrowserCardShowsItsPagesTitle) {
    test::ScriptedBrowserEngineFactory engines;
    canvas.addBrowserCommitted(std::nullopt, std::nullopt, true);
    ASSERT_EQ(titles(), QStringList{"Browser"});
    ASSERT_FALSE(engines.made.isEmpty());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    engines.made.last()->showPage(QUrl(QStringLiteral("https://pub.quillmere-fixture.net/")),
                                  QStringLiteral("Blue River\u202E Almanac"));
    EXPECT_EQ(titles(), QStringList{"Blue River Almanac"});
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_TRUE(changed.last()[2].value<QList<int>>().contains(CanvasNodeListModel::titleRole));
}

}  // namespace
}  // namespace qm
