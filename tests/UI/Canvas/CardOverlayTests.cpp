// The overlays a card lays over itself to show canvas events: the swap target's ring and
// badge, the flash after a swap, and the lightning and star burst after an injection.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "Canvas/Store/CanvasStore.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/PulseWatcher.h"
#include "UI/Canvas/StarburstViewModel.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Support/SteppedAnimations.h"

namespace qm::cardoverlaytests {
namespace {

using namespace std::chrono_literals;

TEST(PulseWatcherTest, PlaysOncePerChangeAfterTheFirstValueAndNeverForZero) {
    const struct {
        const char* label;
        std::vector<int> values;
        int plays;
    } cases[] = {
        {"a first value above zero is only recorded", {3}, 0},     {"the same value again is no change", {3, 3}, 0},
        {"a change after the first value plays", {3, 4}, 1},       {"each change plays once", {0, 1, 1, 2, 5}, 3},
        {"a counter dropped to zero plays nothing", {2, 3, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PulseWatcher watcher;
        QSignalSpy played(&watcher, &PulseWatcher::played);
        for (const int value : c.values) watcher.setPulse(value);
        EXPECT_EQ(played.count(), c.plays);
        EXPECT_EQ(watcher.pulse(), c.values.back());
    }
}

TEST(StarburstViewModelTest, AStarFadesFromFullByItsGroupsRateAndStaysGone) {
    const struct {
        double perSecond;
        double age;
        double opacity;
    } cases[] = {
        {StarburstViewModel::largeFadePerSecond, 0, 1},
        {StarburstViewModel::largeFadePerSecond, 0.5, 0.45},
        {StarburstViewModel::largeFadePerSecond, 1.2, 0},
        {StarburstViewModel::smallFadePerSecond, 0.25, 0.55},
        {StarburstViewModel::smallFadePerSecond, 0.6, 0},
        // A clock read a moment before the birth.
        {StarburstViewModel::smallFadePerSecond, -0.01, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1/s at %2 s").arg(c.perSecond).arg(c.age).toStdString());
        EXPECT_NEAR(StarburstViewModel::opacityAt(c.perSecond, c.age), c.opacity, 1e-9);
    }
}

TEST(StarburstViewModelTest, TheEmitterIsInsetThirtyPointsAndNeverBelowTen) {
    const struct {
        QSizeF bounds;
        QSizeF emitter;
    } cases[] = {
        {QSizeF(40, 40), QSizeF(10, 10)},  // 40 − 30 = 10 is not above 10
        {QSizeF(41, 39), QSizeF(11, 10)},
        {QSizeF(600, 400), QSizeF(570, 370)},
        {QSizeF(0, 0), QSizeF(10, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 × %2").arg(c.bounds.width()).arg(c.bounds.height()).toStdString());
        EXPECT_EQ(StarburstViewModel::emitterSizeFor(c.bounds), c.emitter);
    }
}

// The canvas with cards that animate on a clock the test steps.
class CardOverlayTest : public ::testing::Test {
protected:
    CardOverlayTest() : ui(QmlHarness::Motion::full) {}

    void loadCanvas(CanvasLayoutMode layout) {
        ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
        ui.canvas->tiler().setLayoutMode(layout);
        ui.settle();
    }

    // A shell card whose session exists but starts no program.
    CanvasNode shellCard(QPointF position) {
        const auto session = ui.terminals->createPreparedSession(AgentKind::shell, std::nullopt, ui.home.path(),
                                                                 std::nullopt, {}, false);
        EXPECT_TRUE(session);
        CanvasNode node;
        node.id = session ? (*session)->id : QUuid::createUuid();
        node.content = TerminalNodeContent{node.id, AgentKind::shell};
        node.title = QStringLiteral("Shell");
        node.position = position;
        node.size = QSizeF(600, 400);
        node.z = 1;
        return node;
    }

    QQuickItem* part(const CanvasNode& node, const QString& name) const {
        return itemNamed(ui.find(QStringLiteral("node-") + node.id.toString(QUuid::WithoutBraces)), name);
    }
    // How strongly an overlay part shows: 0 when hidden.
    double shown(const CanvasNode& node, const QString& name) const {
        const QQuickItem* item = part(node, name);
        return item && item->isVisible() ? item->opacity() : 0;
    }
    qsizetype bursts(const CanvasNode& node) const {
        return itemsNamed(ui.find(QStringLiteral("node-") + node.id.toString(QUuid::WithoutBraces)),
                          QStringLiteral("starburstBurst"))
            .size();
    }
    // Animations started just now join the clock on the next pass of the event loop.
    // Destroyed items go at the end of each pass.
    void step(std::chrono::milliseconds by) {
        ui.settle();
        animations.step(by);
        ui.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QmlHarness ui;
    test::SteppedAnimations animations;
};

TEST_F(CardOverlayTest, ACardShownWhileItsPulsesReadThreePlaysNothingUntilTheyChange) {
    const CanvasNode first = shellCard(QPointF(0, 0));
    const CanvasNode second = shellCard(QPointF(700, 0));
    ui.canvas->setNodes({first, second});
    // Swapped there and back, so the cards stand in their first order.
    for (int i = 0; i < 3; ++i) ui.canvas->flashInjection(first.id);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(ui.canvas->drag().swapNodes(first.id, second.id, std::nullopt, false));
    ASSERT_EQ(ui.canvas->injectionPulse(first.id), 3);
    ASSERT_EQ(ui.canvasModel->swapPulse().value(first.id), 2);

    loadCanvas(CanvasLayoutMode::manual);
    EXPECT_EQ(shown(first, QStringLiteral("lightningRing")), 0);
    EXPECT_EQ(bursts(first), 0);
    EXPECT_EQ(shown(first, QStringLiteral("swapFlashBadge")), 0);

    // A flash or burst begun for the first values would still show now, beside the new one.
    ui.canvas->flashInjection(first.id);
    step(200ms);
    EXPECT_NEAR(shown(first, QStringLiteral("lightningRing")), 0.95, 0.01);
    EXPECT_EQ(bursts(first), 1);
    EXPECT_EQ(shown(second, QStringLiteral("lightningRing")), 0);
    for (const CanvasNode& card : {first, second}) EXPECT_EQ(shown(card, QStringLiteral("swapFlashBadge")), 0);

    ASSERT_TRUE(ui.canvas->drag().swapNodes(first.id, second.id, std::nullopt, false));
    step(300ms);
    EXPECT_EQ(shown(first, QStringLiteral("swapFlashBadge")), 1);
    EXPECT_EQ(shown(second, QStringLiteral("swapFlashBadge")), 1);
    EXPECT_EQ(part(first, QStringLiteral("swapFlashBadge"))->property("text").toString(), QStringLiteral("Swapped"));
    ui.saveScreenshotIfAsked(QStringLiteral("swapped-flash"), QRect(0, 0, 1400, 500));
    // Faded out from 0.62 s to 0.97 s after the swap.
    step(750ms);
    EXPECT_EQ(shown(first, QStringLiteral("swapFlashBadge")), 0);
    EXPECT_EQ(shown(second, QStringLiteral("swapFlashRing")), 0);
}

TEST_F(CardOverlayTest, TwoInjectionsInQuickSuccessionEachRestartTheLightning) {
    const CanvasNode card = shellCard(QPointF(0, 0));
    ui.canvas->setNodes({card});
    loadCanvas(CanvasLayoutMode::manual);

    ui.canvas->flashInjection(card.id);
    step(200ms);
    EXPECT_NEAR(shown(card, QStringLiteral("lightningRing")), 0.95, 0.01);
    // Fading from 0.35 s on.
    step(600ms);
    const double fading = shown(card, QStringLiteral("lightningRing"));
    EXPECT_GT(fading, 0);
    EXPECT_LT(fading, 0.9);

    ui.canvas->flashInjection(card.id);
    step(200ms);
    EXPECT_NEAR(shown(card, QStringLiteral("lightningRing")), 0.95, 0.01) << "the second injection flashes again";
    EXPECT_EQ(bursts(card), 2) << "bursts that overlap run side by side";
    // The first flash alone would have ended 1.25 s after it, 0.45 s after the second.
    step(900ms);
    EXPECT_GT(shown(card, QStringLiteral("lightningRing")), 0);
    EXPECT_EQ(bursts(card), 1) << "the first burst is gone 1.8 s after it began";
    step(300ms);
    EXPECT_EQ(shown(card, QStringLiteral("lightningRing")), 0);
    step(400ms);
    EXPECT_EQ(bursts(card), 0);
}

TEST_F(CardOverlayTest, AStarburstOnAFortyPointCardBurstsFromTenPointsAndStopsItsBirths) {
    QQuickItem* root = ui.loadInline(R"(
import QtQuick
import Quillmere.UI
Item {
    property int pulse: 2
    StarburstView { objectName: "view"; width: 40; height: 40; pulse: parent.pulse }
}
)");
    ASSERT_NE(root, nullptr);
    ui.settle();
    QQuickItem* view = ui.find(QStringLiteral("view"));
    EXPECT_TRUE(itemsNamed(view, QStringLiteral("starburstBurst")).isEmpty()) << "the first value only records";

    root->setProperty("pulse", 3);
    ui.settle();
    const QList<QQuickItem*> emitters = itemsNamed(view, QStringLiteral("starburstLargeEmitter")) +
                                        itemsNamed(view, QStringLiteral("starburstSmallEmitter"));
    ASSERT_EQ(emitters.size(), 2);
    for (QQuickItem* emitter : emitters) {
        EXPECT_EQ(emitter->width(), 10);
        EXPECT_EQ(emitter->height(), 10);
        EXPECT_EQ(ui.sceneRect(emitter).center(), ui.sceneRect(view).center());
        EXPECT_TRUE(emitter->property("enabled").toBool());
    }
    // Qt 6.4 draws a particle with a colour, size or opacity table through a shader that
    // leaves a texture coordinate unwritten, and Mesa's llvmpipe crashes on it.
    int painters = 0;
    for (QQuickItem* burst : itemsNamed(view, QStringLiteral("starburstBurst")))
        for (QQuickItem* painter : burst->childItems()) {
            if (!painter->inherits("QQuickImageParticle")) continue;
            ++painters;
            for (const char* table : {"colorTable", "sizeTable", "opacityTable"})
                EXPECT_TRUE(painter->property(table).toUrl().isEmpty()) << table;
        }
    EXPECT_EQ(painters, 2);
    step(300ms);
    for (QQuickItem* emitter : itemsNamed(view, QStringLiteral("starburstLargeEmitter")))
        EXPECT_FALSE(emitter->property("enabled").toBool()) << "births stop after 0.28 s";
    step(1600ms);
    EXPECT_TRUE(itemsNamed(view, QStringLiteral("starburstBurst")).isEmpty()) << "removed after 1.8 s";
}

// A card's view goes while its stars still fly, as every card of a workspace does when
// another one opens: its QML context is gone at once, the items only at the end of the
// event loop's pass, and the particle clock must not tick the bursts in between.
TEST_F(CardOverlayTest, AStarburstWhoseCardGoesMidFlightStopsBeforeItsItemsAreDeleted) {
    QQuickItem* root = ui.loadInline(R"(
import QtQuick
import Quillmere.UI
Item {
    id: canvas
    property int pulse: 2
    property int cards: 1
    Repeater {
        model: canvas.cards
        StarburstView { objectName: "view"; width: 200; height: 120; pulse: canvas.pulse }
    }
}
)");
    ASSERT_NE(root, nullptr);
    ui.settle();
    root->setProperty("pulse", 3);
    ui.settle();
    ASSERT_EQ(itemsNamed(ui.find(QStringLiteral("view")), QStringLiteral("starburstBurst")).size(), 1);
    // Stars born and fading.
    animations.step(200ms);

    root->setProperty("cards", 0);
    // Frames before the deleted items go.
    animations.step(200ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    animations.step(200ms);
    EXPECT_EQ(ui.find(QStringLiteral("view")), nullptr);
}

TEST_F(CardOverlayTest, TheCardADraggedCardWouldSwapWithShowsTheSwapBadgeUntilThePointerLeaves) {
    const CanvasNode dragged = shellCard(QPointF(0, 0));
    const CanvasNode target = shellCard(QPointF(0, 0));
    ui.canvas->setNodes({dragged, target});
    loadCanvas(CanvasLayoutMode::autoGrid);
    ui.canvas->tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    ui.settle();
    const QRectF header = ui.sceneRect(part(dragged, QStringLiteral("nodeHeader")));
    const QPointF from(header.left() + header.width() * 0.6, header.center().y());
    const QPointF over = ui.sceneRect(part(target, QStringLiteral("nodeHeader"))).center() + QPointF(0, 120);

    QTest::mousePress(ui.window(), Qt::LeftButton, {}, from.toPoint());
    QTest::mouseMove(ui.window(), over.toPoint());
    step(600ms);
    ASSERT_EQ(ui.canvas->drag().swapTargetNodeID(), target.id);
    EXPECT_EQ(shown(target, QStringLiteral("swapTargetBadge")), 1);
    EXPECT_EQ(shown(target, QStringLiteral("swapTargetRing")), 1);
    EXPECT_DOUBLE_EQ(part(target, QStringLiteral("swapTargetBadge"))->scale(), 1);
    EXPECT_EQ(part(target, QStringLiteral("swapTargetBadge"))->property("text").toString(), QStringLiteral("Swap"));
    EXPECT_EQ(shown(dragged, QStringLiteral("swapTargetBadge")), 0);
    ui.saveScreenshotIfAsked(QStringLiteral("swap-target"), QRect(0, 0, 1600, 1000));

    QTest::mouseMove(ui.window(), from.toPoint());
    step(600ms);
    EXPECT_FALSE(ui.canvas->drag().swapTargetNodeID().has_value());
    EXPECT_EQ(shown(target, QStringLiteral("swapTargetBadge")), 0);
    EXPECT_EQ(shown(target, QStringLiteral("swapTargetRing")), 0);
    QTest::mouseRelease(ui.window(), Qt::LeftButton, {}, from.toPoint());
    step(600ms);
    EXPECT_EQ(ui.canvas->nodes().first().id, dragged.id) << "released off the other card, nothing swapped";
}

}  // namespace
}  // namespace qm::cardoverlaytests
