#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <QGuiApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/InteractionCadencePump.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

CanvasNode terminalCard(QPointF position, QSizeF size, const QString& title = QStringLiteral("Shell")) {
    CanvasNode node;
    node.id = QUuid::createUuid();
    node.content = TerminalNodeContent{QUuid::createUuid(), AgentKind::shell};
    node.title = title;
    node.position = position;
    node.size = size;
    node.z = 1;
    return node;
}

class CanvasScreenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr); }

    QQuickItem* card(const QUuid& id) { return ui.find(QStringLiteral("node-") + id.toString(QUuid::WithoutBraces)); }

    QmlHarness ui;
};

TEST_F(CanvasScreenTest, CardsShowAtCanvasPointTimesScalePlusOffset) {
    const CanvasNode node = terminalCard(QPointF(100, 50), QSizeF(400, 300));
    ui.canvas->setNodes({node});
    ui.canvas->camera().zoom(1.5, QPointF(0, 0));
    ui.canvas->camera().pan(QSizeF(20, 30));
    ui.settle();

    QQuickItem* shown = card(node.id);
    ASSERT_NE(shown, nullptr);
    const QRectF rect = ui.sceneRect(shown);
    EXPECT_DOUBLE_EQ(rect.x(), 100 * 1.5 + 20);
    EXPECT_DOUBLE_EQ(rect.y(), 50 * 1.5 + 30);
    EXPECT_DOUBLE_EQ(rect.width(), 400 * 1.5);
    EXPECT_DOUBLE_EQ(rect.height(), 300 * 1.5);
}

// An empty canvas names the toolbar's Add button and the voice as the ways to begin,
// and steps aside once a card is there.
TEST_F(CanvasScreenTest, AnEmptyCanvasSaysHowToBegin) {
    QQuickItem* hint = ui.find(QStringLiteral("canvasEmptyHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    QStringList lines;
    for (QQuickItem* line : hint->findChildren<QQuickItem*>())
        if (line->inherits("QQuickText")) lines.append(line->property("text").toString());
    EXPECT_TRUE(lines.contains(QStringLiteral("Click + Add in the toolbar to open a terminal or an agent.")))
        << lines.join(u'|').toStdString();
    EXPECT_TRUE(ui.find(QStringLiteral("addMenuButton"))->isVisible());

    ui.canvas->setNodes({terminalCard(QPointF(0, 0), QSizeF(400, 300))});
    ui.settle();
    EXPECT_FALSE(hint->isVisible());
    ui.canvas->setNodes({});
    ui.settle();
    EXPECT_TRUE(hint->isVisible());
}

TEST_F(CanvasScreenTest, WheelPansAndCtrlWheelZoomsAboutThePointer) {
    ui.canvas->setNodes({terminalCard(QPointF(0, 0), QSizeF(400, 300))});
    ui.settle();
    const QPointF pointer(1200, 800);

    ui.wheel(pointer, QPoint(0, 120));
    EXPECT_EQ(ui.canvas->camera().offset(), QSizeF(0, 15));
    EXPECT_EQ(ui.canvas->camera().scale(), 1);

    // The canvas point under the pointer stays under it.
    const QSizeF before = ui.canvas->camera().offset();
    const QPointF canvasPoint((pointer.x() - before.width()) / 1, (pointer.y() - before.height()) / 1);
    ui.wheel(pointer, QPoint(0, 120), Qt::ControlModifier);
    const double scale = ui.canvas->camera().scale();
    EXPECT_NEAR(scale, 1.18, 1e-9);
    const QSizeF after = ui.canvas->camera().offset();
    EXPECT_NEAR(canvasPoint.x() * scale + after.width(), pointer.x(), 1e-6);
    EXPECT_NEAR(canvasPoint.y() * scale + after.height(), pointer.y(), 1e-6);

    ui.wheel(pointer, QPoint(0, -40), Qt::ControlModifier);
    EXPECT_NEAR(ui.canvas->camera().scale(), 1.18 * (1 - 5 * 0.012), 1e-9);
}

TEST_F(CanvasScreenTest, PinchZoomsAboutItsCentre) {
    const QPointF centre(600, 400);
    const auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, centre, centre,
                                  ui.window()->mapToGlobal(centre.toPoint()), value, QPointF());
        QGuiApplication::sendEvent(ui.window(), &event);
        ui.settle();
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.25);
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_NEAR(ui.canvas->camera().scale(), 1.25, 1e-6);
    EXPECT_NEAR(ui.canvas->camera().offset().width(), centre.x() - 1.25 * centre.x(), 1e-6);
    EXPECT_NEAR(ui.canvas->camera().offset().height(), centre.y() - 1.25 * centre.y(), 1e-6);
}

