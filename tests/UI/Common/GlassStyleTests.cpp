#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

QColor pixel(QmlHarness& ui, QPoint at) { return ui.grab().pixelColor(at); }

void expectColor(QColor actual, int red, int green, int blue, int tolerance = 3) {
    EXPECT_NEAR(actual.red(), red, tolerance);
    EXPECT_NEAR(actual.green(), green, tolerance);
    EXPECT_NEAR(actual.blue(), blue, tolerance);
}

TEST(GlassSurfaceTest, InactiveGlassIsOpaqueAndActiveGlassLetsTheBackgroundThrough) {
    QmlHarness ui;
    ASSERT_NE(ui.loadInline(R"(
import QtQuick
Rectangle {
    color: "red"
    GlassSurface { objectName: "inactive"; x: 20; y: 20; width: 150; height: 100; active: false; tintOpacity: 0.9 }
    GlassSurface { objectName: "clear"; x: 200; y: 20; width: 150; height: 100; active: true; tintOpacity: 0 }
    GlassSurface { objectName: "tinted"; x: 200; y: 160; width: 150; height: 100; active: true; tintOpacity: 0.5 }
})"),
              nullptr);
    // Opaque slate whatever the tint.
    expectColor(pixel(ui, QPoint(95, 70)), 18, 26, 33);
    // Without tint the red shows through the faint material; the tint darkens it.
    const QColor clear = pixel(ui, QPoint(275, 70));
    const QColor tinted = pixel(ui, QPoint(275, 210));
    EXPECT_GT(clear.red(), 200);
    EXPECT_NEAR(tinted.red(), clear.red() / 2, 12);
}

