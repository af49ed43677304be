#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasDragSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/NodeViewModel.h"

namespace qm {
namespace {

// The view state the canvas view model keeps apart from the store.
class CanvasViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        QList<CanvasNode> nodes;
        for (int i = 0; i < 3; ++i) {
            CanvasNode node;
            node.id = QUuid::createUuid();
            node.content =
                i < 2 ? NodeContent{TerminalNodeContent{node.id, AgentKind::claude}} : NodeContent{ImageNodeContent{}};
            node.position = QPointF(i * 600, 0);
            node.size = QSizeF(500, 400);
            ids.append(node.id);
            nodes.append(node);
        }
        store.setNodes(nodes);
    }

    QTemporaryDir home;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{home.filePath(QStringLiteral("support")), home.path(), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
    CanvasViewModel model{store};
    QList<QUuid> ids;
};

TEST_F(CanvasViewModelTest, EachSwapPulsesBothCardsAndARefusedOneNeither) {
    int announced = 0;
    QObject::connect(&model, &CanvasViewModel::swapPulseChanged, [&] { ++announced; });

    ASSERT_TRUE(store.drag().swapNodes(ids[0], ids[1], std::nullopt, false));
    ASSERT_TRUE(store.drag().swapNodes(ids[1], ids[0], std::nullopt, false));
    EXPECT_EQ(model.swapPulse().value(ids[0]), 2);
    EXPECT_EQ(model.swapPulse().value(ids[1]), 2);
    EXPECT_EQ(announced, 2);

    EXPECT_FALSE(store.drag().swapNodes(ids[0], ids[2], std::nullopt, false)) << "an image card never swaps";
    EXPECT_FALSE(model.swapPulse().contains(ids[2]));
    EXPECT_EQ(announced, 2);
}

TEST_F(CanvasViewModelTest, TheHeldModifierIsAnnouncedOnChangeOnly) {
    int announced = 0;
    QObject::connect(&model, &CanvasViewModel::commandHeldChanged, [&] { ++announced; });
    for (const bool held : {true, true, false, false, true}) model.setCommandHeld(held);
    EXPECT_TRUE(model.commandHeld());
    EXPECT_EQ(announced, 3);
}

// Every card hears each change of the store; a card is told only of changes to what it
// shows, so that a change to one card of hundreds re-evaluates one card's bindings.
TEST_F(CanvasViewModelTest, ACardIsToldOnlyOfChangesToWhatItShows) {
    NodeViewModel card;
    card.setCanvas(&model);
    card.setNodeID(ids[0].toString());
    int told = 0;
    QObject::connect(&card, &NodeViewModel::changed, [&] { ++told; });
    const double width = card.frameWidth();

    QList<CanvasNode> nodes = store.nodes();
    nodes[1].position += QPointF(40, 40);
    store.setNodes(nodes);
    store.drag().beginNodeDrag(ids[1]);
    EXPECT_EQ(told, 0) << "another card moved and is being dragged";

    nodes = store.nodes();
    nodes[0].size += QSizeF(100, 0);
    store.setNodes(nodes);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(card.frameWidth(), width + 100);
    store.drag().cancelNodeDrag();
    EXPECT_EQ(told, 1);

    store.drag().beginNodeDrag(ids[0]);
    EXPECT_GT(told, 1);
    EXPECT_TRUE(card.isDragging());
}

}  // namespace
}  // namespace qm
