#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasDragSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Canvas/CanvasViewModel.h"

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

}  // namespace
}  // namespace qm