// The rim is a ring one point wide along the edge, white fading from 35 % at the
// top-leading corner to 6 % at the bottom-trailing one, over the panel's own fill.
TEST(GlassSurfaceTest, RimRunsAlongTheEdgeBrightAtTheTopLeadingCornerFaintAtTheOther) {
    QmlHarness ui;
    ASSERT_NE(ui.loadInline(R"(
import QtQuick
Rectangle {
    color: "black"
    GlassSurface { x: 20; y: 20; width: 300; height: 200; cornerRadius: 16 }
})"),
              nullptr);
    const QImage image = ui.grab();
    const int fill = image.pixelColor(170, 120).red();
    // The gradient's position at a point of the panel, along its diagonal.
    const auto expectedRim = [&](double x, double y) {
        const double along = (x * 300 + y * 200) / (300.0 * 300 + 200.0 * 200);
        const double alpha = 0.35 + (0.06 - 0.35) * along;
        return fill + alpha * (255 - fill);
    };
    const struct {
        const char* edge;
        QPoint at;
        QPointF local;
        QPoint inward;
    } cases[] = {
        {"top", {170, 20}, {150.5, 0.5}, {0, 2}},
        {"leading", {20, 120}, {0.5, 100.5}, {2, 0}},
        {"trailing", {319, 120}, {299.5, 100.5}, {-2, 0}},
        {"bottom", {170, 219}, {150.5, 199.5}, {0, -2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge);
        EXPECT_NEAR(image.pixelColor(c.at).red(), expectedRim(c.local.x(), c.local.y()), 6);
        EXPECT_NEAR(image.pixelColor(c.at + c.inward).red(), fill, 2) << "the rim is one point wide";
    }
    EXPECT_GT(image.pixelColor(170, 20).red(), image.pixelColor(170, 219).red() + 15);
    EXPECT_EQ(image.pixelColor(20, 20).red(), 0) << "the rounded corner leaves the background";
}

// A panel's top band drawn in its glass looks as the band laid over the glass would:
// the same colour in the band, a sharp edge where it ends, the glass untouched below
// it to the bottom and the rounded corners left to the background.
TEST(GlassSurfaceTest, ABandAcrossTheTopLooksAsTheBandLaidOverTheGlass) {
    QmlHarness ui;
    ASSERT_NE(ui.loadInline(R"(
import QtQuick
Rectangle {
    color: "#204060"
    GlassSurface { x: 20; y: 20; width: 200; height: 240; cornerRadius: 18; tintOpacity: 0.34; bandHeight: 42; bandColor: Qt.rgba(1, 1, 1, 0.05) }
    Item {
        x: 260; y: 20; width: 200; height: 240
        GlassSurface { anchors.fill: parent; cornerRadius: 18; tintOpacity: 0.34 }
        Item {
            width: parent.width; height: 42; clip: true
            Rectangle { width: parent.width; height: 42 + radius; radius: 18; color: Qt.rgba(1, 1, 1, 0.05) }
        }
    }
})"),
              nullptr);
    const QImage image = ui.grab();
    const QColor background = image.pixelColor(5, 5);
    for (const int y : {22, 40, 61, 62, 63, 100, 200, 255}) {
        SCOPED_TRACE(y);
        const QColor banded = image.pixelColor(120, y);
        const QColor laid = image.pixelColor(360, y);
        EXPECT_NEAR(banded.red(), laid.red(), 2);
        EXPECT_NEAR(banded.green(), laid.green(), 2);
        EXPECT_NEAR(banded.blue(), laid.blue(), 2);
    }
    EXPECT_GT(image.pixelColor(120, 61).green(), image.pixelColor(120, 62).green() + 4) << "the band ends sharply";
    EXPECT_EQ(image.pixelColor(120, 62), image.pixelColor(120, 250)) << "no band colour below the band";
    EXPECT_EQ(image.pixelColor(21, 21), background) << "the rounded corner leaves the background";
}

// A shadow looks as the three widening rounded layers it stands for, laid one over
// another: a card's at rest and lifted, a small capsule's, and a card's zoomed in, on the
// software renderer and on Qt Quick's default, OpenGL. One shadow takes another's look and
// gives it back and one is hidden and shown, so a picture let go too soon would show.
TEST(SoftShadowTest, LooksAsTheLayersItStandsForOnBothRenderers) {
    const bool opengl = test::drawingWithOpenGL();
    QmlHarness ui;
    QQuickItem* root = ui.loadInline(R"(
import QtQuick
Rectangle {
    color: "#d8e0e8"
    // The layers as separate rounded rectangles, the reference.
    component Layers: Item {
        id: layers
        property real cornerRadius
        property real blur
        property real offsetY
        property real strength
        Repeater {
            model: 3
            Rectangle {
                required property int index
                readonly property real spread: layers.blur * (index + 1) / 3
                x: -spread / 2
                y: layers.offsetY - spread / 2
                width: layers.width + spread
                height: layers.height + spread
                radius: layers.cornerRadius + spread / 2
                color: Qt.rgba(0, 0, 0, layers.strength / 3)
            }
        }
    }
    SoftShadow { objectName: "rest"; x: 40; y: 40; width: 200; height: 130; cornerRadius: 18; blur: 22; offsetY: 10; strength: 0.38 }
    Layers { x: 40; y: 240; width: 200; height: 130; cornerRadius: 18; blur: 22; offsetY: 10; strength: 0.38 }
    SoftShadow { objectName: "lifted"; x: 300; y: 40; width: 200; height: 130; cornerRadius: 18; blur: 9; offsetY: 4; strength: 0.28 }
    Layers { x: 300; y: 240; width: 200; height: 130; cornerRadius: 18; blur: 9; offsetY: 4; strength: 0.28 }
    SoftShadow { x: 560; y: 40; width: 90; height: 24; cornerRadius: 12; blur: 10; offsetY: 3; strength: 0.3 }
    Layers { x: 560; y: 240; width: 90; height: 24; cornerRadius: 12; blur: 10; offsetY: 3; strength: 0.3 }
    Item {
        x: 700; y: 20; scale: 2; transformOrigin: Item.TopLeft
        SoftShadow { objectName: "zoomed"; x: 10; y: 10; width: 80; height: 60; cornerRadius: 18; blur: 22; offsetY: 10; strength: 0.38 }
        Layers { x: 10; y: 110; width: 80; height: 60; cornerRadius: 18; blur: 22; offsetY: 10; strength: 0.38 }
    }
})",
                                     QSize(1000, 440));
    ASSERT_NE(root, nullptr);
    if (opengl) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.window()));
    }
    const struct {
        const char* shadow;
        QRect area;
    } cases[] = {
        {"rest", {20, 20, 240, 200}},
        {"lifted", {280, 20, 240, 170}},
        {"capsule", {540, 20, 130, 70}},
        {"zoomed", {700, 20, 240, 200}},
    };
    const auto compare = [&](const char* step) {
        SCOPED_TRACE(step);
        const QImage image = ui.grab();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.shadow);
            int largest = 0;
            long total = 0;
            int beyond = 0;
            for (int y = c.area.top(); y <= c.area.bottom(); ++y)
                for (int x = c.area.left(); x <= c.area.right(); ++x) {
                    const QColor drawn = image.pixelColor(x, y);
                    const QColor layered = image.pixelColor(x, y + 200);
                    const int difference =
                        std::max({std::abs(drawn.red() - layered.red()), std::abs(drawn.green() - layered.green()),
                                  std::abs(drawn.blue() - layered.blue())});
                    largest = std::max(largest, difference);
                    total += difference;
                    beyond += difference > 3;
                }
            // The layers' edges are smoothed a little differently and their blend rounded
            // once rather than thrice; nothing else differs.
            const int pixels = c.area.width() * c.area.height();
            EXPECT_LE(largest, 32);
            EXPECT_LT(beyond, pixels / 10) << "pixels more than 3 levels apart";
            EXPECT_LT(double(total) / pixels, 1.5);
            EXPECT_LT(image.pixelColor(c.area.center()).red(), image.pixelColor(5, 5).red() - 20)
                << "the shadow darkens what lies under the panel";
        }
    };
    compare("shown");
    QQuickItem* lifted = ui.find(QStringLiteral("lifted"));
    QQuickItem* rest = ui.find(QStringLiteral("rest"));
    ASSERT_NE(lifted, nullptr);
    ASSERT_NE(rest, nullptr);
    // The card at rest takes the lifted look and gives it back; the lifted one is hidden
    // and shown.
    rest->setProperty("blur", 9);
    rest->setProperty("strength", 0.28);
    ui.grab();
    rest->setProperty("blur", 22);
    rest->setProperty("strength", 0.38);
    lifted->setVisible(false);
    ui.grab();
    lifted->setVisible(true);
    compare("changed and back");
    if (!opengl && !HasFailure()) test::rerunOnOpenGL();
}

