#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasDragCompletion.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm::canvasstorearrangementtests {
namespace {

using namespace std::chrono_literals;

const QRectF comfortableContent(74, 81, 1292, 714);

// An agent that waits for input and does nothing else.
const QByteArray idleAgentScript = R"(#!/bin/sh
while IFS= read -r line; do :; done
)";

class CanvasStoreArrangementTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        workspaceID = addWorkspace(QStringLiteral("project"));
        ASSERT_TRUE(workspaces.activate(workspaceID));
    }

    QUuid addWorkspace(const QString& folder) {
        QDir(home.path()).mkpath(folder);
        const auto created = workspaces.create(home.filePath(folder));
        return created ? created->id : QUuid();
    }

    void TearDown() override { terminals.terminateAll(); }

    static CanvasNode card(QRectF frame,
                           NodeContent content = TerminalNodeContent{QUuid::createUuid(), AgentKind::claude}) {
        CanvasNode node;
        node.id = QUuid::createUuid();
        if (auto* terminal = std::get_if<TerminalNodeContent>(&content)) terminal->sessionID = node.id;
        node.content = std::move(content);
        node.title = QStringLiteral("Card");
        node.position = frame.topLeft();
        node.size = frame.size();
        return node;
    }
    static CanvasNode imageCard(QRectF frame) { return card(frame, ImageNodeContent{}); }

    // Puts the cards on the canvas as they are, without tiling or saving.
    QList<QUuid> place(const QList<CanvasNode>& nodes) {
        store.setNodes(nodes);
        QList<QUuid> ids;
        for (const CanvasNode& node : nodes) ids.append(node.id);
        return ids;
    }

    QRectF frame(const QUuid& id) const {
        const std::optional<CanvasNode> node = store.node(id);
        return node ? QRectF(node->position, node->size) : QRectF();
    }
    QList<QUuid> order() const {
        QList<QUuid> ids;
        for (const CanvasNode& node : store.nodes()) ids.append(node.id);
        return ids;
    }

    QString canvasFile() const { return workspaces.canvasFilePath(workspaceID); }
    // Cards added in one turn after its first are saved when the turn ends.
    bool saved() const {
        QCoreApplication::sendPostedEvents();
        return QFile::exists(canvasFile());
    }
    void forgetSave() { QFile::remove(canvasFile()); }

    QTemporaryDir home;
    ManualClock clock;
    QUuid workspaceID;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{home.filePath(QStringLiteral("support")), home.path(), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
};

void expectFrame(const QRectF& actual, const QRectF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 0.01);
    EXPECT_NEAR(actual.y(), expected.y(), 0.01);
    EXPECT_NEAR(actual.width(), expected.width(), 0.01);
    EXPECT_NEAR(actual.height(), expected.height(), 0.01);
}

