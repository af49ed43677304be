#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "UI/Canvas/CanvasAnnotationSurface.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

CanvasNode shellCard(QPointF position, QSizeF size) {
    CanvasNode node;
    node.id = QUuid::createUuid();
    node.content = TerminalNodeContent{QUuid::createUuid(), AgentKind::shell};
    node.title = QStringLiteral("Shell");
    node.position = position;
    node.size = size;
    node.z = 1;
    return node;
}

// The whole canvas screen, with the palette and the drawing layer where the screen puts them.
class CanvasAnnotationLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
        layer = qobject_cast<CanvasAnnotationSurface*>(ui.find(QStringLiteral("annotationLayer")));
        ASSERT_NE(layer, nullptr);
        field = ui.find(QStringLiteral("annotationTextField"));
        ASSERT_NE(field, nullptr);
    }

    void chooseTool(const char* symbol) { ui.click(ui.find(QStringLiteral("drawingTool-") + QLatin1String(symbol))); }
    void type(const QString& text) {
        for (const QChar c : text) QTest::keyClick(ui.window(), char(c.toLatin1()));
        ui.settle();
    }
    // The text typed so far, as the field shows it.
    QString fieldText() const { return field->property("text").toString(); }

    QmlHarness ui;
    CanvasAnnotationSurface* layer = nullptr;
    QQuickItem* field = nullptr;
};

TEST_F(CanvasAnnotationLayerTest, ThePaletteListsItsToolsInOrderWithTheirHelpTexts) {
    const std::vector<std::pair<const char*, const char*>> tools{
        {"cursorarrow", "Pointer \u2014 interact with nodes"},
        {"rectangle", "Draw rectangle"},
        {"arrow.up.right", "Draw arrow"},
        {"scribble", "Draw freehand"},
        {"textformat", "Add text"},
    };
    double lastY = -1;
    for (const auto& [symbol, help] : tools) {
        QQuickItem* button = ui.find(QStringLiteral("drawingTool-") + QLatin1String(symbol));
        ASSERT_NE(button, nullptr) << symbol;
        EXPECT_EQ(button->property("help").toString(), QString::fromUtf8(help));
        EXPECT_GT(ui.sceneRect(button).y(), lastY) << symbol;
        lastY = ui.sceneRect(button).y();
    }
    EXPECT_EQ(ui.find(QStringLiteral("drawingUndo"))->property("help").toString(), QStringLiteral("Undo drawing"));
    EXPECT_EQ(ui.find(QStringLiteral("drawingClear"))->property("help").toString(),
              QStringLiteral("Clear all drawings"));
    EXPECT_EQ(ui.find(QStringLiteral("drawingCapture"))->property("help").toString(),
              QStringLiteral("Capture canvas with drawings"));
}

TEST_F(CanvasAnnotationLayerTest, ThePaletteSetsTheToolAndColourAndUndoesClearsAndCaptures) {
    chooseTool("arrow.up.right");
    EXPECT_EQ(ui.canvas->canvasTool(), AnnotationTool::arrow);
    EXPECT_TRUE(ui.find(QStringLiteral("drawingTool-arrow.up.right"))->property("active").toBool());
    ui.click(ui.find(QStringLiteral("drawingSwatch-3")));
    EXPECT_EQ(ui.canvas->canvasColorIndex(), 3);

    ui.drag(QPointF(400, 300), QPointF(700, 500));
    ui.drag(QPointF(400, 600), QPointF(700, 600));
    ASSERT_EQ(ui.canvas->canvasStrokes().size(), 2);
    EXPECT_EQ(ui.canvas->canvasStrokes()[0].colorIndex, 3);
    ui.click(ui.find(QStringLiteral("drawingUndo")));
    ASSERT_EQ(ui.canvas->canvasStrokes().size(), 1);
    EXPECT_EQ(ui.canvas->canvasStrokes()[0].points.last(), QPointF(700, 500));

    ui.click(ui.find(QStringLiteral("drawingClear")));
    EXPECT_TRUE(ui.canvas->canvasStrokes().isEmpty());
    ui.click(ui.find(QStringLiteral("drawingCapture")));
    EXPECT_EQ(ui.canvasCaptures, 1);
}

// The same press reaches the card with the pointer and the layer with a drawing tool,
// except over an excluded rectangle (an image card's tool bar).
TEST_F(CanvasAnnotationLayerTest, WithThePointerTheCardsGetTheMouseAndWithAToolTheLayerDoes) {
    ui.canvas->setNodes({shellCard(QPointF(300, 200), QSizeF(600, 400))});
    ui.settle();
    const QPointF onCard(600, 400);
    EXPECT_FALSE(layer->contains(layer->mapFromScene(onCard)));
    ui.drag(onCard, onCard + QPointF(100, 100));
    EXPECT_TRUE(ui.canvas->canvasStrokes().isEmpty());

    chooseTool("rectangle");
    ui.drag(onCard, onCard + QPointF(100, 100));
    ASSERT_EQ(ui.canvas->canvasStrokes().size(), 1);
    EXPECT_EQ(ui.canvas->canvasStrokes()[0].kind, AnnotationStroke::Kind::rectangle);

    // An expanded image card's tool bar, as the card reports it, stays the card's.
    const QUuid image = QUuid::createUuid();
    ui.canvas->setImageToolbarFrame(image, QRectF(550, 350, 200, 100));
    EXPECT_FALSE(layer->contains(layer->mapFromScene(onCard)));
    ui.drag(onCard, onCard + QPointF(100, 100));
    EXPECT_EQ(ui.canvas->canvasStrokes().size(), 1);
    ui.canvas->clearImageFrames(image);
    EXPECT_TRUE(layer->contains(layer->mapFromScene(onCard)));
}