// Strokes, fills and the shapes cut out of a fill, in the symbol's colour.
TEST(SymbolTest, DrawsStrokesAndFillsWithTheirCutOuts) {
    QmlHarness ui;
    ASSERT_NE(ui.loadInline(R"(
import QtQuick
Rectangle {
    color: "black"
    Symbol { x: 0; y: 0; name: "plus"; size: 64; color: "red" }
    Symbol { x: 100; y: 0; name: "xmark.circle.fill"; size: 64; color: "red" }
    Symbol { x: 200; y: 0; name: "no.such.symbol"; size: 64; color: "red" }
})"),
              nullptr);
    const QImage image = ui.grab();
    // 64 points draw the 16-point grid at 5 pixels a point.
    const auto at = [&](int left, double gridX, double gridY) {
        return image.pixelColor(left + int(gridX * 5), int(gridY * 5));
    };
    const struct {
        const char* where;
        int left;
        double x, y;
        bool drawn;
    } cases[] = {
        {"plus: on its vertical stroke", 0, 8, 4, true},
        {"plus: on the stroke's round end", 0, 8, 2.2, true},
        {"plus: between its arms", 0, 4, 4, false},
        {"circle: its fill", 100, 8, 2.5, true},
        {"circle: the cross cut out of it", 100, 8, 8, false},
        {"circle: outside it", 100, 1, 1, false},
        {"unknown name: nothing", 200, 8, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const QColor pixel = at(c.left, c.x, c.y);
        if (c.drawn) {
            EXPECT_GT(pixel.red(), 200);
        } else {
            EXPECT_LT(pixel.red(), 40);
        }
        EXPECT_LT(pixel.green(), 40);
    }
}

// A symbol's shape is made afresh each time the symbol enters a window, as when a popup
// opens again, and none is kept while it is out of one.
TEST(SymbolTest, MakesItsShapeAfreshEachTimeItEntersAWindow) {
    QmlHarness ui;
    QQuickItem* root = ui.loadInline(R"(
import QtQuick
Item { Symbol { objectName: "symbol"; name: "plus"; size: 32 } }
)");
    ASSERT_NE(root, nullptr);
    QQuickItem* symbol = ui.find(QStringLiteral("symbol"));
    ASSERT_NE(symbol, nullptr);
    const QPointer<QQuickItem> first = itemNamed(symbol, QStringLiteral("symbolShape"));
    ASSERT_NE(first, nullptr);

    symbol->setParentItem(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the shape outlived its window";
    EXPECT_EQ(itemNamed(symbol, QStringLiteral("symbolShape")), nullptr);

    symbol->setParentItem(root);
    ui.settle();
    EXPECT_NE(itemNamed(symbol, QStringLiteral("symbolShape")), nullptr);
}

TEST(GlassButtonTest, PressedButtonsDimAndShrinkAndSpringBack) {
    QmlHarness ui;
    ASSERT_NE(ui.loadInline(R"(
import QtQuick
Rectangle {
    color: "black"
    GlassButton { objectName: "plain"; x: 20; y: 20; text: "Cancel" }
    GlassButton { objectName: "prominent"; x: 20; y: 100; text: "Send"; prominent: true }
})"),
              nullptr);
    struct Case {
        const char* name;
        int idle;
        int pressed;
        double border;
    };
    for (const Case c : {Case{"plain", int(0.10 * 255), int(0.16 * 255), 0.22},
                         Case{"prominent", int(0.92 * 255), int(0.75 * 255), 0}}) {
        SCOPED_TRACE(c.name);
        QQuickItem* button = ui.find(QString::fromLatin1(c.name));
        ASSERT_NE(button, nullptr);
        const QPoint inside = ui.sceneRect(button).center().toPoint() + QPoint(0, int(button->height() / 2) - 4);
        EXPECT_NEAR(pixel(ui, inside).red(), c.idle, 3);
        QTest::mousePress(ui.window(), Qt::LeftButton, {}, ui.sceneRect(button).center().toPoint());
        ui.settle();
        EXPECT_DOUBLE_EQ(button->scale(), 0.97);
        EXPECT_NEAR(pixel(ui, inside).red(), c.pressed, 3);
        QTest::mouseRelease(ui.window(), Qt::LeftButton, {}, ui.sceneRect(button).center().toPoint());
        ui.settle();
        EXPECT_DOUBLE_EQ(button->scale(), 1);
        QQuickItem* capsule = ui.find(QStringLiteral("glassButtonCapsule"));
        ASSERT_NE(capsule, nullptr);
    }
}

TEST(WaveMarkTest, StillBarsAreExactFractionsOfTheSize) {
    QmlHarness ui;
    ASSERT_NE(ui.loadInline(R"(
import QtQuick
Item {
    WaveMark { objectName: "still"; size: 50; animated: false }
    WaveMark { objectName: "empty"; y: 80; size: 40; animated: false; heights: [] }
})"),
              nullptr);
    QList<double> heights;
    for (QQuickItem* bar : ui.findAll(QStringLiteral("waveBar"))) heights.append(bar->height());
    EXPECT_EQ(heights, QList<double>({18, 31, 47.5, 31, 18}));
    EXPECT_EQ(ui.find(QStringLiteral("empty"))->implicitHeight(), 40);
    EXPECT_EQ(ui.find(QStringLiteral("still"))->implicitHeight(), 50);
}

}  // namespace
}  // namespace qm
