#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <QImage>
#include <QLineF>
#include <QPainter>

#include "UI/Canvas/CanvasAnnotationSurface.h"
#include "UI/Canvas/CanvasDrawingHitShape.h"
#include "UI/Canvas/CanvasDrawingPolicy.h"

namespace qm {
namespace {

using Kind = AnnotationStroke::Kind;
namespace Drawing = CanvasDrawingPolicy;

AnnotationStroke strokeOf(Kind kind, QList<QPointF> points, int colorIndex = 0) {
    return AnnotationStroke{QUuid::createUuid(), kind, std::move(points), colorIndex, std::nullopt, std::nullopt};
}

// A drag as the layer sees it: pressed at the first point, moved through the rest.
std::optional<AnnotationStroke> dragged(AnnotationTool tool, const QList<QPointF>& path) {
    QList<QPointF> draft;
    for (const QPointF& point : path) draft = Drawing::draftAfterMove(tool, draft, path.first(), point);
    return Drawing::strokeOnRelease(tool, draft, 2);
}

TEST(CanvasDrawingHitShape, TheLayerMinusTheExclusionsByTheEvenOddRule) {
    const QRectF layer(0, 0, 1000, 800);
    const QRectF toolbar(100, 100, 200, 40);
    struct Case {
        const char* name;
        QList<QRectF> exclusions;
        QPointF point;
        bool hit;
    };
    const std::vector<Case> cases{
        {"no exclusions", {}, {500, 400}, true},
        {"outside the layer", {}, {1000, 400}, false},
        {"beside a tool bar", {toolbar}, {99, 120}, true},
        {"on a tool bar", {toolbar}, {150, 120}, false},
        {"on a tool bar drawn right to left", {QRectF(300, 140, -200, -40)}, {150, 120}, false},
        {"where two tool bars overlap", {toolbar, QRectF(250, 100, 200, 40)}, {270, 120}, true},
        {"on the second of two overlapping bars only", {toolbar, QRectF(250, 100, 200, 40)}, {400, 120}, false},
        {"on the part of a bar inside the layer", {QRectF(-50, -10, 100, 40)}, {10, 10}, false},
        {"an empty exclusion", {QRectF(400, 300, 0, 50)}, {400, 320}, true},
        {"an exclusion wholly outside", {QRectF(1200, 0, 100, 100)}, {999, 50}, true},
    };
    for (const Case& c : cases) {
        const CanvasDrawingHitShape shape{c.exclusions};
        EXPECT_EQ(shape.contains(c.point, layer), c.hit) << c.name;
        // The path fills the same area (its boundaries are fuzzy; the points are not on them).
        if (layer.contains(c.point)) {
            EXPECT_EQ(shape.path(layer).contains(c.point), c.hit) << c.name;
        }
    }
}

TEST(CanvasDrawingGesture, ADragBecomesAStrokeOnlyPastItsSlipDistance) {
    struct Case {
        const char* name;
        AnnotationTool tool;
        QList<QPointF> path;
        std::optional<Kind> kind;
        QList<QPointF> points;
    };
    const std::vector<Case> cases{
        {"a rectangle of 3 units", AnnotationTool::rectangle, {{10, 10}, {11, 11}, {13, 10}}, std::nullopt, {}},
        {"a rectangle of 5 units",
         AnnotationTool::rectangle,
         {{10, 10}, {12, 11}, {15, 10}},
         Kind::rectangle,
         {{10, 10}, {15, 10}}},
        {"an arrow of exactly 4 units", AnnotationTool::arrow, {{0, 0}, {4, 0}}, std::nullopt, {}},
        {"an arrow keeps its start and its end",
         AnnotationTool::arrow,
         {{0, 0}, {30, 9}, {40, 30}},
         Kind::arrow,
         {{0, 0}, {40, 30}}},
        {"a freehand line of two points 1 unit apart",
         AnnotationTool::freehand,
         {{5, 5}, {6, 5}},
         Kind::freehand,
         {{5, 5}, {6, 5}}},
        {"a freehand line keeps every point",
         AnnotationTool::freehand,
         {{5, 5}, {9, 1}, {2, 2}},
         Kind::freehand,
         {{5, 5}, {9, 1}, {2, 2}}},
        {"a freehand click", AnnotationTool::freehand, {{5, 5}}, std::nullopt, {}},
        {"the text tool", AnnotationTool::text, {{0, 0}, {90, 90}}, std::nullopt, {}},
        {"the pointer", AnnotationTool::move, {{0, 0}, {90, 90}}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const auto stroke = dragged(c.tool, c.path);
        ASSERT_EQ(stroke.has_value(), c.kind.has_value()) << c.name;
        if (!stroke) continue;
        EXPECT_EQ(stroke->kind, *c.kind) << c.name;
        EXPECT_EQ(stroke->points, c.points) << c.name;
        EXPECT_EQ(stroke->colorIndex, 2) << c.name;
        EXPECT_FALSE(stroke->text) << c.name;
        EXPECT_FALSE(stroke->exportScale) << c.name;
        EXPECT_FALSE(stroke->id.isNull()) << c.name;
    }
}

TEST(CanvasDrawingGesture, ATextIsSavedTrimmedAndBlanksAreNot) {
    struct Case {
        QString typed;
        std::optional<QString> saved;
    };
    const std::vector<Case> cases{
        {QStringLiteral("  \n \t "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("\n Fix this \n"), QStringLiteral("Fix this")},
    };
    for (const Case& c : cases) EXPECT_EQ(Drawing::committedText(c.typed), c.saved) << c.typed.toStdString();
}

TEST(CanvasDrawingGeometry, PointsGoThroughTheCameraBothWays) {
    const Drawing::Camera camera{2.5, QSizeF(-40, 120)};
    EXPECT_EQ(Drawing::toView(QPointF(10, 20), camera), QPointF(-15, 170));
    EXPECT_EQ(Drawing::toCanvas(QPointF(-15, 170), camera), QPointF(10, 20));
}

TEST(CanvasDrawingGeometry, ARectangleDrawnBackwardsEqualsOneDrawnForwards) {
    const Drawing::Camera camera{1.5, QSizeF(30, -20)};
    const QPainterPath forwards =
        Drawing::strokePath(strokeOf(Kind::rectangle, {{10, 20}, {50, 5}, {110, 80}}), camera);
    const QPainterPath backwards = Drawing::strokePath(strokeOf(Kind::rectangle, {{110, 80}, {10, 20}}), camera);
    EXPECT_EQ(forwards, backwards);
    EXPECT_EQ(forwards.boundingRect(), QRectF(QPointF(45, 10), QPointF(195, 100)));
}

// The barbs make 32.4 degrees with the shaft at every zoom; their length is 12 canvas units.
TEST(CanvasDrawingGeometry, ArrowBarbsKeepTheirAngleAndScaleTheirLength) {
    for (const double scale : {0.5, 1.0, 3.0}) {
        const QPainterPath path =
            Drawing::strokePath(strokeOf(Kind::arrow, {{0, 0}, {100, 100}}), Drawing::Camera{scale, QSizeF(7, 9)});
        ASSERT_EQ(path.elementCount(), 6) << scale;
        const QLineF shaft(path.elementAt(0), path.elementAt(1));
        for (const int barb : {3, 5}) {
            const QLineF line(path.elementAt(barb - 1), path.elementAt(barb));
            EXPECT_EQ(line.p1(), shaft.p2()) << scale;
            EXPECT_NEAR(line.length(), 12 * scale, 1e-9) << scale;
            EXPECT_NEAR(std::min(line.angleTo(shaft), 360 - line.angleTo(shaft)), 180 - 32.4, 1e-6) << scale;
        }
    }
}

TEST(CanvasDrawingGeometry, ShortStrokesAndStrokesWithoutTextLeaveNoMark) {
    QImage picture(200, 200, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    CanvasAnnotationSurface::paintLayer(painter,
                                        {strokeOf(Kind::arrow, {{50, 50}}), strokeOf(Kind::rectangle, {{20, 20}}),
                                         strokeOf(Kind::text, {{10, 10}}), strokeOf(Kind::freehand, {})},
                                        {}, AnnotationTool::move, 0, {});
    painter.end();
    QImage empty(picture.size(), picture.format());
    empty.fill(Qt::transparent);
    EXPECT_EQ(picture, empty);
}

// A stored index out of range takes the nearest end of the palette; the draft takes the
// current colour and the kind of the current tool.
TEST(CanvasDrawingGeometry, StrokesAreDrawnInTheirClampedPaletteColour) {
    struct Case {
        int colorIndex;
        int paletteIndex;
    };
    const std::vector<Case> cases{{9, 4}, {-1, 0}, {2, 2}};
    for (const Case& c : cases) {
        QImage picture(200, 100, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        CanvasAnnotationSurface::paintLayer(painter, {strokeOf(Kind::freehand, {{10, 20}, {190, 20}}, c.colorIndex)},
                                            {{10, 60}, {190, 60}}, AnnotationTool::arrow, c.colorIndex,
                                            Drawing::Camera{1, QSizeF(0, 0)});
        painter.end();
        const QRgb expected = AnnotationStroke::palette[std::size_t(c.paletteIndex)].rgb();
        EXPECT_EQ(picture.pixel(100, 20), expected) << c.colorIndex;
        EXPECT_EQ(picture.pixel(100, 60), expected) << "the draft, " << c.colorIndex;
    }
}

}  // namespace
}  // namespace qm
