#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "UI/Common/MotionBeat.h"
#include "UI/Common/MotionLift.h"
#include "UI/Common/MotionOverlay.h"
#include "UI/Common/StillPicture.h"
#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

// A still scene as the window stacks it: a graded background, a camera that moves and
// scales, a translucent card that clips, holding a throbbing light, a caret (half past the
// card's edge) and an outline around the light, and a second card above the first, aside
// until a test moves it over the light.
constexpr char kScene[] = R"(
import QtQuick
import Quillmere.UI
StillScene {
    objectName: "scene"
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "#203050" }
            GradientStop { position: 1; color: "#502030" }
        }
    }
    Item {
        objectName: "camera"
        transformOrigin: Item.TopLeft
        Rectangle {
            objectName: "card"
            x: 40; y: 40; width: 200; height: 120
            radius: 12
            clip: true
            color: "#80ffffff"
            AgentStatusDot { x: 30; y: 30; size: 9; color: "orange"; throbbing: true }
            AgentStreamingCaret { x: 196; y: 60; width: 8; height: 20; tint: "lime" }
            // An outline drawn after them, as a card's border is: only its ring covers.
            Rectangle {
                objectName: "outline"
                x: 10; y: 10; width: 140; height: 100
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: "white"
            }
        }
        Rectangle {
            objectName: "cover"
            x: 300; y: 40; width: 100; height: 80
            color: "#c0102040"
        }
    }
}
)";

// The still scene under what the window draws after it, as the toolbar and the sheets are:
// an opaque bar and a translucent one, over the background whose colour a test changes.
constexpr char kSceneUnderBars[] = R"(
import QtQuick
import Quillmere.UI
Item {
    StillScene {
        objectName: "scene"
        anchors.fill: parent
        Rectangle { objectName: "background"; anchors.fill: parent; color: "#203050" }
        AgentStatusDot { x: 30; y: 60; size: 9; color: "orange"; throbbing: true }
    }
    Rectangle { x: 0; y: 0; width: 480; height: 24; color: "#e0e0e0" }
    Rectangle { x: 20; y: 200; width: 100; height: 40; color: "#80ff0000" }
}
)";

// A card's cached picture over a background that shows through it, as a card's glass shows
// the aurora: translucent and rounded, with an opaque swatch whose colour a test changes.
// Drawn from a kept copy of its layer, or as Qt draws the layer itself.
constexpr char kKeptCard[] = R"(
import QtQuick
import Quillmere.UI
Rectangle {
    color: "#203050"
    Item {
        objectName: "card"
        property bool keeps: false
        x: 40; y: 30; width: 200; height: 140
        layer.enabled: true
        layer.smooth: true
        layer.effect: keeps ? kept : null
        Rectangle { anchors.fill: parent; anchors.margins: 10; radius: 12; color: "#80ffffff" }
        Rectangle { objectName: "swatch"; x: 30; y: 30; width: 40; height: 40; color: "#ff8000" }
    }
    Component { id: kept; StillPicture { keepsCopy: true } }
}
)";

// A card holding a clipped list-like part (a streaming reply's messages) that fills it from
// edge to edge, its row standing inside those edges, and the card's outline drawn after it
// along them; the part lifted while a reply streams.
constexpr char kListUnderOutline[] = R"(
import QtQuick
import Quillmere.UI
StillScene {
    objectName: "scene"
    Rectangle { anchors.fill: parent; color: "#203050" }
    Rectangle {
        x: 40; y: 40; width: 240; height: 160
        radius: 12
        color: "#404860"
        Item {
            id: home
            y: 20; width: parent.width; height: 120
            Item {
                id: list
                width: home.width; height: home.height
                clip: true
                Rectangle { objectName: "row"; x: 20; y: -10; width: 200; height: 60; color: "#e0e0e0" }
            }
        }
        MotionLift { target: list; active: true }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.width: 1
            border.color: "white"
        }
    }
}
)";

