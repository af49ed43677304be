#include <gtest/gtest.h>

#include <QPainterPath>
#include <QQuickItem>
#include <QQuickWindow>

#include "UI/Common/PaintedSymbol.h"
#include "UI/Support/QmlHarness.h"

namespace qm {
namespace {

// A symbol clipped off under an opaque panel, as a chat's replies lie under its composer,
// and one in the open beside it.
constexpr char kClippedSymbol[] = R"(
import QtQuick
import Quillmere.UI
Rectangle {
    color: "#102030"
    Rectangle { x: 20; y: 20; width: 80; height: 80; color: "#204060" }
    Item {
        width: 240; height: 20
        clip: true
        Symbol { objectName: "clipped"; x: 40; y: 40; name: "sparkle"; size: 24; color: "orange" }
    }
    Symbol { objectName: "open"; x: 140; y: 40; name: "sparkle"; size: 24; color: "orange" }
}
)";

bool holdsOrange(const QImage& image, QRect area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() > 80 && c.green() < 200 && c.blue() < 80) return true;
        }
    return false;
}

TEST(SymbolDrawingTest, ASymbolClippedOffStaysHiddenAsItChangesAndOneInTheOpenShows) {
    QmlHarness ui;
    ASSERT_NE(ui.loadInline(kClippedSymbol, QSize(240, 140)), nullptr);
    const QRect panel(20, 20, 80, 80);
    const QRect open(140, 40, 30, 30);
    // As drawn first, and after each change, which draws the symbols again.
    for (const char* colour : {"", "#ff8800", "#ff9900"}) {
        if (*colour != 0)
            for (const char* name : {"clipped", "open"})
                ui.find(QLatin1String(name))->setProperty("color", QColor(QLatin1String(colour)));
        ui.settle();
        const QImage shown = ui.grab().convertToFormat(QImage::Format_RGB32);
        EXPECT_FALSE(holdsOrange(shown, panel)) << "drawn over the panel: " << colour;
        EXPECT_TRUE(holdsOrange(shown, open)) << colour;
    }
}

TEST(SymbolDrawingTest, ReadsThePathCommandsTheSymbolsUse) {
    const struct {
        const char* text;
        QRectF bounds;
    } cases[] = {
        {"M3 8.5 L6.5 12 L13 4.5", QRectF(3, 4.5, 10, 7.5)},
        {"M2.5 5 H13.5 V14 H2.5 Z", QRectF(2.5, 5, 11, 9)},
        {"M2 2 C2 10 14 10 14 2", QRectF(2, 2, 12, 6)},
        {"M2 2 Q8 14 14 2", QRectF(2, 2, 12, 6)},
        // A whole circle, as the symbols draw one: an arc to a point just past its start.
        {"M8 1 A7 7 0 1 0 8.01 1 Z", QRectF(1, 1, 14, 14)},
        // Half a circle each way round from the left to the right.
        {"M2 8 A6 6 0 0 1 14 8", QRectF(2, 2, 12, 6)},
        {"M2 8 A6 6 0 0 0 14 8", QRectF(2, 8, 12, 6)},
        // Radii too small for the ends grow to reach them.
        {"M2 8 A1 1 0 0 1 14 8", QRectF(2, 2, 12, 6)},
        // Numbers given again repeat the command; after a move, as lines.
        {"M1 1 2 3 L4 4 5 1", QRectF(1, 1, 4, 3)},
        // What it cannot read ends the path there.
        {"M1 1 L3 3 X 9 9", QRectF(1, 1, 2, 2)},
    };
    for (const auto& entry : cases) {
        const QRectF bounds = PaintedSymbol::parsedPath(QString::fromLatin1(entry.text)).boundingRect();
        EXPECT_NEAR(bounds.left(), entry.bounds.left(), 0.05) << entry.text;
        EXPECT_NEAR(bounds.top(), entry.bounds.top(), 0.05) << entry.text;
        EXPECT_NEAR(bounds.right(), entry.bounds.right(), 0.05) << entry.text;
        EXPECT_NEAR(bounds.bottom(), entry.bounds.bottom(), 0.05) << entry.text;
    }
}

}  // namespace
}  // namespace qm
