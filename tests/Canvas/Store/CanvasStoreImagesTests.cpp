#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm {
namespace {

AnnotationStroke rectangle(QPointF from, QPointF to, int colorIndex) {
    return AnnotationStroke{QUuid::createUuid(), AnnotationStroke::Kind::rectangle, {from, to}, colorIndex, {}, {}};
}

class CanvasStoreImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        workspaces.replaceForTesting({}, std::nullopt);
        store.setCapturesDirectory(folder.filePath(QStringLiteral("Captures")));
    }

    QString writePicture(const QString& name, QSize pixels) {
        QImage image(pixels, QImage::Format_RGB32);
        image.fill(Qt::black);
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    static QImage read(const std::optional<QUrl>& url) {
        return url ? QImage(url->toLocalFile()).convertToFormat(QImage::Format_RGB32) : QImage();
    }

    QTemporaryDir folder;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
};

TEST_F(CanvasStoreImagesTest, ViewPointsMapThroughTheCamera) {
    store.camera().set(QSizeF(100, -40), 2);
    EXPECT_EQ(store.viewToCanvas(QPointF(300, 60)), QPointF(100, 50));
    EXPECT_EQ(store.viewToCanvas(QPointF(100, -40)), QPointF(0, 0));
}

TEST_F(CanvasStoreImagesTest, ExportAddsTheCanvasStrokesOverThePictureAsShown) {
    const auto id = store.addCapturedImage(writePicture(QStringLiteral("shot.png"), {400, 200}), QStringLiteral("S"));
    ASSERT_TRUE(id);
    const std::shared_ptr<ImageNodeModel> image = store.imageModel(*id);
    ASSERT_TRUE(image);
    image->setStrokes({rectangle({10, 10}, {390, 190}, 2)});
    // The canvas stroke's top edge runs along canvas y = 75.
    store.addCanvasStroke(rectangle({150, 75}, {200, 100}, 4));
    store.camera().set(QSizeF(0, 0), 1);
    const QPoint ownEdge(200, 10);
    const QPoint canvasEdge(150, 50);  // (150 − 100) × 2, (75 − 50) × 2 in image points

    const QImage alone = read(store.renderImageForExport(*image));
    ASSERT_FALSE(alone.isNull());
    EXPECT_NE(alone.pixel(ownEdge), qRgb(0, 0, 0)) << "the card's own strokes";
    EXPECT_EQ(alone.pixel(canvasEdge), qRgb(0, 0, 0)) << "no display frame: no canvas strokes";

    // Shown at half size: each view point is two image points.
    store.setImageDisplayFrame(*id, QRectF(100, 50, 200, 100));
    const QImage over = read(store.renderImageForExport(*image));
    ASSERT_FALSE(over.isNull());
    EXPECT_NE(over.pixel(ownEdge), qRgb(0, 0, 0));
    EXPECT_GT(qGreen(over.pixel(canvasEdge)), 200) << "the canvas stroke, mapped into the picture";
    EXPECT_EQ(over.pixel(canvasEdge + QPoint(0, 20)), qRgb(0, 0, 0));

    // An empty frame counts as none.
    store.setImageDisplayFrame(*id, QRectF(100, 50, 0, 100));
    EXPECT_EQ(read(store.renderImageForExport(*image)).pixel(canvasEdge), qRgb(0, 0, 0));
}

TEST_F(CanvasStoreImagesTest, FramesKeepTheLatestReportPerCard) {
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    int changes = 0;
    QObject::connect(&store, &CanvasStore::imageToolbarFramesChanged, &store, [&changes] { ++changes; });
    store.setImageToolbarFrame(first, QRectF(0, 0, 10, 10));
    store.setImageToolbarFrame(second, QRectF(5, 5, 10, 10));
    store.setImageToolbarFrame(first, QRectF(1, 1, 10, 10));
    store.setImageToolbarFrame(first, QRectF(1, 1, 10, 10));
    EXPECT_EQ(changes, 3) << "an unchanged report is not announced";
    EXPECT_EQ(store.imageToolbarFrames(),
              (QHash<QUuid, QRectF>{{first, QRectF(1, 1, 10, 10)}, {second, QRectF(5, 5, 10, 10)}}));
    store.setImageDisplayFrame(first, QRectF(2, 2, 4, 4));
    store.clearImageFrames(first);
    EXPECT_FALSE(store.imageToolbarFrames().contains(first));
    EXPECT_TRUE(store.imageDisplayFrames().isEmpty());
}

TEST_F(CanvasStoreImagesTest, OpeningAnImageSizesItFromThePictureAndCentresIt) {
    struct Case {
        const char* name;
        QSize pixels;
        QSizeF size;
    };
    const QList<Case> cases = {
        {"wide", {1000, 500}, {640, 364}},
        {"tall", {500, 2000}, {640, 2604}},
        {"very wide", {2000, 100}, {640, 284}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id =
            store.addCapturedImage(writePicture(QStringLiteral("%1.png").arg(c.name), c.pixels), QStringLiteral("S"));
        ASSERT_TRUE(id);
        const double zBefore = store.zCounter();
        store.expandCapturedImage(*id);
        EXPECT_EQ(store.camera().focusedNodeID(), *id);
        EXPECT_EQ(store.node(*id)->imagePresentation, ImageNodePresentation::expanded);
        EXPECT_GT(store.node(*id)->z, zBefore);
        // Leaving focus puts back the frame the card had when it opened.
        store.camera().restoreFocusPresentation(false);
        const auto card = store.node(*id);
        EXPECT_EQ(card->size, c.size);
        EXPECT_EQ(card->position + QPointF(c.size.width() / 2, c.size.height() / 2),
                  store.viewToCanvas(QPointF(1440 / 2.0, 900 / 2.0)));
        store.remove(*id);
    }
}

TEST_F(CanvasStoreImagesTest, OnlyCapturedImageCardsOpen) {
    const auto dropped = store.addImage(writePicture(QStringLiteral("drop.png"), {800, 600}), QStringLiteral("D"),
                                        QPointF(10, 10), std::nullopt);
    ASSERT_TRUE(dropped);
    store.expandCapturedImage(dropped->id);
    EXPECT_EQ(store.node(dropped->id)->size, dropped->size);
    EXPECT_FALSE(store.camera().focusedNodeID());
    EXPECT_FALSE(store.imageModel(QUuid::createUuid()));
}

}  // namespace
}  // namespace qm