TEST_F(CanvasAnnotationLayerTest, StrokesAreSavedInCanvasPointsUnderTheCamera) {
    ui.canvas->camera().zoom(2, QPointF(0, 0));
    ui.canvas->camera().pan(QSizeF(100, 50));
    ui.settle();
    chooseTool("scribble");
    ui.drag(QPointF(300, 250), QPointF(500, 250));
    ASSERT_EQ(ui.canvas->canvasStrokes().size(), 1);
    const AnnotationStroke& stroke = ui.canvas->canvasStrokes()[0];
    EXPECT_EQ(stroke.kind, AnnotationStroke::Kind::freehand);
    EXPECT_GT(stroke.points.size(), 2);
    EXPECT_EQ(stroke.points.first(), QPointF(100, 100));
    EXPECT_EQ(stroke.points.last(), QPointF(200, 100));
}

TEST_F(CanvasAnnotationLayerTest, TheTextFieldSavesTrimmedTextInTheColourChosenAtReturn) {
    chooseTool("textformat");
    ui.clickAt(QPointF(400, 300));
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(ui.sceneRect(field).topLeft(), QPointF(400, 300));
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Type, press return"));
    EXPECT_TRUE(field->hasActiveFocus());
    type(QStringLiteral("  look here  "));
    ui.canvas->setCanvasColorIndex(1);
    ui.key(Qt::Key_Return);

    EXPECT_FALSE(field->isVisible());
    ASSERT_EQ(ui.canvas->canvasStrokes().size(), 1);
    const AnnotationStroke& stroke = ui.canvas->canvasStrokes()[0];
    EXPECT_EQ(stroke.kind, AnnotationStroke::Kind::text);
    EXPECT_EQ(stroke.text, QStringLiteral("look here"));
    EXPECT_EQ(stroke.points, QList<QPointF>{QPointF(400, 300)});
    EXPECT_EQ(stroke.colorIndex, 1);
    EXPECT_FALSE(stroke.exportScale);
}

TEST_F(CanvasAnnotationLayerTest, BlanksEscapeAToolAndAClearCloseTheFieldWithoutSaving) {
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    const std::vector<Case> cases{
        {"blanks and return",
         [&] {
             type(QStringLiteral("   "));
             ui.key(Qt::Key_Return);
         }},
        {"escape", [&] { ui.key(Qt::Key_Escape); }},
        {"choosing the text tool again", [&] { chooseTool("textformat"); }},
        {"clearing all drawings", [&] { ui.click(ui.find(QStringLiteral("drawingClear"))); }},
    };
    for (const Case& c : cases) {
        chooseTool("textformat");
        ui.clickAt(QPointF(500, 500));
        ASSERT_TRUE(field->isVisible()) << c.name;
        if (std::string(c.name) != "blanks and return") type(QStringLiteral("draft"));
        c.close();
        EXPECT_FALSE(field->isVisible()) << c.name;
        EXPECT_FALSE(ui.canvas->pendingTextPosition()) << c.name;
        EXPECT_TRUE(ui.canvas->canvasStrokes().isEmpty()) << c.name;
        EXPECT_TRUE(layer->textInput().isEmpty()) << c.name;
    }
}

AnnotationStroke cardStroke(AnnotationStroke::Kind kind, QList<QPointF> points, int colorIndex,
                            std::optional<QString> text = std::nullopt) {
    return AnnotationStroke{QUuid::createUuid(), kind, std::move(points), colorIndex, std::move(text), std::nullopt};
}