TEST_F(CanvasScreenTest, DoubleClickOnEmptyCanvasFitsTheCamera) {
    ui.canvas->camera().pan(QSizeF(300, 200));
    ui.canvas->camera().zoom(2, QPointF(0, 0));
    ui.settle();
    ui.doubleClickAt(QPointF(800, 700));
    EXPECT_EQ(ui.canvas->camera().scale(), 1);
    EXPECT_EQ(ui.canvas->camera().offset(), QSizeF(0, 0));
}

TEST_F(CanvasScreenTest, EscapeCancelsTextThenToolThenArrangeModeThenPassesOn) {
    ui.canvas->setPendingTextPosition(QPointF(10, 10));
    ui.canvas->setCanvasTool(AnnotationTool::text);
    ui.canvas->drag().setArrangeMode(true);
    ui.settle();

    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.canvas->pendingTextPosition().has_value());
    EXPECT_EQ(ui.canvas->canvasTool(), AnnotationTool::text);
    EXPECT_TRUE(ui.canvas->drag().arrangeMode());

    ui.key(Qt::Key_Escape);
    EXPECT_EQ(ui.canvas->canvasTool(), AnnotationTool::move);
    EXPECT_TRUE(ui.canvas->drag().arrangeMode());

    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.canvas->drag().arrangeMode());

    // Nothing left to undo: the key goes on to the focused item.
    int seen = 0;
    QQuickItem* focus = ui.find(QStringLiteral("canvasScreen"));
    focus->setFocus(true);
    focus->forceActiveFocus();
    struct Counter : QObject {
        int* seen;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress) ++*seen;
            return false;
        }
    } counter;
    counter.seen = &seen;
    focus->installEventFilter(&counter);
    ui.key(Qt::Key_Escape);
    EXPECT_EQ(seen, 1);
}

TEST_F(CanvasScreenTest, CtrlHeldIsTheCommandFlag) {
    ui.key(Qt::Key_Control, Qt::ControlModifier);
    // The press carried Ctrl; the release that follows does not.
    EXPECT_FALSE(ui.canvasModel->commandHeld());
    QTest::keyPress(ui.window(), Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(ui.canvasModel->commandHeld());
    QTest::keyRelease(ui.window(), Qt::Key_Control, Qt::NoModifier);
    EXPECT_FALSE(ui.canvasModel->commandHeld());
}

TEST_F(CanvasScreenTest, FocusedCardHidesTheOthersWhichKeepTheirPlaces) {
    const CanvasNode first = terminalCard(QPointF(0, 0), QSizeF(400, 300));
    const CanvasNode second = terminalCard(QPointF(500, 0), QSizeF(400, 300));
    ui.canvas->setNodes({first, second});
    ui.canvas->camera().focus(first.id);
    ui.settle();
    EXPECT_EQ(card(second.id)->opacity(), 0);
    EXPECT_FALSE(card(second.id)->isEnabled());
    EXPECT_EQ(card(first.id)->opacity(), 1);
    ui.canvas->camera().restoreFocusPresentation(false);
    ui.settle();
    EXPECT_EQ(card(second.id)->opacity(), 1);
    EXPECT_EQ(card(second.id)->x(), 500);
}

TEST_F(CanvasScreenTest, PumpRunsWhileTheCanvasMovesAndStopsOffScreen) {
    auto* pump = qobject_cast<InteractionCadencePump*>(ui.find(QStringLiteral("cadencePump")));
    ASSERT_NE(pump, nullptr);
    EXPECT_FALSE(pump->running());
    ui.wheel(QPointF(400, 400), QPoint(0, 120));
    EXPECT_TRUE(pump->running());
    ui.clock.advance(600ms);
    ui.settle();
    EXPECT_FALSE(pump->running());

    ui.canvas->camera().pan(QSizeF(1, 1));
    ui.settle();
    ASSERT_TRUE(pump->running());
    pump->setParentItem(nullptr);
    EXPECT_FALSE(pump->running()) << "a pump out of the scene never keeps the window drawing";
}

std::string noticeIn(QQuickItem* item) {
    QQuickItem* notice = itemNamed(item, QStringLiteral("unavailableCardNotice"));
    return notice && notice->isVisible() ? notice->property("text").toString().toStdString() : std::string();
}

TEST_F(CanvasScreenTest, BrowserAndCaptureCardsShowTheirOwnViews) {
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    const CanvasNode browser = ui.canvas->addBrowserCommitted(std::nullopt);
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::gray);
    const QString path = ui.home.filePath(QStringLiteral("shot.png"));
    ASSERT_TRUE(image.save(path));
    const std::optional<QUuid> capture = ui.canvas->addCapturedImage(path, QStringLiteral("Screenshot"));
    ASSERT_TRUE(capture);
    ui.settle();

    EXPECT_EQ(noticeIn(card(browser.id)), "");
    EXPECT_NE(itemNamed(card(browser.id), QStringLiteral("browserToolbar")), nullptr);
    // A capture has both its views: the thumbnail, then the editor.
    EXPECT_EQ(noticeIn(card(*capture)), "");
    EXPECT_NE(itemNamed(card(*capture), QStringLiteral("captureThumbnail")), nullptr);
    ui.canvas->expandCapturedImage(*capture);
    ui.settle();
    EXPECT_EQ(noticeIn(card(*capture)), "");
    EXPECT_NE(itemNamed(card(*capture), QStringLiteral("imageAnnotation")), nullptr);
    ui.saveScreenshotIfAsked(QStringLiteral("cards-without-views"), QRect(0, 0, 1600, 1000));
}