TEST_F(CanvasStoreArrangementTest, AddedAgentCardIsTiledShortlyAfterItsAdd) {
    QFile script(home.filePath("claude"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(idleAgentScript);
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TerminalSession::Services sessionServices = terminals.sessionServices();
    sessionServices.clock = &clock;
    QProcessEnvironment environment;
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("HOME", home.path());
    sessionServices.environment = environment;
    sessionServices.homeDirectory = home.path();
    sessionServices.temporaryDirectory = home.path();
    terminals.setSessionServices(std::move(sessionServices));

    const auto added = store.addPreparedTerminal(AgentKind::claude, home.filePath("claude"), std::nullopt, std::nullopt,
                                                 {}, std::nullopt, TerminalPresentationMode::terminal);
    ASSERT_TRUE(added.has_value());
    const QUuid id = added->id;
    expectFrame(frame(id), QRectF(340, 210, 760, 480));

    clock.advance(49ms);
    expectFrame(frame(id), QRectF(340, 210, 760, 480));
    forgetSave();
    clock.advance(1ms);
    expectFrame(frame(id), comfortableContent);
    EXPECT_EQ(store.camera().scale(), 1);
    EXPECT_EQ(store.camera().offset(), QSizeF(0, 0));
    ASSERT_TRUE(saved());
    const auto layout = store.persistence().readCanvasFile(workspaceID);
    ASSERT_TRUE(layout.has_value());
    ASSERT_EQ(layout->nodes.size(), 1);
    EXPECT_EQ(layout->nodes.first().x, 74);
    EXPECT_EQ(layout->nodes.first().width, 1292);
}

TEST_F(CanvasStoreArrangementTest, PendingRetileIsDroppedWhenTheWorkspaceChanged) {
    const QList<QUuid> ids = place({card(QRectF(340, 210, 760, 480))});
    store.tiler().autoArrangeAfterAdd();
    ASSERT_TRUE(workspaces.activate(addWorkspace(QStringLiteral("other"))));
    clock.advance(50ms);
    expectFrame(frame(ids[0]), QRectF(340, 210, 760, 480));

    // Back on the same workspace, each add's re-tile runs.
    ASSERT_TRUE(workspaces.activate(workspaceID));
    store.tiler().autoArrangeAfterAdd();
    store.tiler().autoArrangeAfterAdd();
    clock.advance(50ms);
    expectFrame(frame(ids[0]), comfortableContent);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A burst of adds shares one re-tile, which places every card of the burst; an add after
// it ran schedules the next. One re-tile per add would tile and save the canvas per card.
TEST_F(CanvasStoreArrangementTest, BurstOfAddsSharesOneRetileThatPlacesEveryCard) {
    const std::size_t idle = clock.pendingTimers();
    QList<CanvasNode> nodes;
    for (int i = 0; i < 40; ++i) {
        nodes.append(card(QRectF(i * 10, 0, 760, 480)));
        place(nodes);
        store.tiler().autoArrangeAfterAdd();
    }
    EXPECT_EQ(clock.pendingTimers(), idle + 1);
    clock.advance(CanvasTiler::retileAfterAddDelay);
    EXPECT_EQ(clock.pendingTimers(), idle);
    ASSERT_TRUE(saved());
    std::set<std::pair<double, double>> positions;
    for (const CanvasNode& node : store.nodes()) positions.insert({node.position.x(), node.position.y()});
    EXPECT_EQ(positions.size(), 40u) << "every card of the burst has its own tile";

    nodes.append(card(QRectF(0, 0, 760, 480)));
    place(nodes);
    forgetSave();
    store.tiler().autoArrangeAfterAdd();
    EXPECT_EQ(clock.pendingTimers(), idle + 1);
    clock.advance(CanvasTiler::retileAfterAddDelay);
    EXPECT_TRUE(saved());
    positions.clear();
    for (const CanvasNode& node : store.nodes()) positions.insert({node.position.x(), node.position.y()});
    EXPECT_EQ(positions.size(), 41u);

    // A re-tile pending for another workspace does not stand in for this one's.
    store.tiler().autoArrangeAfterAdd();
    ASSERT_TRUE(workspaces.activate(addWorkspace(QStringLiteral("other"))));
    store.tiler().autoArrangeAfterAdd();
    EXPECT_EQ(clock.pendingTimers(), idle + 2);
    clock.advance(CanvasTiler::retileAfterAddDelay);
    EXPECT_EQ(clock.pendingTimers(), idle);
}

TEST_F(CanvasStoreArrangementTest, TilingWithoutTileableCardsOrInManualChangesNoFrame) {
    const QRectF imageFrame(10, 20, 340, 240);
    const QList<QUuid> images = place({imageCard(imageFrame)});
    store.tiler().tileNodes(CanvasTiler::Animation::animated, CanvasTiler::Saving::save);
    expectFrame(frame(images[0]), imageFrame);
    EXPECT_FALSE(saved());

    const QRectF free(500, 600, 700, 400);
    const QList<QUuid> ids = place({imageCard(imageFrame), card(free)});
    store.tiler().setLayoutMode(CanvasLayoutMode::manual);
    store.camera().pan(QSizeF(30, 40));
    forgetSave();
    store.tiler().tileNodes(CanvasTiler::Animation::animated, CanvasTiler::Saving::save);
    expectFrame(frame(ids[1]), free);
    EXPECT_EQ(store.camera().offset(), QSizeF(30, 40));
    EXPECT_TRUE(saved());
}

// An image card keeps its size and, clear of the tiles, its place; one the tiles would
// lie under moves below them instead.
TEST_F(CanvasStoreArrangementTest, ImageCardsAreNeverTiled) {
    const QRectF clearFrame(10, 900, 340, 240);
    const QList<QUuid> ids = place({imageCard(clearFrame), card(QRectF(0, 0, 500, 500)), card(QRectF(0, 0, 500, 500)),
                                    imageCard(QRectF(10, 20, 300, 200))});
    store.tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    expectFrame(frame(ids[0]), clearFrame);
    expectFrame(frame(ids[1]), QRectF(74, 81, 638, 714));
    expectFrame(frame(ids[2]), QRectF(728, 81, 638, 714));
    expectFrame(frame(ids[3]), QRectF(366, 811, 300, 200));
    EXPECT_FALSE(saved());
}

TEST_F(CanvasStoreArrangementTest, LayoutSettersStoreAndRetile) {
    const QList<QUuid> ids = place({card(QRectF(0, 0, 500, 500)), card(QRectF(600, 0, 500, 500))});

    store.tiler().setLayoutGap(100);
    EXPECT_EQ(store.tiler().layoutGap(), 40);
    expectFrame(frame(ids[1]), QRectF(740, 81, 626, 714));
    EXPECT_TRUE(saved());
    store.tiler().setLayoutGap(2);
    EXPECT_EQ(store.tiler().layoutGap(), 8);

    store.tiler().setLayoutDensity(CanvasLayoutDensity::spacious);
    expectFrame(frame(ids[0]), QRectF(84, 86, 632, 704));

    store.tiler().setLayoutMode(CanvasLayoutMode::stacked);
    expectFrame(frame(ids[1]), QRectF(84, 86 + 348 + 8, 1272, 348));

    // Manual keeps the last tiles and only saves.
    forgetSave();
    store.tiler().setLayoutMode(CanvasLayoutMode::manual);
    expectFrame(frame(ids[1]), QRectF(84, 442, 1272, 348));
    EXPECT_TRUE(saved());
    forgetSave();
    store.tiler().setLayoutDensity(CanvasLayoutDensity::compact);
    expectFrame(frame(ids[1]), QRectF(84, 442, 1272, 348));
    EXPECT_TRUE(saved());
}

TEST_F(CanvasStoreArrangementTest, ViewSizeChanges) {
    const QList<QUuid> ids = place({card(QRectF(0, 0, 500, 500))});
    store.tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);

    store.tiler().updateViewSize(QSizeF(100, 2000));
    EXPECT_EQ(store.tiler().viewSize(), QSizeF(1440, 900));

    // Within 4 points: stored, nothing re-tiled.
    store.tiler().updateViewSize(QSizeF(1443, 900));
    EXPECT_EQ(store.tiler().viewSize(), QSizeF(1443, 900));
    expectFrame(frame(ids[0]), comfortableContent);

    store.tiler().updateViewSize(QSizeF(1448, 900));
    expectFrame(frame(ids[0]), QRectF(74, 81, 1300, 714));
    EXPECT_FALSE(saved());

    // A window's edge dragged a few points at a time: the steps add up to a re-fit.
    store.tiler().updateViewSize(QSizeF(1451, 903));
    expectFrame(frame(ids[0]), QRectF(74, 81, 1300, 714));
    store.tiler().updateViewSize(QSizeF(1454, 906));
    const QRectF followed = frame(ids[0]);
    store.tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    expectFrame(followed, frame(ids[0]));
    EXPECT_NE(followed, QRectF(74, 81, 1300, 714));

    // In focus the card follows the view instead, in any mode.
    const QList<QUuid> two = place({card(QRectF(0, 0, 500, 500)), card(QRectF(600, 0, 500, 500))});
    store.camera().focus(two[1]);
    store.tiler().updateViewSize(QSizeF(1200, 800));
    EXPECT_EQ(store.camera().focusedNodeID(), two[1]);
    expectFrame(frame(two[1]), QRectF(74, 81, 1052, 614));
    expectFrame(frame(two[0]), QRectF(0, 0, 500, 500));
    EXPECT_TRUE(store.camera().focusEngaged(two[1]));
}

TEST_F(CanvasStoreArrangementTest, PromotesPrimaryCard) {
    const QList<QUuid> ids = place({card(QRectF(0, 0, 500, 500)), imageCard(QRectF(0, 0, 340, 240)),
                                    card(QRectF(0, 0, 500, 500)), card(QRectF(0, 0, 500, 500))});
    const QUuid a = ids[0], image = ids[1], b = ids[2], c = ids[3];

    EXPECT_FALSE(store.tiler().makePrimaryTile(image, true));
    EXPECT_FALSE(store.tiler().makePrimaryTile(QUuid::createUuid(), true));
    EXPECT_EQ(order(), ids);
    EXPECT_EQ(store.tiler().layoutMode(), CanvasLayoutMode::autoGrid);
    EXPECT_FALSE(saved());

    EXPECT_TRUE(store.tiler().makePrimaryTile(c, true));
    EXPECT_EQ(order(), (QList<QUuid>{c, a, image, b}));
    EXPECT_EQ(store.tiler().layoutMode(), CanvasLayoutMode::focusStack);
    EXPECT_EQ(store.primaryTileNodeID(), c);
    expectFrame(frame(c), QRectF(74, 81, 816.64, 714));
    EXPECT_TRUE(saved());

    // A focused card is let go before the promotion.
    store.camera().focus(b);
    EXPECT_TRUE(store.tiler().makePrimaryTile(c, false));
    EXPECT_EQ(store.camera().focusedNodeID(), std::nullopt);
}

TEST_F(CanvasStoreArrangementTest, PanAndZoom) {
    store.camera().zoom(2);
    EXPECT_EQ(store.camera().scale(), 2);
    EXPECT_EQ(store.camera().offset(), QSizeF(-720, -450));
    store.camera().pan(QSizeF(20, -10));
    EXPECT_EQ(store.camera().offset(), QSizeF(-700, -460));
    store.camera().zoom(10, QPointF(0, 0));
    EXPECT_EQ(store.camera().scale(), 2.5);

    // At the limit nothing moves, but the gesture still holds the interaction.
    clock.advance(1s);
    ASSERT_FALSE(store.camera().interactionHold());
    store.camera().zoom(1.1);
    EXPECT_EQ(store.camera().scale(), 2.5);
    EXPECT_TRUE(store.camera().interactionHold());

    store.camera().zoomToFit();
    EXPECT_EQ(store.camera().scale(), 1);
    EXPECT_EQ(store.camera().offset(), QSizeF(0, 0));
}

TEST_F(CanvasStoreArrangementTest, PanAndZoomAreIgnoredInFocus) {
    const QList<QUuid> ids = place({card(QRectF(100, 100, 800, 600))});
    store.camera().focus(ids[0]);
    store.camera().pan(QSizeF(20, 20));
    store.camera().zoom(2);
    EXPECT_EQ(store.camera().offset(), QSizeF(0, 0));
    EXPECT_EQ(store.camera().scale(), 1);
    EXPECT_FALSE(store.camera().interactionHold());

    // Fitting leaves focus first, then fits the card's own frame.
    store.camera().zoomToFit();
    EXPECT_EQ(store.camera().focusedNodeID(), std::nullopt);
    expectFrame(frame(ids[0]), QRectF(100, 100, 800, 600));
    EXPECT_NEAR(store.camera().scale(), 732.0 / 780, 1e-9);
    EXPECT_NEAR(store.camera().offset().width(), 250.7692, 1e-3);
    EXPECT_NEAR(store.camera().offset().height(), 62.6154, 1e-3);
}

TEST_F(CanvasStoreArrangementTest, FocusModeReturnsFramesAndCameraExactly) {
    const QRectF frameA(-310.25, 1200.5, 761.75, 483.125);
    const QRectF frameB(900, -40, 500, 333.3);
    const QList<QUuid> ids = place({card(frameA), card(frameB)});
    const QUuid a = ids[0], b = ids[1];
    store.camera().zoom(0.7, QPointF(123.4, 567.8));
    store.camera().pan(QSizeF(-13.37, 42.42));
    const QSizeF offset = store.camera().offset();
    const double scale = store.camera().scale();

    store.camera().focus(a);
    EXPECT_EQ(store.camera().focusedNodeID(), a);
    EXPECT_EQ(frame(a), comfortableContent);
    EXPECT_EQ(store.camera().scale(), 1);
    EXPECT_EQ(store.camera().offset(), QSizeF(0, 0));
    EXPECT_TRUE(store.camera().focusEngaged(a));
    EXPECT_FALSE(store.camera().focusEngaged(b));
    EXPECT_EQ(store.node(a)->z, store.zCounter());

    // Focusing again keeps what the first focus saved.
    store.camera().focus(a);

    // Another card: A goes back, B's saved camera is the camera from before A.
    store.camera().focus(b);
    EXPECT_EQ(frame(a), frameA);
    EXPECT_EQ(frame(b), comfortableContent);
    ASSERT_TRUE(store.camera().focusPresentationState().has_value());
    EXPECT_EQ(store.camera().focusPresentationState()->cameraOffset, offset);
    EXPECT_EQ(store.camera().focusPresentationState()->cameraScale, scale);

    store.camera().restoreFocusPresentation(true);
    EXPECT_EQ(store.camera().focusedNodeID(), std::nullopt);
    EXPECT_FALSE(store.camera().focusPresentationState().has_value());
    EXPECT_FALSE(store.camera().cameraBeforeFocus().has_value());
    const QList<CanvasNode> nodes = store.nodes();
    EXPECT_EQ(nodes[0].position.x(), frameA.x());
    EXPECT_EQ(nodes[0].position.y(), frameA.y());
    EXPECT_EQ(nodes[1].position.x(), frameB.x());
    EXPECT_EQ(nodes[1].size.height(), frameB.height());
    EXPECT_EQ(store.camera().offset().width(), offset.width());
    EXPECT_EQ(store.camera().offset().height(), offset.height());
    EXPECT_EQ(store.camera().scale(), scale);

    // Nothing in focus: the camera stays.
    store.camera().restoreFocusPresentation(true);
    EXPECT_EQ(store.camera().scale(), scale);
}

TEST_F(CanvasStoreArrangementTest, FocusOnMissingCards) {
    const QList<QUuid> ids = place({card(QRectF(10, 10, 500, 400))});
    store.camera().zoom(2);
    store.camera().focus(ids[0]);

    // An unknown card only lets the focused one go.
    store.camera().focus(QUuid::createUuid());
    EXPECT_EQ(store.camera().focusedNodeID(), std::nullopt);
    expectFrame(frame(ids[0]), QRectF(10, 10, 500, 400));
    EXPECT_EQ(store.camera().scale(), 2);

    // The focused card is gone: the camera still comes back.
    store.camera().focus(ids[0]);
    store.setNodes({});
    store.camera().restoreFocusPresentation(false);
    EXPECT_EQ(store.camera().scale(), 2);
    EXPECT_EQ(store.camera().offset(), QSizeF(-720, -450));
    EXPECT_FALSE(store.camera().focusEngaged(ids[0]));

    // Tiling leaves focus before it measures.
    const QList<QUuid> two = place({card(QRectF(0, 0, 500, 500)), card(QRectF(0, 0, 500, 500))});
    store.camera().focus(two[0]);
    store.tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    EXPECT_EQ(store.camera().focusedNodeID(), std::nullopt);
    expectFrame(frame(two[0]), QRectF(74, 81, 638, 714));
}

TEST_F(CanvasStoreArrangementTest, InteractionHoldReleasesAfterTheLastNudge) {
    int changes = 0;
    QObject::connect(&store.camera(), &CanvasCamera::interactionHoldChanged, [&] { ++changes; });
    for (int i = 0; i <= 10; ++i) {
        store.camera().nudgeInteractionHold();
        EXPECT_TRUE(store.camera().interactionHold());
        if (i < 10) clock.advance(200ms);
    }
    EXPECT_EQ(changes, 1);
    clock.advance(599ms);
    EXPECT_TRUE(store.camera().interactionHold());
    clock.advance(1ms);
    EXPECT_FALSE(store.camera().interactionHold());
    EXPECT_EQ(changes, 2);
}

TEST_F(CanvasStoreArrangementTest, DragFollowsSwapTargetAndSignalsOnlyChanges) {
    const QList<QUuid> ids =
        place({card(QRectF(0, 0, 400, 300)), imageCard(QRectF(500, 0, 400, 300)), card(QRectF(1000, 0, 400, 300))});
    int changes = 0;
    QObject::connect(&store.drag(), &CanvasDragSession::swapTargetNodeIDChanged, [&] { ++changes; });

    store.drag().beginNodeDrag(ids[0]);
    EXPECT_EQ(store.drag().draggingNodeID(), ids[0]);
    EXPECT_EQ(store.node(ids[0])->z, store.zCounter());
    store.drag().updateNodeDrag(ids[0], QSizeF(500, 0));  // over the image card only
    EXPECT_EQ(store.drag().swapTargetNodeID(), std::nullopt);
    store.drag().updateNodeDrag(ids[0], QSizeF(900, 0));
    store.drag().updateNodeDrag(ids[0], QSizeF(950, 10));
    EXPECT_EQ(store.drag().swapTargetNodeID(), ids[2]);
    EXPECT_EQ(changes, 1);
    expectFrame(frame(ids[0]), QRectF(0, 0, 400, 300));

    store.drag().cancelNodeDrag();
    EXPECT_EQ(store.drag().draggingNodeID(), std::nullopt);
    EXPECT_EQ(store.drag().swapTargetNodeID(), std::nullopt);

    // An image card never has a swap target.
    store.drag().updateNodeDrag(ids[1], QSizeF(-500, 0));
    EXPECT_EQ(store.drag().swapTargetNodeID(), std::nullopt);
}

TEST_F(CanvasStoreArrangementTest, SwapInTiledLayoutSwapsOrderAndTiles) {
    const QList<QUuid> ids = place({card(QRectF(0, 0, 500, 500)), card(QRectF(0, 0, 500, 500))});
    const QUuid a = ids[0], b = ids[1];
    store.tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    const QRectF tileA = frame(a), tileB = frame(b);
    // The views pulse each card of a swap.
    QHash<QUuid, int> swapPulse;
    QObject::connect(&store.drag(), &CanvasDragSession::nodesSwapped, [&](const QUuid& id, const QUuid& other) {
        swapPulse[id] += 1;
        swapPulse[other] += 1;
    });

    store.drag().beginNodeDrag(a);
    EXPECT_EQ(store.drag().endNodeDrag(a, QSizeF(tileB.x() - tileA.x(), 0)), CanvasDragCompletion::swapped);
    EXPECT_EQ(order(), (QList<QUuid>{b, a}));
    expectFrame(frame(a), tileB);
    expectFrame(frame(b), tileA);
    EXPECT_EQ(swapPulse.value(a), 1);
    EXPECT_EQ(swapPulse.value(b), 1);
    EXPECT_EQ(store.drag().draggingNodeID(), std::nullopt);
    ASSERT_TRUE(saved());
    const auto layout = store.persistence().readCanvasFile(workspaceID);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->nodes.first().id, b);

    EXPECT_TRUE(store.drag().swapNodes(a, b, std::nullopt, false));
    EXPECT_EQ(order(), (QList<QUuid>{a, b}));
    EXPECT_EQ(swapPulse.value(a), 2);
    EXPECT_FALSE(store.drag().swapNodes(a, a, std::nullopt, false));
    EXPECT_FALSE(store.drag().swapNodes(a, QUuid::createUuid(), std::nullopt, false));
}

TEST_F(CanvasStoreArrangementTest, SwapInManualLayoutTradesFrames) {
    const QRectF frameA(0, 0, 400, 300), frameB(1000, 500, 600, 450);
    const QList<QUuid> ids = place({card(frameA), card(frameB), imageCard(QRectF(2000, 0, 340, 240))});
    store.tiler().setLayoutMode(CanvasLayoutMode::manual);

    // The dragged card's frame from before the drag goes to the target.
    EXPECT_EQ(store.drag().endNodeDrag(ids[0], QSizeF(1100, 550)), CanvasDragCompletion::swapped);
    expectFrame(frame(ids[0]), frameB);
    expectFrame(frame(ids[1]), frameA);
    EXPECT_EQ(order(), (QList<QUuid>{ids[1], ids[0], ids[2]}));
    EXPECT_FALSE(store.drag().swapNodes(ids[0], ids[2], std::nullopt, true));
}

TEST_F(CanvasStoreArrangementTest, DropWithoutTarget) {
    const QList<QUuid> ids =
        place({card(QRectF(0, 0, 500, 500)), card(QRectF(0, 0, 500, 500)), imageCard(QRectF(3000, 0, 340, 240))});
    store.tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    const QRectF tile = frame(ids[0]);
    // The picture far out beside the grid was brought into the view, under the tiles.
    const QRectF picture = frame(ids[2]);
    EXPECT_GE(picture.top(), tile.bottom());

    // A click on the card's header carries it nowhere: nothing to refuse, nothing to save.
    store.drag().beginNodeDrag(ids[0]);
    EXPECT_EQ(store.drag().endNodeDrag(ids[0], QSizeF(0, 0)), CanvasDragCompletion::moved);
    expectFrame(frame(ids[0]), tile);
    EXPECT_FALSE(store.hint().has_value());
    EXPECT_EQ(store.drag().draggingNodeID(), std::nullopt);
    EXPECT_FALSE(saved());

    // A tiled layout refuses a free move and says why.
    EXPECT_EQ(store.drag().endNodeDrag(ids[0], QSizeF(0, 2000)), CanvasDragCompletion::snappedBack);
    expectFrame(frame(ids[0]), tile);
    ASSERT_TRUE(store.hint().has_value());
    EXPECT_EQ(store.hint()->message,
              QStringLiteral("Equal Grid arranges cards for you — drop a card onto another to swap them."));
    EXPECT_TRUE(store.hint()->offersManualLayout);
    EXPECT_EQ(store.drag().draggingNodeID(), std::nullopt);
    EXPECT_FALSE(saved());

    // An image card moves freely in any layout, also right over another card.
    EXPECT_EQ(store.drag().endNodeDrag(ids[2], QSizeF(-picture.x(), -picture.y())), CanvasDragCompletion::moved);
    expectFrame(frame(ids[2]), QRectF(0, 0, 340, 240));
    EXPECT_EQ(order()[0], ids[0]);
    EXPECT_TRUE(saved());

    store.tiler().setLayoutMode(CanvasLayoutMode::manual);
    forgetSave();
    EXPECT_EQ(store.drag().endNodeDrag(ids[0], QSizeF(0, 2000)), CanvasDragCompletion::moved);
    expectFrame(frame(ids[0]), tile.translated(0, 2000));
    EXPECT_TRUE(saved());

    EXPECT_EQ(store.drag().endNodeDrag(QUuid::createUuid(), QSizeF(5, 5)), CanvasDragCompletion::moved);
}

TEST_F(CanvasStoreArrangementTest, MoveNodeReordersAndRelays) {
    const QList<QUuid> ids =
        place({card(QRectF(0, 0, 500, 500)), card(QRectF(0, 0, 500, 500)), card(QRectF(0, 0, 500, 500))});
    EXPECT_FALSE(store.drag().moveNode(ids[0], ids[0], true));
    EXPECT_FALSE(store.drag().moveNode(QUuid::createUuid(), ids[0], true));
    EXPECT_FALSE(saved());

    store.tiler().setLayoutMode(CanvasLayoutMode::stacked);
    EXPECT_TRUE(store.drag().moveNode(ids[0], ids[2], true));
    EXPECT_EQ(order(), (QList<QUuid>{ids[1], ids[2], ids[0]}));
    EXPECT_EQ(frame(ids[1]).y(), 81);
    EXPECT_GT(frame(ids[0]).y(), frame(ids[2]).y());

    // Manual: the same frames, dealt out in card order by reading order.
    const QRectF topRight(800, 0, 300, 200), topLeft(0, 10, 500, 400), below(0, 500, 340, 240);
    const QList<QUuid> free = place({card(topRight), imageCard(QRectF(5000, 0, 340, 240)), card(topLeft), card(below)});
    store.tiler().setLayoutMode(CanvasLayoutMode::manual);
    EXPECT_TRUE(store.drag().moveNode(free[3], free[0], false));
    EXPECT_EQ(order(), (QList<QUuid>{free[3], free[0], free[1], free[2]}));
    expectFrame(frame(free[3]), topLeft);
    expectFrame(frame(free[0]), topRight);
    expectFrame(frame(free[1]), QRectF(5000, 0, 340, 240));
    expectFrame(frame(free[2]), below);
}

TEST_F(CanvasStoreArrangementTest, ResizeAndPointLookup) {
    const QList<QUuid> ids = place({card(QRectF(0, 0, 500, 500)), imageCard(QRectF(100, 100, 340, 240))});
    store.drag().updateSize(ids[0], QSizeF(-1000, 50));
    EXPECT_EQ(store.node(ids[0])->size, QSizeF(340, 550));

    store.bringToFront(ids[0]);
    EXPECT_EQ(store.drag().nodeAtCanvasPoint(QPointF(150, 150))->id, ids[0]);
    store.bringToFront(ids[1]);
    EXPECT_EQ(store.drag().nodeAtCanvasPoint(QPointF(150, 150))->id, ids[1]);
    EXPECT_FALSE(store.drag().nodeAtCanvasPoint(QPointF(340, 10)).has_value());
}

TEST_F(CanvasStoreArrangementTest, GestureValuesThatAreNoNumberAreIgnored) {
    const QList<QUuid> ids = place({card(QRectF(0, 0, 500, 500))});
    store.tiler().setLayoutMode(CanvasLayoutMode::manual);
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    store.camera().pan(QSizeF(nan, 3));
    store.camera().zoom(2, QPointF(nan, 0));
    store.drag().updateSize(ids[0], QSizeF(infinity, 0));
    store.tiler().updateViewSize(QSizeF(infinity, 900));
    EXPECT_EQ(store.drag().endNodeDrag(ids[0], QSizeF(nan, 0)), CanvasDragCompletion::moved);

    EXPECT_EQ(store.camera().offset(), QSizeF(0, 0));
    EXPECT_EQ(store.camera().scale(), 1);
    expectFrame(frame(ids[0]), QRectF(0, 0, 500, 500));
    EXPECT_EQ(store.tiler().viewSize(), QSizeF(1440, 900));
    // The saved canvas still reads back.
    const auto layout = store.persistence().readCanvasFile(workspaceID);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->nodes.first().width, 500);
}

