#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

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