// The canvas of the smallest window, tiled as the cards draw themselves: a card is never
// drawn larger than its tile, so none covers another.
TEST(CanvasTilingOnScreenTest, TiledCardsInTheSmallestWindowNeitherOverlapNorShrink) {
    QmlHarness ui;
    ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml"), QSize(980, 600)), nullptr);
    const struct {
        const char* name;
        int count;
        bool oneAsNativeChat;
    } cases[] = {
        {"one card", 1, false},
        {"three cards", 3, false},
        {"eight cards", 8, false},
        {"twelve cards", 12, false},
        {"eight cards, one shown as native chat", 8, true},
    };
    for (CanvasLayoutMode mode : allCanvasLayoutModes()) {
        if (mode == CanvasLayoutMode::manual) continue;
        ui.canvas->tiler().setLayoutMode(mode);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << rawValue(mode).toStdString() << ", " << c.name);
            QList<CanvasNode> nodes;
            for (int i = 0; i < c.count; ++i) {
                CanvasNode node = terminalCard(QPointF(0, 0), QSizeF(760, 480), QStringLiteral("Card %1").arg(i));
                if (c.oneAsNativeChat && i == c.count - 1) node.presentation = TerminalPresentationMode::tui;
                nodes.append(node);
            }
            ui.canvas->setNodes(nodes);
            ui.canvas->tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
            ui.settle();
            if (mode == CanvasLayoutMode::autoGrid && c.count == 8 && !c.oneAsNativeChat)
                ui.saveScreenshotIfAsked(QStringLiteral("smallest-window-eight-cards"), QRect(0, 0, 980, 600));

            QList<QRectF> shown;
            for (const CanvasNode& node : std::as_const(nodes)) {
                const QQuickItem* item = ui.find(QStringLiteral("node-") + node.id.toString(QUuid::WithoutBraces));
                ASSERT_NE(item, nullptr);
                const QSizeF tile = ui.canvas->node(node.id)->size;
                EXPECT_EQ(QSizeF(item->width(), item->height()), tile) << "drawn larger than its tile";
                EXPECT_GE(item->width(), 340);
                EXPECT_GE(item->height(), node.presentation == TerminalPresentationMode::tui ? 380 : 240);
                shown.append(ui.sceneRect(item));
            }
            for (qsizetype i = 0; i < shown.size(); ++i) {
                for (qsizetype j = i + 1; j < shown.size(); ++j) {
                    const QRectF shared = shown[i].intersected(shown[j]);
                    EXPECT_FALSE(shared.width() > 0.5 && shared.height() > 0.5) << "cards " << i << " and " << j;
                }
            }
        }
    }
}