// The worst step of 8-bit colour between two pictures of the same size.
int worstStep(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            worst = std::max(
                {worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
        }
    return worst;
}

class MotionOverlayTest : public ::testing::Test {
protected:
    QmlHarness ui{QmlHarness::Motion::full};
    QQuickItem* scene = nullptr;
    MotionOverlay* overlay = nullptr;
    QList<MotionLift*> lifts;

    void SetUp() override {
        scene = ui.loadInline(kScene, QSize(480, 320));
        ASSERT_NE(scene, nullptr);
        overlay = scene->findChild<MotionOverlay*>();
        lifts = scene->findChildren<MotionLift*>();
        ASSERT_TRUE(overlay && lifts.size() == 2);
        ui.window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui.window()->isActive(); }));
        // Mid-throb and mid-fade, where a light drawn twice or not at all would show.
        ui.clock.advance(std::chrono::milliseconds(300));
        ui.settle();
    }

    bool allLifted() const { return std::ranges::all_of(lifts, &MotionLift::lifted); }
    // The parts are placed as the window draws its next frame.
    bool liftedOnceDrawn() {
        ui.window()->update();
        return QTest::qWaitFor([&] { return allLifted(); });
    }
    bool noneLifted() const { return std::ranges::none_of(lifts, &MotionLift::lifted); }
    // `done` once a frame drawn from now on has placed the parts: a state they held before a
    // change says nothing of whether the frame that places them after it has come.
    bool heldInTheNextFrame(const std::function<bool()>& done) {
        int frames = 0;
        // After the overlay's own watch, which places the parts in the same frame.
        const QMetaObject::Connection watch =
            QObject::connect(ui.window(), &QQuickWindow::afterAnimating, [&frames] { ++frames; });
        ui.window()->update();
        const bool held = QTest::qWaitFor([&] { return frames > 0 && done(); });
        QObject::disconnect(watch);
        return held;
    }

    // The window drawn with the parts where they are now, beside the same moment drawn with
    // every part at home and nothing cached: the worst step of 8-bit colour between them.
    int worstAgainstHome() {
        ui.settle();
        const QImage shown = ui.grab().convertToFormat(QImage::Format_RGB32);
        scene->setProperty("mayCache", false);
        ui.settle();
        EXPECT_FALSE(overlay->caching());
        EXPECT_TRUE(noneLifted());
        const QImage home = ui.grab().convertToFormat(QImage::Format_RGB32);
        scene->setProperty("mayCache", true);
        ui.settle();
        return worstStep(shown, home);
    }
};

TEST_F(MotionOverlayTest, TheMovingPartsAreDrawnOverTheCachedSceneExactlyAsAtHomeWhereverTheCameraStands) {
    // The software renderer draws only what changed: it caches nothing, every part at home.
    if (!test::drawingWithOpenGL()) {
        EXPECT_FALSE(overlay->caching());
        EXPECT_TRUE(noneLifted());
        EXPECT_EQ(worstAgainstHome(), 0);
        return test::rerunOnOpenGL();
    }
    ASSERT_TRUE(overlay->caching());
    QQuickItem* camera = ui.find(QStringLiteral("camera"));
    const struct {
        const char* where;
        QPointF offset;
        double scale;
    } cameras[] = {
        {"at rest", {0, 0}, 1.0},
        {"panned", {37.5, -12.25}, 1.0},
        {"zoomed out", {60, 30}, 0.75},
        {"zoomed in", {-20, -10}, 1.5},
    };
    for (const auto& at : cameras) {
        SCOPED_TRACE(at.where);
        camera->setPosition(at.offset);
        camera->setScale(at.scale);
        ui.settle();
        EXPECT_TRUE(liftedOnceDrawn());
        // The caret past the card's edge is cut off where the card cuts it.
        EXPECT_LE(worstAgainstHome(), 2);
    }
    ui.saveScreenshotIfAsked(QStringLiteral("motion-overlay-zoomed-in"), QRect(0, 0, 480, 320));

    // A beat later, the parts moved along their curves, they still show as at home.
    ui.clock.advance(MotionBeat::interval);
    EXPECT_LE(worstAgainstHome(), 2);
}

