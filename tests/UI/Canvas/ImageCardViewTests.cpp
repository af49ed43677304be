#include <gtest/gtest.h>

#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Core/Attention/ErrorCenter.h"
#include "PlatformFakes/ScriptedFileSaver.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/ImageCardViewModel.h"
#include "UI/Canvas/ImageStrokesItem.h"
#include "UI/Canvas/NativeFileDragSource.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

AnnotationStroke stroke(AnnotationStroke::Kind kind, QList<QPointF> points, std::optional<QString> text = {}) {
    return AnnotationStroke{QUuid::createUuid(), kind, std::move(points), 0, std::move(text), {}};
}

// A mouse event at a point with fractions, which QTest's whole points cannot give.
void sendMouse(QQuickWindow* window, QEvent::Type type, QPointF at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, at, window->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

class ImageCardViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        captures = ui.home.filePath(QStringLiteral("Captures"));
        ASSERT_TRUE(QDir().mkpath(captures));
        ui.canvas->setCapturesDirectory(captures);
        ui.canvas->setErrorCenter(ui.errors.get());
        ui.canvasModel->setFileSaver(&saver);
    }

    QString writePicture(const QString& path, QSize pixels) {
        QImage image(pixels, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient shade(0, 0, pixels.width(), pixels.height());
        shade.setColorAt(0, QColor(20, 40, 60));
        shade.setColorAt(1, QColor(70, 110, 150));
        painter.fillRect(image.rect(), shade);
        painter.end();
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    QQuickItem* partOf(const QUuid& id, const QString& name) {
        return itemNamed(ui.find(QStringLiteral("node-") + id.toString(QUuid::WithoutBraces)), name);
    }
    // The editor alone, its image area `area` points large.
    QQuickItem* loadEditor(const QUuid& id, QSizeF area) {
        const QByteArray qml =
            "import QtQuick\nimport Quillmere.UI\nImageAnnotationView { node: ({canvas: Env.canvas, "
            "nodeID: \"" +
            id.toString(QUuid::WithoutBraces).toUtf8() + "\"}) }";
        QQuickItem* view = ui.loadInline(qml, QSize(900, 900));
        if (!view) return nullptr;
        ui.settle();
        view->setSize(QSizeF(area.width(), ui.find(QStringLiteral("imageToolbar"))->height() + area.height()));
        ui.settle();
        return view;
    }
    ImageCardViewModel* editorModel(QQuickItem* view) {
        return qvariant_cast<ImageCardViewModel*>(view->property("image"));
    }

    QmlHarness ui;
    QString captures;
    ScriptedFileSaver saver;
};

TEST_F(ImageCardViewTest, ThePictureIsFittedAndCentredOrFillsTheArea) {
    struct Case {
        const char* name;
        QSizeF area;
        QSizeF image;
        QRectF shown;
    };
    const QList<Case> cases = {
        {"wide picture", {500, 500}, {2000, 1000}, {0, 125, 500, 250}},
        {"tall picture", {500, 500}, {100, 200}, {125, 0, 250, 500}},
        {"empty picture", {500, 500}, {0, 0}, {0, 0, 500, 500}},
        {"empty area", {0, 300}, {100, 100}, {0, 0, 0, 300}},
    };
    for (const Case& c : cases) EXPECT_EQ(ImageCardViewModel::displayRect(c.area, c.image), c.shown) << c.name;
}

TEST_F(ImageCardViewTest, ADragOnThePictureDrawsInImagePointsAndUndoTakesItBack) {
    const auto id = ui.canvas->addCapturedImage(writePicture(ui.home.filePath("wide.png"), {2000, 1000}), "Shot");
    ASSERT_TRUE(id);
    ui.canvas->addCanvasStroke(stroke(AnnotationStroke::Kind::freehand, {{1, 1}, {2, 2}}));
    QQuickItem* view = loadEditor(*id, QSizeF(500, 500));
    ASSERT_NE(view, nullptr);
    const std::shared_ptr<ImageNodeModel> model = ui.canvas->imageModel(*id);
    const QRectF area = ui.sceneRect(ui.find(QStringLiteral("imageArea")));

    // In move mode the picture is dragged out, not drawn on: with a canvas drawing, as
    // the copy with that drawing over it.
    auto* source = qobject_cast<NativeFileDragSource*>(ui.find(QStringLiteral("imageDragSource")));
    ASSERT_NE(source, nullptr);
    QList<QUrl> dragged;
    source->setDragRunner([&](QDrag& drag) { dragged = drag.mimeData()->urls(); });
    ui.drag(area.topLeft() + QPointF(100, 150), area.topLeft() + QPointF(300, 250));
    EXPECT_TRUE(model->strokes().isEmpty());
    ASSERT_EQ(dragged.size(), 1);
    EXPECT_TRUE(QFileInfo(dragged.first().toLocalFile()).fileName().startsWith(QStringLiteral("annotated-")));
    dragged.clear();

    ui.click(ui.find(QStringLiteral("imageTool-rectangle")));
    EXPECT_EQ(model->activeTool(), AnnotationTool::rectangle);
    EXPECT_EQ(ui.canvas->annotationImageID(), *id);
    ui.drag(area.topLeft() + QPointF(100, 150), area.topLeft() + QPointF(300, 250));
    ASSERT_EQ(model->strokes().size(), 1);
    EXPECT_TRUE(dragged.isEmpty()) << "a drawing tool draws instead of dragging";
    EXPECT_EQ(model->strokes().first().kind, AnnotationStroke::Kind::rectangle);
    EXPECT_EQ(model->strokes().first().points, (QList<QPointF>{{400, 100}, {1200, 500}}));
    ASSERT_TRUE(model->preparedDragURL()) << "the drag copy follows the edit";
    EXPECT_TRUE(editorModel(view)->draftPoints().isEmpty());

    // A drag starting beside the picture draws nothing.
    ui.drag(area.topLeft() + QPointF(100, 60), area.topLeft() + QPointF(300, 250));
    EXPECT_EQ(model->strokes().size(), 1);

    ui.click(ui.find(QStringLiteral("imageTool-arrow")));
    const QList<QQuickItem*> swatches = ui.findAll(QStringLiteral("imageSwatch"));
    ASSERT_EQ(swatches.size(), 5);
    ui.click(swatches.at(3));
    ui.drag(area.topLeft() + QPointF(420, 330), area.topLeft() + QPointF(310, 260));
    ASSERT_EQ(model->strokes().size(), 2);
    EXPECT_EQ(model->strokes().last().kind, AnnotationStroke::Kind::arrow);
    EXPECT_EQ(model->strokes().last().colorIndex, 3);
    ui.saveScreenshotIfAsked(QStringLiteral("image-editor"), QRect(0, 0, 500, 560));

    ui.click(ui.find(QStringLiteral("imageUndo")));
    EXPECT_EQ(model->strokes().size(), 1);
    ui.click(ui.find(QStringLiteral("imageUndo")));
    EXPECT_TRUE(model->strokes().isEmpty());
    EXPECT_FALSE(model->preparedDragURL());
    EXPECT_EQ(ui.canvas->canvasStrokes().size(), 1) << "canvas drawings are not undone here";
    ui.click(ui.find(QStringLiteral("imageUndo")));
    EXPECT_TRUE(model->strokes().isEmpty());

    // The picture's frame, as the canvas screen shows it, reaches the store.
    const QRectF frame = ui.canvas->imageDisplayFrames().value(*id);
    EXPECT_EQ(frame, QRectF(area.left(), area.top() + 125, 500, 250));
    EXPECT_TRUE(ui.canvas->imageToolbarFrames().contains(*id));
}

TEST_F(ImageCardViewTest, APressIsAClickUntilItMovesFourPoints) {
    ui.load(QStringLiteral("CanvasScreen.qml"));
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    struct Case {
        const char* name;
        double moved;
        bool annotated;
        bool opens;
    };
    const QList<Case> cases = {
        {"3.9 points, plain picture", 3.9, false, true},
        {"4 points, plain picture", 4, false, false},
        {"4 points, annotated picture", 4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writePicture(ui.home.filePath(QStringLiteral("%1.png").arg(c.name)), {800, 400});
        const auto id = ui.canvas->addCapturedImage(path, QStringLiteral("Shot"));
        ASSERT_TRUE(id);
        const std::shared_ptr<ImageNodeModel> model = ui.canvas->imageModel(*id);
        if (c.annotated) model->setStrokes({stroke(AnnotationStroke::Kind::arrow, {{10, 10}, {300, 200}})});
        ui.settle();
        if (c.opens) ui.saveScreenshotIfAsked(QStringLiteral("capture-thumbnail"), QRect(0, 0, 1600, 1000));
        auto* source = qobject_cast<NativeFileDragSource*>(partOf(*id, QStringLiteral("captureDragSource")));
        ASSERT_NE(source, nullptr);
        QList<QUrl> dragged;
        QPoint hotSpot;
        source->setDragRunner([&](QDrag& drag) {
            dragged = drag.mimeData()->urls();
            hotSpot = drag.hotSpot();
        });

        const QPointF press = ui.sceneRect(source).center();
        sendMouse(ui.window(), QEvent::MouseButtonPress, press);
        sendMouse(ui.window(), QEvent::MouseMove, press + QPointF(c.moved / 2, 0));
        sendMouse(ui.window(), QEvent::MouseMove, press + QPointF(c.moved, 0));
        sendMouse(ui.window(), QEvent::MouseButtonRelease, press + QPointF(c.moved, 0));
        ui.settle();

        const bool opened = ui.canvas->node(*id)->imagePresentation == ImageNodePresentation::expanded;
        EXPECT_EQ(opened, c.opens);
        if (c.opens) {
            EXPECT_TRUE(dragged.isEmpty());
        } else {
            ASSERT_EQ(dragged.size(), 1);
            const QUrl expected = c.annotated ? *model->preparedDragURL() : QUrl::fromLocalFile(path);
            EXPECT_EQ(dragged.first(), expected);
            // 800 × 400 shows 180 × 90, centred where the press began.
            EXPECT_EQ(hotSpot, QPoint(90 + 4, 45));
        }
        ui.canvas->camera().restoreFocusPresentation(false);
        ui.canvas->remove(*id);
        ui.settle();
    }
}

TEST_F(ImageCardViewTest, TheDragPreviewKeepsWithinItsBounds) {
    struct Case {
        const char* name;
        std::optional<QSizeF> picture;
        QSizeF shown;
    };
    for (const Case& c : {Case{"large", QSizeF(1000, 500), {180, 90}}, Case{"small", QSizeF(20, 10), {40, 30}},
                          Case{"none", std::nullopt, {160, 100}}}) {
        EXPECT_EQ(NativeFileDragSource::previewFrameSize(c.picture), c.shown) << c.name;
    }
}

TEST_F(ImageCardViewTest, ASourceThatStartedADragIsNoClickUntilTheNextPress) {
    QQuickItem* root = ui.loadInline(
        "import QtQuick\nimport Quillmere.UI\nItem { property int clicks: 0\n NativeFileDragSource { objectName: "
        "\"source\"; width: 200; height: 200; fileURL: () => \"\"; onClicked: parent.clicks += 1 } }");
    ASSERT_NE(root, nullptr);
    auto* source = qobject_cast<NativeFileDragSource*>(ui.find(QStringLiteral("source")));
    ASSERT_NE(source, nullptr);
    const QString file = writePicture(ui.home.filePath(QStringLiteral("drag.png")), {40, 40});
    const QPointF press(100, 100);
    const auto gesture = [&](double moved) {
        sendMouse(ui.window(), QEvent::MouseButtonPress, press);
        sendMouse(ui.window(), QEvent::MouseMove, press + QPointF(0, moved));
        sendMouse(ui.window(), QEvent::MouseButtonRelease, press + QPointF(0, moved));
        ui.settle();
    };

    gesture(10);
    EXPECT_EQ(root->property("clicks").toInt(), 1) << "no file to drag: the press stays a click";
    int drags = 0;
    source->setDragRunner([&](QDrag&) { ++drags; });
    QQmlEngine* engine = qmlEngine(root);
    ASSERT_NE(engine, nullptr);
    source->setFileURL(engine->evaluate(QStringLiteral("(() => \"%1\")").arg(QUrl::fromLocalFile(file).toString())));
    gesture(10);
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(root->property("clicks").toInt(), 1) << "a press that dragged is no click";
    gesture(0);
    EXPECT_EQ(root->property("clicks").toInt(), 2);
}

TEST_F(ImageCardViewTest, CtrlSSavesOnlyTheAnnotationTarget) {
    ui.load(QStringLiteral("CanvasScreen.qml"));
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    const QString captured = writePicture(QDir(captures).filePath(QStringLiteral("shot.final.png")), {400, 200});
    const QString elsewhere = writePicture(ui.home.filePath(QStringLiteral("photo.png")), {400, 200});
    const auto first = ui.canvas->addImage(captured, "A", QPointF(20, 80), ImageNodePresentation::expanded);
    const auto second = ui.canvas->addImage(elsewhere, "B", QPointF(700, 80), ImageNodePresentation::expanded);
    ASSERT_TRUE(first && second);
    ui.settle();
    ui.canvas->setAnnotationImageID(first->id);
    ui.settle();

    const QString chosen = ui.home.filePath(QStringLiteral("out/chosen.png"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(chosen).absolutePath()));
    saver.enqueue(chosen);
    ui.key(Qt::Key_S, Qt::ControlModifier);
    ui.settle();
    ASSERT_EQ(saver.asked().size(), 1);
    const FileSaverRequest& asked = saver.asked().first().request;
    EXPECT_EQ(asked.proposedName, QStringLiteral("shot.final-annotated.png"));
    const QStringList downloads = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    EXPECT_EQ(asked.startingFolder, downloads.isEmpty() ? QString() : downloads.first());
    EXPECT_EQ(asked.nameFilters, QStringList{QStringLiteral("PNG image (*.png)")});
    EXPECT_EQ(QImage(chosen).size(), QSize(400, 200));
    ASSERT_FALSE(ui.errors->toasts().isEmpty());
    EXPECT_EQ(ui.errors->toasts().last().title, QStringLiteral("Annotated image saved"));
    EXPECT_EQ(ui.errors->toasts().last().message, chosen);

    // Choosing a tool on the other card moves the shortcut there; a cancel writes nothing.
    ui.click(partOf(second->id, QStringLiteral("imageTool-arrow")));
    EXPECT_EQ(ui.canvas->annotationImageID(), second->id);
    ui.key(Qt::Key_S, Qt::ControlModifier);
    ui.settle();
    ASSERT_EQ(saver.asked().size(), 2);
    EXPECT_EQ(saver.asked().last().request.proposedName, QStringLiteral("photo-annotated.png"));
    EXPECT_EQ(saver.asked().last().request.startingFolder, ui.home.path());
}

TEST_F(ImageCardViewTest, ASaveThatCannotWriteSaysWhy) {
    const auto id = ui.canvas->addCapturedImage(writePicture(ui.home.filePath("shot.png"), {400, 200}), "Shot");
    ASSERT_TRUE(id);
    QQuickItem* view = loadEditor(*id, QSizeF(400, 300));
    ASSERT_NE(view, nullptr);
    saver.enqueue(ui.home.filePath(QStringLiteral("missing-folder/out.png")));
    ui.click(ui.find(QStringLiteral("imageSave")));
    ui.settle();
    ASSERT_FALSE(ui.errors->toasts().isEmpty());
    const Toast& toast = ui.errors->toasts().last();
    EXPECT_EQ(toast.style, ToastStyle::error);
    EXPECT_EQ(toast.title, QStringLiteral("Couldn't save the image"));
    EXPECT_FALSE(toast.message.isEmpty());
}

TEST_F(ImageCardViewTest, TheAttachMenuListsTheTerminalsAndHandsThemTheRenderedImage) {
    const auto id = ui.canvas->addCapturedImage(writePicture(ui.home.filePath("shot.png"), {400, 200}), "Shot");
    ASSERT_TRUE(id);
    QQuickItem* view = loadEditor(*id, QSizeF(600, 300));
    ASSERT_NE(view, nullptr);
    ImageCardViewModel* image = editorModel(view);
    ASSERT_NE(image, nullptr);

    ui.click(ui.find(QStringLiteral("imageAttach")));
    ui.settle();
    EXPECT_TRUE(ui.findAll(QStringLiteral("imageAttachTarget")).isEmpty());
    QQuickItem* none = ui.find(QStringLiteral("imageNoTerminals"));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->isVisible());
    ui.key(Qt::Key_Escape);

    auto shell = ui.terminals->createPreparedSession(AgentKind::shell, std::nullopt, ui.home.path(),
                                                     QStringLiteral("build"), {}, false);
    ASSERT_TRUE(shell);
    EXPECT_EQ(image->attachTargets(),
              (QVariantList{QVariantMap{{"sessionID", (*shell)->id.toString(QUuid::WithoutBraces)},
                                        {"label", QStringLiteral("build (Terminal)")}}}));

    // The session has no card on this canvas: nothing is inserted, and the user is told.
    image->attachTo((*shell)->id.toString(QUuid::WithoutBraces));
    ASSERT_EQ(ui.errors->toasts().size(), 1);
    EXPECT_EQ(ui.errors->toasts().first().style, ToastStyle::warning);
    EXPECT_EQ(ui.errors->toasts().first().title, QStringLiteral("Attachment wasn't inserted"));
    EXPECT_EQ(ui.errors->toasts().first().message, QStringLiteral("The selected terminal is no longer on the canvas."));

    // A card's agent gets the annotated copy as a drop onto its card would give it.
    ui.errors->dismiss(ui.errors->toasts().first().id);
    const auto card =
        ui.canvas->addPreparedTerminal(AgentKind::shell, std::nullopt, ui.home.path(), QStringLiteral("tests"), {});
    ASSERT_TRUE(card);
    image->attachTo(card->id.toString(QUuid::WithoutBraces));
    for (const Toast& toast : ui.errors->toasts())
        EXPECT_NE(toast.message, QStringLiteral("The selected terminal is no longer on the canvas."));
    EXPECT_TRUE(test::waitUntil([&] { return ui.canvas->fileDrops().attachmentFlash().contains(card->id); }))
        << "the card shows no attachment chip";
    EXPECT_TRUE(ui.canvas->fileDrops().attachmentFlash().value(card->id).startsWith(QStringLiteral("annotated-")));
}

TEST_F(ImageCardViewTest, TheDrawingSurfaceDrawsWhatHasEnoughPoints) {
    struct Case {
        const char* name;
        AnnotationStroke stroke;
        bool marks;
    };
    const QList<Case> cases = {
        {"one-point arrow", stroke(AnnotationStroke::Kind::arrow, {{50, 50}}), false},
        {"one-point freehand", stroke(AnnotationStroke::Kind::freehand, {{50, 50}}), false},
        {"arrow onto itself", stroke(AnnotationStroke::Kind::arrow, {{50, 50}, {50, 50}}), true},
        {"one-point text", stroke(AnnotationStroke::Kind::text, {{20, 40}}, QStringLiteral("Here")), true},
        {"text without text", stroke(AnnotationStroke::Kind::text, {{20, 40}}), false},
        {"rectangle", stroke(AnnotationStroke::Kind::rectangle, {{10, 10}, {60, 60}}), true},
    };
    for (const Case& c : cases) {
        QImage canvas(100, 100, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            ImageStrokesItem::drawStroke(painter, c.stroke, 1, QPointF(0, 0), ImageStrokesItem::Style{});
        }
        QImage blank(100, 100, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        EXPECT_EQ(canvas != blank, c.marks) << c.name;
    }
}

ImageStrokesItem* pictureItem(QQuickItem* root) {
    for (QQuickItem* child : root->childItems()) {
        if (auto* item = qobject_cast<ImageStrokesItem*>(child); item && item->property("drawsPicture").toBool())
            return item;
        if (ImageStrokesItem* found = pictureItem(child)) return found;
    }
    return nullptr;
}

// What the item paints at its present size.
QImage painted(ImageStrokesItem& item) {
    QImage image(item.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}

TEST_F(ImageCardViewTest, AHugePictureIsDecodedOnceToABoundedCopyAndEveryZoomScalesThatCopy) {
    // Plain colours keep the files small and quick to write; the pixel count is what costs.
    const QColor first(200, 40, 40);
    const QString path = ui.home.filePath("huge.png");
    QImage huge(6000, 3000, QImage::Format_RGB32);
    huge.fill(first);
    ASSERT_TRUE(huge.save(path, "PNG"));
    const auto id = ui.canvas->addCapturedImage(path, "Photo");
    ASSERT_TRUE(id);
    QQuickItem* view = loadEditor(*id, QSizeF(600, 400));
    ASSERT_NE(view, nullptr);
    ImageStrokesItem* item = pictureItem(view);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !item->decodedPictureSize().isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(item->decodedPictureSize(),
              QSize(ImageStrokesItem::pictureSideLimit, ImageStrokesItem::pictureSideLimit / 2));

    // The file changes under the card: a paint that read it again would show the new colour.
    QImage other(6000, 3000, QImage::Format_RGB32);
    other.fill(QColor(40, 40, 200));
    ASSERT_TRUE(other.save(path, "PNG"));
    for (const QSizeF area : {QSizeF(600, 400), QSizeF(1500, 900), QSizeF(200, 120), QSizeF(3000, 1600)}) {
        view->setSize(QSizeF(area.width(), ui.find(QStringLiteral("imageToolbar"))->height() + area.height()));
        ui.settle();
        const QImage shown = painted(*item);
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), first) << area.width();
    }
    EXPECT_EQ(item->decodedPictureSize(),
              QSize(ImageStrokesItem::pictureSideLimit, ImageStrokesItem::pictureSideLimit / 2));
}

TEST_F(ImageCardViewTest, AnOrdinaryPictureIsDecodedWholeAndShown) {
    const QString path = writePicture(ui.home.filePath("photo.png"), {640, 480});
    const auto id = ui.canvas->addCapturedImage(path, "Photo");
    ASSERT_TRUE(id);
    QQuickItem* view = loadEditor(*id, QSizeF(640, 480));
    ASSERT_NE(view, nullptr);
    ImageStrokesItem* item = pictureItem(view);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !item->decodedPictureSize().isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(item->decodedPictureSize(), QSize(640, 480));
    const QImage shown = painted(*item);
    EXPECT_NE(shown.pixelColor(shown.width() / 2, shown.height() / 2).alpha(), 0);
}

}  // namespace
}  // namespace qm