// With the window's incubation controller, as the application's engine has it, a change
// of the cards returns before their views are built; they are built between frames,
// those in sight before any out of sight, each at its place on the canvas. A card a
// screen or more away builds no view until the camera brings it near.
TEST(CanvasScreenBuildTest, CardsInSightBuildFirstBetweenFramesAndFarOnesWhenBroughtNear) {
    QmlHarness ui;
    QQuickItem* screen = ui.load(QStringLiteral("CanvasScreen.qml"));
    ASSERT_NE(screen, nullptr);
    qmlEngine(screen)->setIncubationController(ui.window()->incubationController());
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);

    // Sixteen columns by six rows, reaching far past the window's right edge; the card in
    // front, built wherever it stands, is the first.
    QList<CanvasNode> nodes;
    for (int i = 0; i < 96; ++i) {
        nodes.append(
            terminalCard(QPointF((i % 16) * 420, (i / 16) * 320), QSizeF(400, 300), QStringLiteral("Card %1").arg(i)));
        nodes.last().z = i == 0 ? ui.canvas->zCounter() : 0;
    }
    const QRectF window(0, 0, 1600, 1000);
    const auto shownAt = [&](const CanvasNode& node) {
        const double scale = ui.canvasModel->cameraScale();
        const QPointF offset(ui.canvasModel->cameraOffsetX(), ui.canvasModel->cameraOffsetY());
        return QRectF(node.position * scale + offset, node.size * scale);
    };
    const auto inSight = [&](const CanvasNode& node) { return shownAt(node).intersects(window); };
    // A screen's width or more from every edge of the window.
    const auto farOff = [&](const CanvasNode& node) {
        return !shownAt(node).intersects(window.adjusted(-1600, -1600, 1600, 1600));
    };
    // The cards' views by id, looked up near the node layer only: a whole-tree search
    // per card would cost more than the build it watches.
    QQuickItem* layer = ui.find(QStringLiteral("nodeLayer"));
    ASSERT_NE(layer, nullptr);
    QHash<QString, QQuickItem*> views;
    const auto collect = [&](auto& self, QQuickItem* item, int depth) -> void {
        if (item->objectName().startsWith(QLatin1String("node-"))) views.insert(item->objectName(), item);
        // The slot, its cached layer, the layer's clip and its loader stand between the node
        // layer and a view.
        if (depth < 5)
            for (QQuickItem* child : item->childItems()) self(self, child, depth + 1);
    };
    const auto built = [&](const CanvasNode& node) {
        return views.contains(QStringLiteral("node-") + node.id.toString(QUuid::WithoutBraces));
    };
    const auto look = [&] {
        views.clear();
        collect(collect, layer, 0);
    };
    const auto placedWhereShown = [&](const CanvasNode& node) {
        look();
        const QQuickItem* view = views.value(QStringLiteral("node-") + node.id.toString(QUuid::WithoutBraces));
        ASSERT_NE(view, nullptr) << node.title.toStdString();
        EXPECT_EQ(ui.sceneRect(view), shownAt(node)) << node.title.toStdString();
    };

    ui.canvas->setNodes(nodes);
    look();
    EXPECT_FALSE(std::any_of(nodes.cbegin(), nodes.cend(), built)) << "built inside the change";
    QList<CanvasNode> far;
    std::copy_if(nodes.cbegin(), nodes.cend(), std::back_inserter(far), farOff);
    ASSERT_FALSE(far.isEmpty());

    bool outOfSightBeforeInSight = false;
    const auto inSightBuilt = [&] {
        look();
        bool allInSight = true, anyOutOfSight = false;
        for (const CanvasNode& node : std::as_const(nodes)) {
            if (inSight(node))
                allInSight = allInSight && built(node);
            else
                anyOutOfSight = anyOutOfSight || built(node);
        }
        outOfSightBeforeInSight = outOfSightBeforeInSight || (anyOutOfSight && !allInSight);
        return allInSight;
    };
    ASSERT_TRUE(ui.runUntil(inSightBuilt));
    // A card just past an edge is built ahead of the pan that would show it.
    const auto justPastAnEdge = [&](const CanvasNode& node) {
        return !inSight(node) && shownAt(node).intersects(window.adjusted(-200, -200, 200, 200));
    };
    ASSERT_TRUE(std::any_of(nodes.cbegin(), nodes.cend(), justPastAnEdge));
    ASSERT_TRUE(ui.runUntil([&] {
        look();
        return std::all_of(nodes.cbegin(), nodes.cend(),
                           [&](const CanvasNode& node) { return !justPastAnEdge(node) || built(node); });
    }));
    ui.settle();
    EXPECT_FALSE(outOfSightBeforeInSight);
    look();
    for (const CanvasNode& node : std::as_const(far)) EXPECT_FALSE(built(node)) << node.title.toStdString();
    for (const CanvasNode& node : std::as_const(nodes))
        if (inSight(node)) placedWhereShown(node);

    // Panned to the far columns: they come into sight and are built at their places.
    ui.canvas->camera().pan(QSizeF(-8 * 420, 0));
    ASSERT_TRUE(ui.runUntil(inSightBuilt));
    int broughtNear = 0;
    for (const CanvasNode& node : std::as_const(far)) {
        if (!inSight(node)) continue;
        ++broughtNear;
        placedWhereShown(node);
    }
    EXPECT_GT(broughtNear, 0);
}

TEST(FrameRateCounterTest, ReportsTruncatedRateOncePerWindow) {
    FrameRateCounter counter;
    counter.start(Nanoseconds(0));
    for (int i = 1; i < 118; ++i) {
        EXPECT_FALSE(counter.tick(std::chrono::microseconds(i * 8000)).has_value());
    }
    EXPECT_EQ(counter.tick(std::chrono::microseconds(1'004'000)), 117);
    EXPECT_FALSE(counter.tick(std::chrono::microseconds(1'010'000)).has_value());
}

}  // namespace
}  // namespace qm
