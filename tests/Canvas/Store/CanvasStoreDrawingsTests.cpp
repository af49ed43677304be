#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {
namespace {

AnnotationStroke strokeOf(AnnotationStroke::Kind kind, QList<QPointF> points) {
    return AnnotationStroke{QUuid::createUuid(), kind, std::move(points), 0, std::nullopt, std::nullopt};
}

// A store over one active workspace, whose canvas file shows every save.
class CanvasStoreDrawingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        workspaces.replaceForTesting({}, std::nullopt);
        const auto created = workspaces.create(folder.path());
        ASSERT_TRUE(created);
        workspaceID = created->id;
        ASSERT_TRUE(workspaces.activate(workspaceID));
    }

    QString canvasFile() const { return workspaces.canvasFilePath(workspaceID); }
    // The strokes as saved; none when no file was written.
    std::optional<QJsonArray> savedStrokes() const {
        QFile file(canvasFile());
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return QJsonDocument::fromJson(file.readAll()).object()["strokes"].toArray();
    }

    QTemporaryDir folder;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
    QUuid workspaceID;
};

TEST_F(CanvasStoreDrawingsTest, UndoDropsTheNewestStrokeAndSavesButDoesNothingOnAnEmptyCanvas) {
    int changes = 0;
    QObject::connect(&store, &CanvasStore::canvasStrokesChanged, [&] { ++changes; });
    store.undoCanvasStroke();
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(QFile::exists(canvasFile())) << "an undo with nothing to undo saves nothing";

    const AnnotationStroke first = strokeOf(AnnotationStroke::Kind::arrow, {{0, 0}, {40, 0}});
    const AnnotationStroke second = strokeOf(AnnotationStroke::Kind::freehand, {{1, 1}, {2, 2}, {3, 1}});
    store.addCanvasStroke(first);
    store.addCanvasStroke(second);
    ASSERT_EQ(savedStrokes()->size(), 2);

    store.undoCanvasStroke();
    EXPECT_EQ(store.canvasStrokes(), QList<AnnotationStroke>{first});
    ASSERT_EQ(savedStrokes()->size(), 1);
    EXPECT_EQ(AnnotationStroke::fromJson(savedStrokes()->first()).value(), first);

    store.undoCanvasStroke();
    EXPECT_TRUE(store.canvasStrokes().isEmpty());
    EXPECT_TRUE(savedStrokes()->isEmpty());
}

// The palette's clear closes the text being typed and saves, with or without drawings.
TEST_F(CanvasStoreDrawingsTest, ClearingAllDrawingsClosesTheTextFieldAndSavesEvenWithNothingDrawn) {
    struct Case {
        const char* name;
        QList<AnnotationStroke> strokes;
    };
    const std::vector<Case> cases{
        {"no drawings", {}},
        {"two drawings",
         {strokeOf(AnnotationStroke::Kind::rectangle, {{0, 0}, {9, 9}}),
          strokeOf(AnnotationStroke::Kind::arrow, {{5, 5}, {50, 5}})}},
    };
    for (const Case& c : cases) {
        for (const AnnotationStroke& stroke : c.strokes) store.addCanvasStroke(stroke);
        QFile::remove(canvasFile());
        store.setPendingTextPosition(QPointF(30, 40));

        store.clearCanvasDrawings();
        EXPECT_TRUE(store.canvasStrokes().isEmpty()) << c.name;
        EXPECT_FALSE(store.pendingTextPosition()) << c.name;
        const auto saved = savedStrokes();
        ASSERT_TRUE(saved) << c.name << ": the clear was not saved";
        EXPECT_TRUE(saved->isEmpty()) << c.name;
    }
}

TEST_F(CanvasStoreDrawingsTest, TheColourIndexStaysWithinThePalette) {
    int changes = 0;
    QObject::connect(&store, &CanvasStore::canvasColorIndexChanged, [&] { ++changes; });
    struct Case {
        int requested;
        int expected;
        int signals;
    };
    const std::vector<Case> cases{{3, 3, 1}, {4, 4, 1}, {4, 4, 0}, {5, 4, 0}, {-1, 4, 0}, {9, 4, 0}, {0, 0, 1}};
    for (const Case& c : cases) {
        changes = 0;
        store.setCanvasColorIndex(c.requested);
        EXPECT_EQ(store.canvasColorIndex(), c.expected) << c.requested;
        EXPECT_EQ(changes, c.signals) << c.requested;
    }
}

TEST(AnnotationStrokePalette, AnIndexOutOfRangeTakesTheNearestEnd) {
    struct Case {
        int index;
        QColor colour;
    };
    const std::vector<Case> cases{
        {0, QColor(255, 107, 82)},  {1, QColor(255, 199, 64)},  {2, QColor(97, 217, 140)},
        {3, QColor(107, 173, 255)}, {4, QColor(242, 242, 242)}, {9, QColor(242, 242, 242)},
        {-1, QColor(255, 107, 82)}, {-3, QColor(255, 107, 82)}, {99, QColor(242, 242, 242)},
    };
    for (const Case& c : cases) EXPECT_EQ(AnnotationStroke::paletteColor(c.index).rgb(), c.colour.rgb()) << c.index;
}

}  // namespace
}  // namespace qm