// The window shows every kind of stroke under the camera, over the cards, in its colour.
TEST_F(CanvasAnnotationLayerTest, TheLayerDrawsEveryKindOfStrokeOverTheCardsUnderTheCamera) {
    using Kind = AnnotationStroke::Kind;
    ui.canvas->setNodes({shellCard(QPointF(60, 60), QSizeF(420, 260))});
    ui.canvas->camera().zoom(1.5, QPointF(0, 0));
    ui.canvas->camera().pan(QSizeF(100, 50));
    QList<QPointF> wave;
    for (int i = 0; i <= 40; ++i) wave.append(QPointF(520 + i * 8, 330 + 25 * std::sin(i * 0.45)));
    for (const AnnotationStroke& stroke :
         {cardStroke(Kind::rectangle, {{100, 100}, {300, 200}}, 0),
          cardStroke(Kind::arrow, {{380, 120}, {560, 240}}, 1), cardStroke(Kind::freehand, wave, 2),
          cardStroke(Kind::text, {{120, 260}}, 3, QStringLiteral("Look here")),
          cardStroke(Kind::rectangle, {{600, 80}, {700, 160}}, 4)})
        ui.canvas->addCanvasStroke(stroke);
    chooseTool("arrow.up.right");
    ui.click(ui.find(QStringLiteral("drawingSwatch-1")));

    const QImage shown = ui.grab();
    // The rectangle's top edge, canvas y 100, at 100 × 1.5 + 50 on screen, over the card.
    EXPECT_EQ(shown.pixel(400, 200), AnnotationStroke::palette[0].rgb());
    EXPECT_EQ(shown.pixel(1000, 170), AnnotationStroke::palette[4].rgb());
    ui.saveScreenshotIfAsked(QStringLiteral("drawing-layer"), QRect(QPoint(0, 0), shown.size()));
    ui.saveScreenshotIfAsked(
        QStringLiteral("drawing-palette"),
        ui.sceneRect(ui.find(QStringLiteral("drawingPalette"))).adjusted(-10, -10, 10, 20).toAlignedRect());

    chooseTool("textformat");
    ui.clickAt(QPointF(700, 760));
    type(QStringLiteral("Typing"));
    ui.saveScreenshotIfAsked(QStringLiteral("drawing-text-field"), QRect(QPoint(0, 0), shown.size()));
}

// The layer keeps no picture while it has nothing to draw: what it draws next shows all the
// same, and what went away is gone, on the software renderer and on Qt Quick's default one.
TEST_F(CanvasAnnotationLayerTest, AfterHoldingNothingTheLayerShowsWhatItHoldsOnEitherRenderer) {
    using Kind = AnnotationStroke::Kind;
    const bool opengl = test::drawingWithOpenGL();
    const QPoint onEdge(200, 100);
    const QPoint onDraftEdge(650, 300);
    ui.settle();
    const QImage blank = ui.grab();
    const auto rectangle = [] { return cardStroke(Kind::rectangle, {{100, 100}, {300, 200}}, 0); };
    const struct {
        const char* what;
        std::function<void()> act;
        bool shown;
    } steps[] = {
        {"a stroke added", [&] { ui.canvas->addCanvasStroke(rectangle()); }, true},
        {"panned out of sight", [&] { ui.canvas->camera().pan(QSizeF(5000, 0)); }, false},
        {"panned back", [&] { ui.canvas->camera().pan(QSizeF(-5000, 0)); }, true},
        {"cleared", [&] { ui.canvas->clearCanvasStrokes(); }, false},
        {"another stroke", [&] { ui.canvas->addCanvasStroke(rectangle()); }, true},
        {"undone", [&] { ui.canvas->undoCanvasStroke(); }, false},
    };
    for (const auto& step : steps) {
        step.act();
        ui.settle();
        const QImage shown = ui.grab();
        if (step.shown)
            EXPECT_EQ(shown.pixel(onEdge), AnnotationStroke::palette[0].rgb()) << step.what;
        else
            EXPECT_EQ(shown.pixel(onEdge), blank.pixel(onEdge)) << step.what;
    }

    // The draft shows while the drag goes on, and goes with it.
    chooseTool("rectangle");
    QTest::mousePress(ui.window(), Qt::LeftButton, {}, QPoint(600, 300));
    for (int x = 610; x <= 700; x += 10) QTest::mouseMove(ui.window(), QPoint(x, 300 + (x - 600)));
    ui.settle();
    EXPECT_EQ(ui.grab().pixel(onDraftEdge), AnnotationStroke::palette[0].rgb()) << "the draft";
    QTest::mouseRelease(ui.window(), Qt::LeftButton, {}, QPoint(700, 400));
    ui.settle();
    ASSERT_EQ(ui.canvas->canvasStrokes().size(), 1);
    ui.canvas->undoCanvasStroke();
    ui.settle();
    EXPECT_EQ(ui.grab().pixel(onDraftEdge), blank.pixel(onDraftEdge)) << "neither the draft nor its stroke";

    if (!opengl) {
        test::rerunOnOpenGL();
    }
}

// Another click with the text tool moves the open field and empties it.
TEST_F(CanvasAnnotationLayerTest, AnotherClickMovesTheFieldAndDropsWhatWasTyped) {
    chooseTool("textformat");
    ui.clickAt(QPointF(400, 300));
    type(QStringLiteral("first"));
    ui.drag(QPointF(600, 450), QPointF(650, 480));
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(ui.sceneRect(field).topLeft(), QPointF(650, 480));
    EXPECT_TRUE(fieldText().isEmpty());
    EXPECT_TRUE(ui.canvas->canvasStrokes().isEmpty());
    type(QStringLiteral("second"));
    ui.key(Qt::Key_Return);
    ASSERT_EQ(ui.canvas->canvasStrokes().size(), 1);
    EXPECT_EQ(ui.canvas->canvasStrokes()[0].text, QStringLiteral("second"));
}

}  // namespace
}  // namespace qm
