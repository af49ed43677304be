#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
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
    ui.canvas->zoom(1.5, QPointF(0, 0));
    ui.canvas->pan(QSizeF(20, 30));
    ui.settle();

    QQuickItem* shown = card(node.id);
    ASSERT_NE(shown, nullptr);
    const QRectF rect = ui.sceneRect(shown);
    EXPECT_DOUBLE_EQ(rect.x(), 100 * 1.5 + 20);
    EXPECT_DOUBLE_EQ(rect.y(), 50 * 1.5 + 30);
    EXPECT_DOUBLE_EQ(rect.width(), 400 * 1.5);
    EXPECT_DOUBLE_EQ(rect.height(), 300 * 1.5);
}

TEST_F(CanvasScreenTest, WheelPansAndCtrlWheelZoomsAboutThePointer) {
    ui.canvas->setNodes({terminalCard(QPointF(0, 0), QSizeF(400, 300))});
    ui.settle();
    const QPointF pointer(1200, 800);

    ui.wheel(pointer, QPoint(0, 120));
    EXPECT_EQ(ui.canvas->cameraOffset(), QSizeF(0, 15));
    EXPECT_EQ(ui.canvas->cameraScale(), 1);

    // The canvas point under the pointer stays under it.
    const QSizeF before = ui.canvas->cameraOffset();
    const QPointF canvasPoint((pointer.x() - before.width()) / 1, (pointer.y() - before.height()) / 1);
    ui.wheel(pointer, QPoint(0, 120), Qt::ControlModifier);
    const double scale = ui.canvas->cameraScale();
    EXPECT_NEAR(scale, 1.18, 1e-9);
    const QSizeF after = ui.canvas->cameraOffset();
    EXPECT_NEAR(canvasPoint.x() * scale + after.width(), pointer.x(), 1e-6);
    EXPECT_NEAR(canvasPoint.y() * scale + after.height(), pointer.y(), 1e-6);

    ui.wheel(pointer, QPoint(0, -40), Qt::ControlModifier);
    EXPECT_NEAR(ui.canvas->cameraScale(), 1.18 * (1 - 5 * 0.012), 1e-9);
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
    EXPECT_NEAR(ui.canvas->cameraScale(), 1.25, 1e-6);
    EXPECT_NEAR(ui.canvas->cameraOffset().width(), centre.x() - 1.25 * centre.x(), 1e-6);
    EXPECT_NEAR(ui.canvas->cameraOffset().height(), centre.y() - 1.25 * centre.y(), 1e-6);
}

TEST_F(CanvasScreenTest, DoubleClickOnEmptyCanvasFitsTheCamera) {
    ui.canvas->pan(QSizeF(300, 200));
    ui.canvas->zoom(2, QPointF(0, 0));
    ui.settle();
    ui.doubleClickAt(QPointF(800, 700));
    EXPECT_EQ(ui.canvas->cameraScale(), 1);
    EXPECT_EQ(ui.canvas->cameraOffset(), QSizeF(0, 0));
}

TEST_F(CanvasScreenTest, EscapeCancelsTextThenToolThenArrangeModeThenPassesOn) {
    ui.canvas->setPendingTextPosition(QPointF(10, 10));
    ui.canvas->setCanvasTool(AnnotationTool::text);
    ui.canvas->setArrangeMode(true);
    ui.settle();

    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.canvas->pendingTextPosition().has_value());
    EXPECT_EQ(ui.canvas->canvasTool(), AnnotationTool::text);
    EXPECT_TRUE(ui.canvas->arrangeMode());

    ui.key(Qt::Key_Escape);
    EXPECT_EQ(ui.canvas->canvasTool(), AnnotationTool::move);
    EXPECT_TRUE(ui.canvas->arrangeMode());

    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.canvas->arrangeMode());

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
    EXPECT_FALSE(ui.canvas->commandHeld());
    QTest::keyPress(ui.window(), Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(ui.canvas->commandHeld());
    QTest::keyRelease(ui.window(), Qt::Key_Control, Qt::NoModifier);
    EXPECT_FALSE(ui.canvas->commandHeld());
}

TEST_F(CanvasScreenTest, FocusedCardHidesTheOthersWhichKeepTheirPlaces) {
    const CanvasNode first = terminalCard(QPointF(0, 0), QSizeF(400, 300));
    const CanvasNode second = terminalCard(QPointF(500, 0), QSizeF(400, 300));
    ui.canvas->setNodes({first, second});
    ui.canvas->focus(first.id);
    ui.settle();
    EXPECT_EQ(card(second.id)->opacity(), 0);
    EXPECT_FALSE(card(second.id)->isEnabled());
    EXPECT_EQ(card(first.id)->opacity(), 1);
    ui.canvas->restoreFocusPresentation(false);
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

    ui.canvas->pan(QSizeF(1, 1));
    ui.settle();
    ASSERT_TRUE(pump->running());
    pump->setParentItem(nullptr);
    EXPECT_FALSE(pump->running()) << "a pump out of the scene never keeps the window drawing";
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