TEST_F(MotionOverlayTest, APartUnderAnythingDrawnAfterItOrHiddenStaysOutOfThePicture) {
    if (!test::drawingWithOpenGL()) return test::rerunOnOpenGL();
    ASSERT_TRUE(liftedOnceDrawn());
    // The light's, declared first.
    const MotionLift* light = lifts.first();
    QQuickItem* cover = ui.find(QStringLiteral("cover"));
    QQuickItem* card = ui.find(QStringLiteral("card"));

    // Half over the card, its light beneath: the light is drawn at home, under the cover.
    cover->setPosition(QPointF(50, 50));
    ui.settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !light->lifted(); }));
    EXPECT_LE(worstAgainstHome(), 2);
    cover->setPosition(QPointF(300, 40));
    ui.settle();
    EXPECT_TRUE(liftedOnceDrawn()) << "lifted again once uncovered";
    EXPECT_LE(worstAgainstHome(), 2);

    // The outline's ring across the light covers it; the clear inside of the ring does not.
    QQuickItem* outline = ui.find(QStringLiteral("outline"));
    outline->setX(33);
    ui.settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !light->lifted(); }));
    EXPECT_LE(worstAgainstHome(), 2);
    outline->setX(10);
    ui.settle();
    EXPECT_TRUE(liftedOnceDrawn());

    // A hidden card shows none of its parts: the light, whose beat goes on, is lifted out of
    // the picture hidden, so its steps change nothing there; the caret's beat stops.
    card->setVisible(false);
    ui.settle();
    EXPECT_TRUE(heldInTheNextFrame([&] { return light->lifted(); }));
    EXPECT_FALSE(lifts.last()->active());
    EXPECT_LE(worstAgainstHome(), 2);

    // Behind another window the beats stop: nothing is lifted and the picture goes.
    QWindow other;
    other.resize(40, 40);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActive(); }));
    ui.settle();
    EXPECT_TRUE(noneLifted());
    EXPECT_FALSE(overlay->caching());
}

TEST(StillPictureTest, WhatTheWindowDrawsAfterTheStillSceneShowsOverThePictureAndTheCopyFollowsItsChanges) {
    // The picture is copied into the frame only on OpenGL; the software renderer caches nothing.
    if (!test::drawingWithOpenGL()) return test::rerunOnOpenGL();
    QmlHarness ui{QmlHarness::Motion::full};
    QQuickItem* root = ui.loadInline(kSceneUnderBars, QSize(480, 320));
    ASSERT_NE(root, nullptr);
    auto* overlay = root->findChild<MotionOverlay*>();
    ASSERT_NE(overlay, nullptr);
    ui.window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.window()->isActive(); }));
    ui.settle();
    ASSERT_TRUE(overlay->caching());
    QQuickItem* scene = ui.find(QStringLiteral("scene"));
    const auto cachedAndDirect = [&] {
        ui.settle();
        const QImage cached = ui.grab().convertToFormat(QImage::Format_RGB32);
        scene->setProperty("mayCache", false);
        ui.settle();
        const QImage direct = ui.grab().convertToFormat(QImage::Format_RGB32);
        scene->setProperty("mayCache", true);
        ui.settle();
        EXPECT_TRUE(overlay->caching());
        return std::pair{cached, direct};
    };

    const auto [cached, direct] = cachedAndDirect();
    EXPECT_EQ(cached.pixelColor(240, 10), QColor(QStringLiteral("#e0e0e0"))) << "the opaque bar over the picture";
    EXPECT_EQ(cached.pixelColor(240, 300), QColor(QStringLiteral("#203050"))) << "the picture, upright and whole";
    EXPECT_LE(worstStep(cached, direct), 2);

    // The picture drawn anew: the frame shows the new one, not the copy of the old.
    ui.find(QStringLiteral("background"))->setProperty("color", QColor(QStringLiteral("#305020")));
    const auto [changed, changedDirect] = cachedAndDirect();
    EXPECT_EQ(changed.pixelColor(240, 300), QColor(QStringLiteral("#305020")));
    EXPECT_LE(worstStep(changed, changedDirect), 2);
}