TEST_F(CanvasStoreArrangementTest, HintClearsAfterFiveSeconds) {
    const CanvasHint first{QUuid::createUuid(), QStringLiteral("first"), false};
    const CanvasHint second{QUuid::createUuid(), QStringLiteral("second"), true};
    store.showHint(first);
    clock.advance(3s);
    store.showHint(second);
    clock.advance(4999ms);
    ASSERT_TRUE(store.hint().has_value());
    EXPECT_EQ(store.hint()->message, QStringLiteral("second"));
    clock.advance(1ms);
    EXPECT_FALSE(store.hint().has_value());

    store.showHint(first);
    store.dismissHint();
    EXPECT_FALSE(store.hint().has_value());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(CanvasStoreArrangementTest, ArrangeModeShowsAndHidesItsHint) {
    int hints = 0;
    QObject::connect(&store, &CanvasStore::hintChanged, [&] { ++hints; });
    store.drag().setArrangeMode(true);
    store.drag().setArrangeMode(true);
    EXPECT_TRUE(store.drag().arrangeMode());
    EXPECT_EQ(hints, 1);
    ASSERT_TRUE(store.hint().has_value());
    EXPECT_EQ(store.hint()->message, QStringLiteral("Rearrange mode — drag any card by its body onto another to "
                                                    "swap them. Press Esc when you're done."));
    EXPECT_FALSE(store.hint()->offersManualLayout);

    // Turning it off hides whatever hint shows.
    store.showHint({QUuid::createUuid(), QStringLiteral("other"), true});
    store.drag().setArrangeMode(false);
    EXPECT_FALSE(store.drag().arrangeMode());
    EXPECT_FALSE(store.hint().has_value());
}

}  // namespace
}  // namespace qm::canvasstorearrangementtests
