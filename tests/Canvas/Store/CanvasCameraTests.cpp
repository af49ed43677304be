#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm::canvascameratests {
namespace {

// A store with two image cards on a canvas no workspace owns: nothing is saved.
class CanvasCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const QRectF& frame : {QRectF(100, 100, 400, 300), QRectF(600, 100, 400, 300)}) {
            CanvasNode node;
            node.id = QUuid::createUuid();
            node.content = ImageNodeContent{};
            node.position = frame.topLeft();
            node.size = frame.size();
            ids.append(node.id);
            nodes.append(node);
        }
        store.setNodes(nodes);
        store.camera().set(QSizeF(-40, 25), 0.75);
    }

    QRectF frame(const QUuid& id) const {
        const std::optional<CanvasNode> node = store.node(id);
        return node ? QRectF(node->position, node->size) : QRectF();
    }

    QTemporaryDir home;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{home.filePath(QStringLiteral("support")), home.path(), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
    QList<CanvasNode> nodes;
    QList<QUuid> ids;
};

TEST_F(CanvasCameraTest, FocusSavesTheFrameAndCameraAndLeavingGivesThemBack) {
    CanvasCamera& camera = store.camera();
    camera.focus(ids[0]);
    EXPECT_EQ(camera.focusedNodeID(), ids[0]);
    ASSERT_TRUE(camera.focusPresentationState());
    EXPECT_EQ(camera.focusPresentationState()->position, QPointF(100, 100));
    EXPECT_EQ(camera.focusPresentationState()->cameraOffset, QSizeF(-40, 25));
    EXPECT_EQ(frame(ids[0]), store.tiler().contentRect());
    EXPECT_TRUE(camera.focusEngaged(ids[0]));
    EXPECT_FALSE(camera.focusEngaged(ids[1]));

    camera.restoreFocusPresentation(false);
    EXPECT_EQ(camera.focusedNodeID(), std::nullopt);
    EXPECT_EQ(frame(ids[0]), QRectF(100, 100, 400, 300));
    EXPECT_EQ(camera.offset(), QSizeF(-40, 25));
    EXPECT_EQ(camera.scale(), 0.75);
    EXPECT_FALSE(camera.cameraBeforeFocus());
}

TEST_F(CanvasCameraTest, ForgettingFocusGivesNothingBack) {
    CanvasCamera& camera = store.camera();
    camera.focus(ids[0]);
    int announced = 0;
    QObject::connect(&camera, &CanvasCamera::focusedNodeIDChanged, [&] { ++announced; });

    camera.forgetFocus();
    EXPECT_EQ(camera.focusedNodeID(), std::nullopt);
    EXPECT_FALSE(camera.focusPresentationState());
    EXPECT_FALSE(camera.cameraBeforeFocus());
    EXPECT_EQ(frame(ids[0]), store.tiler().contentRect()) << "the canvas it belonged to is gone";
    EXPECT_EQ(announced, 1);
    camera.forgetFocus();
    EXPECT_EQ(announced, 1) << "nothing in focus: nothing to announce";
}

TEST_F(CanvasCameraTest, ARenamedFocusedCardStaysInFocusWithWhatFocusSaved) {
    CanvasCamera& camera = store.camera();
    camera.focus(ids[0]);
    const QUuid relaunched = QUuid::createUuid();

    camera.renameFocusedNode(ids[1], relaunched);
    EXPECT_EQ(camera.focusedNodeID(), ids[0]) << "only the focused card is renamed";

    camera.renameFocusedNode(ids[0], relaunched);
    EXPECT_EQ(camera.focusedNodeID(), relaunched);
    ASSERT_TRUE(camera.focusPresentationState());
    EXPECT_EQ(camera.focusPresentationState()->nodeID, relaunched);
    EXPECT_EQ(camera.focusPresentationState()->position, QPointF(100, 100));
}

TEST_F(CanvasCameraTest, EveryCameraMoveStaysANumberAFileCanHold) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double huge = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        QSizeF offset;
        double scale;
    };
    const Case cases[] = {
        {"not a number", QSizeF(nan, nan), nan},
        {"beyond every bound", QSizeF(huge, -huge), huge},
        {"no scale", QSizeF(0, 0), 0},
    };
    for (const Case& c : cases) {
        store.camera().set(c.offset, c.scale);
        const QSizeF offset = store.camera().offset();
        EXPECT_TRUE(std::isfinite(offset.width()) && std::isfinite(offset.height())) << c.name;
        EXPECT_TRUE(std::isfinite(store.camera().scale()) && store.camera().scale() > 0) << c.name;
    }
}

TEST_F(CanvasCameraTest, GesturesWaitWhileACardIsInFocus) {
    CanvasCamera& camera = store.camera();
    camera.focus(ids[1]);
    const QSizeF offset = camera.offset();
    const double scale = camera.scale();
    camera.pan(QSizeF(30, 30));
    camera.zoom(2, QPointF(10, 10));
    EXPECT_EQ(camera.offset(), offset);
    EXPECT_EQ(camera.scale(), scale);

    camera.restoreFocusPresentation(false);
    camera.pan(QSizeF(30, -5));
    EXPECT_EQ(camera.offset(), QSizeF(-10, 20));
    EXPECT_TRUE(camera.interactionHold());
    clock.advance(CanvasCamera::interactionHoldRelease);
    EXPECT_FALSE(camera.interactionHold());
}

}  // namespace
}  // namespace qm::canvascameratests