TEST(StillPictureTest, AKeptCardPictureShowsAsItsLayerWouldWhileTheLayerIsHeldAtAPixelAndFollowsItsChanges) {
    // Only OpenGL keeps a copy; elsewhere the layer draws itself.
    if (!test::drawingWithOpenGL()) return test::rerunOnOpenGL();
    QmlHarness ui;
    ASSERT_NE(ui.loadInline(kKeptCard, QSize(320, 240)), nullptr);
    QQuickItem* card = ui.find(QStringLiteral("card"));
    ui.settle();
    const QImage direct = ui.grab().convertToFormat(QImage::Format_RGB32);

    card->setProperty("keeps", true);
    ui.settle();
    // The layer's effect stands beside the card.
    StillPicture* picture = nullptr;
    for (QQuickItem* item : card->parentItem()->childItems())
        if (auto* found = qobject_cast<StillPicture*>(item)) picture = found;
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->source(), nullptr);
    const auto layerSize = [&] { return picture->source()->property("textureSize").toSize(); };
    const QSize whole = layerSize();
    // Once it has held still a moment, the layer's own buffers go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return layerSize() == QSize(1, 1); }, 30000));
    const QImage kept = ui.grab().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(kept.pixelColor(90, 80), QColor(QStringLiteral("#ff8000"))) << "the swatch, upright";
    EXPECT_NE(kept.pixelColor(150, 140), QColor(QStringLiteral("#203050"))) << "the glass drawn";
    EXPECT_EQ(kept.pixelColor(20, 20), QColor(QStringLiteral("#203050"))) << "the background outside";
    EXPECT_LE(worstStep(kept, direct), 1);

    // A change draws the layer whole again, and the window shows the change, not the old copy.
    ui.find(QStringLiteral("swatch"))->setProperty("color", QColor(QStringLiteral("#00c000")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            ui.window()->update();
            return ui.grab().pixelColor(90, 80) == QColor(QStringLiteral("#00c000"));
        },
        30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return layerSize() == QSize(1, 1); }, 30000));
    EXPECT_EQ(ui.grab().pixelColor(90, 80), QColor(QStringLiteral("#00c000")));
    EXPECT_EQ(ui.grab().pixelColor(150, 140), kept.pixelColor(150, 140));

    // Drawn as the layer itself again, it is given its whole size back.
    card->setProperty("keeps", false);
    ui.settle();
    EXPECT_EQ(layerSize(), whole);
    EXPECT_EQ(ui.grab().pixelColor(90, 80), QColor(QStringLiteral("#00c000")));
}

TEST(MotionOverlayListTest, APartIsCoveredOnlyWhereItDrawsNotAcrossItsWholeBounds) {
    if (!test::drawingWithOpenGL()) return test::rerunOnOpenGL();
    QmlHarness ui{QmlHarness::Motion::full};
    QQuickItem* scene = ui.loadInline(kListUnderOutline, QSize(480, 320));
    ASSERT_NE(scene, nullptr);
    auto* overlay = scene->findChild<MotionOverlay*>();
    auto* lift = scene->findChild<MotionLift*>();
    ASSERT_TRUE(overlay && lift);
    QQuickItem* row = ui.find(QStringLiteral("row"));
    const auto worstAgainstHome = [&] {
        ui.settle();
        const QImage shown = ui.grab().convertToFormat(QImage::Format_RGB32);
        scene->setProperty("mayCache", false);
        ui.settle();
        const QImage home = ui.grab().convertToFormat(QImage::Format_RGB32);
        scene->setProperty("mayCache", true);
        ui.settle();
        return worstStep(shown, home);
    };
    // Once a frame drawn after the change has placed the part: the state it held before says
    // nothing of that frame.
    const auto liftedOnceDrawn = [&](bool lifted) {
        int frames = 0;
        const QMetaObject::Connection watch =
            QObject::connect(ui.window(), &QQuickWindow::afterAnimating, [&frames] { ++frames; });
        ui.window()->update();
        const bool held = QTest::qWaitFor([&] { return frames > 0 && lift->lifted() == lifted; });
        QObject::disconnect(watch);
        return held;
    };
    ui.window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.window()->isActive(); }));
    ui.settle();
    ASSERT_TRUE(overlay->caching());

    // The outline runs along the part's edges, where it draws nothing: lifted, and it shows as
    // at home, the row cut off at the part's top where the part clips it.
    EXPECT_TRUE(liftedOnceDrawn(true));
    EXPECT_LE(worstAgainstHome(), 2);

    // The row reaching under the outline's ring: the part is drawn at home, under the ring.
    row->setX(0);
    EXPECT_TRUE(liftedOnceDrawn(false));
    EXPECT_LE(worstAgainstHome(), 2);
    // Back inside, and a row scrolled out of the clip past the outline's corner counts for nothing.
    row->setX(20);
    row->setProperty("height", 40);
    auto* below = new QQuickItem(row->parentItem());
    below->setFlag(QQuickItem::ItemHasContents);
    below->setPosition(QPointF(0, 200));
    below->setSize(QSizeF(240, 40));
    EXPECT_TRUE(liftedOnceDrawn(true));
    EXPECT_LE(worstAgainstHome(), 2);

    // A screen reader finds the items where the scene lays them out: while one listens, the
    // part stays home and nothing is cached; it is lifted again once none does.
    QAccessible::setActive(true);
    EXPECT_TRUE(liftedOnceDrawn(false));
    EXPECT_FALSE(overlay->caching());
    QAccessible::setActive(false);
    EXPECT_TRUE(liftedOnceDrawn(true));
    EXPECT_TRUE(overlay->caching());
}

}  // namespace
}  // namespace qm
