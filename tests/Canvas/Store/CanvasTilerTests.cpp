#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm::canvastilertests {
namespace {

// Two terminal cards (no sessions) on an active workspace's canvas.
class CanvasTilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("project"));
        const auto created = workspaces.create(home.filePath(QStringLiteral("project")));
        ASSERT_TRUE(created);
        workspaceID = created->id;
        ASSERT_TRUE(workspaces.activate(workspaceID));
        QList<CanvasNode> nodes;
        for (const QRectF& frame : {QRectF(0, 0, 500, 400), QRectF(900, 0, 500, 400)}) {
            CanvasNode node;
            node.id = QUuid::createUuid();
            node.content = TerminalNodeContent{node.id, AgentKind::claude};
            node.position = frame.topLeft();
            node.size = frame.size();
            nodes.append(node);
        }
        store.setNodes(nodes);
    }

    QList<QRectF> frames() const {
        QList<QRectF> frames;
        for (const CanvasNode& node : store.nodes()) frames.append(QRectF(node.position, node.size));
        return frames;
    }
    bool saved() const { return QFile::exists(workspaces.canvasFilePath(workspaceID)); }

    QTemporaryDir home;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{home.filePath(QStringLiteral("support")), home.path(), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
    QUuid workspaceID;
};

TEST_F(CanvasTilerTest, AdoptedSettingsAreAnnouncedButNeitherRetileNorSave) {
    CanvasTiler& tiler = store.tiler();
    int changes = 0;
    for (auto signal :
         {&CanvasTiler::layoutModeChanged, &CanvasTiler::layoutDensityChanged, &CanvasTiler::layoutGapChanged})
        QObject::connect(&tiler, signal, [&] { ++changes; });
    const QList<QRectF> before = frames();

    tiler.adopt(CanvasLayoutMode::focusStack, CanvasLayoutDensity::compact, 24);
    EXPECT_EQ(tiler.layoutMode(), CanvasLayoutMode::focusStack);
    EXPECT_EQ(tiler.layoutDensity(), CanvasLayoutDensity::compact);
    EXPECT_EQ(tiler.layoutGap(), 24);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(frames(), before);
    EXPECT_FALSE(saved());

    tiler.adopt(CanvasLayoutMode::focusStack, CanvasLayoutDensity::compact, 24);
    EXPECT_EQ(changes, 3) << "the same settings again announce nothing";
}

TEST_F(CanvasTilerTest, SettingsChosenByTheUserRetileAndSaveUnlessTheLayoutIsManual) {
    CanvasTiler& tiler = store.tiler();
    const QList<QRectF> before = frames();
    tiler.setLayoutMode(CanvasLayoutMode::manual);
    EXPECT_EQ(frames(), before);
    EXPECT_TRUE(saved());

    tiler.setLayoutMode(CanvasLayoutMode::autoGrid);
    const QList<QRectF> tiled = frames();
    EXPECT_NE(tiled, before);
    for (const QRectF& tile : tiled)
        EXPECT_TRUE(tiler.contentRect().contains(tile)) << "every tile lies in the content";

    tiler.setLayoutGap(1000);
    EXPECT_EQ(tiler.layoutGap(), 40) << "held within 8...40";
}

TEST_F(CanvasTilerTest, AResizedViewReFitsTheFocusedCardRatherThanTheTiles) {
    store.tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    const QUuid focused = store.nodes().first().id;
    store.camera().focus(focused);
    const QList<QRectF> focusedFrames = frames();

    store.tiler().updateViewSize(QSizeF(1000, 700));
    const std::optional<CanvasNode> card = store.node(focused);
    ASSERT_TRUE(card);
    EXPECT_EQ(QRectF(card->position, card->size), store.tiler().contentRect());
    EXPECT_EQ(frames()[1], focusedFrames[1]) << "the other tiles wait for focus mode to end";

    store.tiler().updateViewSize(QSizeF(1003, 702));
    EXPECT_EQ(store.tiler().viewSize(), QSizeF(1003, 702)) << "a jitter is recorded";
    store.tiler().updateViewSize(QSizeF(90, 700));
    EXPECT_EQ(store.tiler().viewSize(), QSizeF(1003, 702)) << "a view this small is ignored";
}

}  // namespace
}  // namespace qm::canvastilertests
