#include <gtest/gtest.h>

#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasLayoutDensity.h"
#include "Canvas/Store/CanvasLayoutMode.h"

namespace qm::canvasarrangementpolicytests {
namespace {

using namespace CanvasArrangementPolicy;

const QSizeF initialView(1440, 900);
// A content rectangle as tiling gets it; the tiling cases below are worked out for it.
const QRectF content(74, 81, 1348, 726);
// The content rectangle of the initial view at comfortable density.
const QRectF comfortable(74, 81, 1292, 714);

void expectRect(const QRectF& actual, const QRectF& expected) {
    EXPECT_NEAR(actual.x(), expected.x(), 0.01);
    EXPECT_NEAR(actual.y(), expected.y(), 0.01);
    EXPECT_NEAR(actual.width(), expected.width(), 0.01);
    EXPECT_NEAR(actual.height(), expected.height(), 0.01);
}

void expectCamera(const Camera& actual, const Camera& expected) {
    EXPECT_NEAR(actual.offset.width(), expected.offset.width(), 0.01);
    EXPECT_NEAR(actual.offset.height(), expected.offset.height(), 0.01);
    EXPECT_NEAR(actual.scale, expected.scale, 0.0001);
}

QUuid id(int n) { return QUuid(static_cast<uint>(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

TEST(CanvasLayoutVocabulary, RawValuesAndTitles) {
    const struct {
        CanvasLayoutMode mode;
        const char* raw;
        const char* title;
    } modes[] = {
        {CanvasLayoutMode::autoGrid, "autoGrid", "Equal Grid"},
        {CanvasLayoutMode::focusStack, "focusStack", "Focus + Stack"},
        {CanvasLayoutMode::twoColumns, "twoColumns", "Two Columns"},
        {CanvasLayoutMode::sideBySide, "sideBySide", "Side by Side"},
        {CanvasLayoutMode::stacked, "stacked", "Rows"},
        {CanvasLayoutMode::manual, "manual", "Manual"},
    };
    for (const auto& c : modes) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rawValue(c.mode), QString::fromUtf8(c.raw));
        EXPECT_EQ(displayTitle(c.mode), QString::fromUtf8(c.title));
        EXPECT_EQ(canvasLayoutModeFromRawValue(QString::fromUtf8(c.raw)), c.mode);
    }
    for (const char* word : {"AutoGrid", "auto_grid", "Equal Grid", "", "manual "}) {
        EXPECT_EQ(canvasLayoutModeFromRawValue(QString::fromUtf8(word)), std::nullopt) << word;
    }

    const struct {
        CanvasLayoutDensity density;
        const char* raw;
        const char* name;
        double inset;
    } densities[] = {
        {CanvasLayoutDensity::compact, "compact", "Compact", 10},
        {CanvasLayoutDensity::comfortable, "comfortable", "Comfortable", 18},
        {CanvasLayoutDensity::spacious, "spacious", "Spacious", 28},
    };
    for (const auto& c : densities) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rawValue(c.density), QString::fromUtf8(c.raw));
        EXPECT_EQ(displayName(c.density), QString::fromUtf8(c.name));
        EXPECT_EQ(inset(c.density), c.inset);
        EXPECT_EQ(canvasLayoutDensityFromRawValue(QString::fromUtf8(c.raw)), c.density);
    }
    EXPECT_EQ(canvasLayoutDensityFromRawValue(QStringLiteral("Compact")), std::nullopt);
}

TEST(CanvasArrangementPolicy, ContentRectangle) {
    const struct {
        const char* name;
        QSizeF view;
        CanvasLayoutDensity density;
        QRectF expected;
    } cases[] = {
        {"comfortable", initialView, CanvasLayoutDensity::comfortable, comfortable},
        {"compact", initialView, CanvasLayoutDensity::compact, QRectF(66, 77, 1308, 722)},
        {"spacious", initialView, CanvasLayoutDensity::spacious, QRectF(84, 86, 1272, 704)},
        {"the smallest window", QSizeF(980, 640), CanvasLayoutDensity::comfortable, QRectF(74, 81, 832, 454)},
        {"held at its minimum in a small view", QSizeF(200, 150), CanvasLayoutDensity::comfortable,
         QRectF(74, 81, 320, 240)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF rect = contentRect(c.view, c.density);
        expectRect(rect, c.expected);
        if (rect.width() > 320) {
            EXPECT_DOUBLE_EQ(rect.left(), c.view.width() - rect.right()) << "the cards sit in the middle";
            // The voice pill: 22 points above the foot of the view, 62 high.
            EXPECT_LE(rect.bottom(), c.view.height() - 22 - 62 - 8) << "the pill covers the last row";
        }
    }
}

TEST(CanvasArrangementPolicy, TilesEachMode) {
    const double s = 1348.0 / 1764.0;
    const struct {
        const char* name;
        CanvasLayoutMode mode;
        int count;
        double gap;
        QList<QRectF> frames;
        Camera camera;
    } cases[] = {
        {"one card in the grid", CanvasLayoutMode::autoGrid, 1, 16, {content}, {}},
        {"four cards: three columns, two rows",
         CanvasLayoutMode::autoGrid,
         4,
         16,
         {QRectF(74, 81, 438.667, 355), QRectF(528.667, 81, 438.667, 355), QRectF(983.333, 81, 438.667, 355),
          QRectF(74, 452, 438.667, 355)},
         {}},
        {"three cards: the short last row stays left",
         CanvasLayoutMode::autoGrid,
         3,
         16,
         {QRectF(74, 81, 666, 355), QRectF(756, 81, 666, 355), QRectF(74, 452, 666, 355)},
         {}},
        {"focus stack of three",
         CanvasLayoutMode::focusStack,
         3,
         16,
         {QRectF(74, 81, 852.48, 726), QRectF(942.48, 81, 479.52, 355), QRectF(942.48, 452, 479.52, 355)},
         {}},
        {"focus stack of one fills the rectangle", CanvasLayoutMode::focusStack, 1, 16, {content}, {}},
        {"two columns",
         CanvasLayoutMode::twoColumns,
         3,
         16,
         {QRectF(74, 81, 666, 355), QRectF(756, 81, 666, 355), QRectF(74, 452, 666, 355)},
         {}},
        {"rows", CanvasLayoutMode::stacked, 2, 16, {QRectF(74, 81, 1348, 355), QRectF(74, 452, 1348, 355)}, {}},
        {"side by side of five zooms out",
         CanvasLayoutMode::sideBySide,
         5,
         16,
         {QRectF(74, 81, 340, 720), QRectF(430, 81, 340, 720), QRectF(786, 81, 340, 720), QRectF(1142, 81, 340, 720),
          QRectF(1498, 81, 340, 720)},
         {QSizeF(74 * (1 - s), 81 * (1 - s)), s}},
        {"side by side of three stays at scale 1",
         CanvasLayoutMode::sideBySide,
         3,
         16,
         {QRectF(74, 81, 438.667, 720), QRectF(528.667, 81, 438.667, 720), QRectF(983.333, 81, 438.667, 720)},
         {}},
        {"a gap above 40 tiles as 40",
         CanvasLayoutMode::twoColumns,
         2,
         100,
         {QRectF(74, 81, 654, 726), QRectF(768, 81, 654, 726)},
         {}},
        {"a gap below 8 tiles as 8",
         CanvasLayoutMode::twoColumns,
         2,
         2,
         {QRectF(74, 81, 670, 726), QRectF(752, 81, 670, 726)},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TileLayout> layout = tileLayout(c.mode, c.count, content, c.gap);
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->frames.size(), c.frames.size());
        for (qsizetype i = 0; i < c.frames.size(); ++i) expectRect(layout->frames[i], c.frames[i]);
        expectCamera(layout->camera, c.camera);
    }
}

TEST(CanvasArrangementPolicy, SingleCardOnTheInitialViewFillsTheContentRectangle) {
    const QRectF initial = contentRect(initialView, CanvasLayoutDensity::comfortable);
    const std::optional<TileLayout> layout = tileLayout(CanvasLayoutMode::autoGrid, 1, initial, 16);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->frames.size(), 1);
    expectRect(layout->frames.first(), comfortable);
}

TEST(CanvasArrangementPolicy, NothingToTile) {
    EXPECT_FALSE(tileLayout(CanvasLayoutMode::manual, 3, content, 16));
    EXPECT_FALSE(tileLayout(CanvasLayoutMode::autoGrid, 0, content, 16));
}

TEST(CanvasArrangementPolicy, TilesNeverShrinkBelowOnePoint) {
    const QRectF tiny = contentRect(QSizeF(101, 101), CanvasLayoutDensity::spacious);
    for (CanvasLayoutMode mode : allCanvasLayoutModes()) {
        const std::optional<TileLayout> layout = tileLayout(mode, 500, tiny, 40);
        if (mode == CanvasLayoutMode::manual) continue;
        ASSERT_TRUE(layout) << rawValue(mode).toStdString();
        for (const QRectF& frame : layout->frames) {
            EXPECT_GE(frame.width(), 1) << rawValue(mode).toStdString();
            EXPECT_GE(frame.height(), 1) << rawValue(mode).toStdString();
        }
        EXPECT_GE(layout->camera.scale, minimumZoomScale);
    }
}

// However many cards and however small the view, a tiled card is never smaller than a card
// is drawn, so no two cards cover each other.
TEST(CanvasArrangementPolicy, TiledFramesNeverOverlapAndKeepTheCardMinimum) {
    const struct {
        const char* name;
        QSizeF view;
    } views[] = {
        {"the smallest window", QSizeF(980, 640)},
        {"the canvas of the smallest window", QSizeF(980, 600)},
        {"the initial window", initialView},
        {"the smallest view the canvas takes", QSizeF(101, 101)},
    };
    const QSizeF minimums[] = {minimumCardSize(std::nullopt, false), minimumCardSize(std::nullopt, true)};
    for (const auto& v : views) {
        for (CanvasLayoutDensity density : allCanvasLayoutDensities()) {
            for (CanvasLayoutMode mode : allCanvasLayoutModes()) {
                if (mode == CanvasLayoutMode::manual) continue;
                for (double gap : {8.0, 16.0, 40.0}) {
                    for (const QSizeF minimum : minimums) {
                        for (int count = 1; count <= 16; ++count) {
                            SCOPED_TRACE(testing::Message()
                                         << v.name << ", " << rawValue(density).toStdString() << ", "
                                         << rawValue(mode).toStdString() << ", gap " << gap << ", minimum height "
                                         << minimum.height() << ", " << count << " cards");
                            const std::optional<TileLayout> layout =
                                tileLayout(mode, count, contentRect(v.view, density), gap, minimum);
                            ASSERT_TRUE(layout);
                            ASSERT_EQ(layout->frames.size(), count);
                            for (qsizetype i = 0; i < count; ++i) {
                                const QRectF frame = layout->frames[i];
                                ASSERT_GE(frame.width(), minimum.width() - 1e-9) << "card " << i;
                                ASSERT_GE(frame.height(), minimum.height() - 1e-9) << "card " << i;
                                for (qsizetype j = i + 1; j < count; ++j) {
                                    const QRectF shared = frame.intersected(layout->frames[j]);
                                    ASSERT_FALSE(shared.width() > 1e-6 && shared.height() > 1e-6)
                                        << "cards " << i << " and " << j;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// Cards that fit only with a narrower gap get it; a stack's primary gives way to the stack.
TEST(CanvasArrangementPolicy, CrowdedTilesShrinkTheGapFirst) {
    const struct {
        const char* name;
        CanvasLayoutMode mode;
        int count;
        QRectF content;
        QList<QRectF> frames;
    } cases[] = {
        {"two columns fit with a 10-point gap",
         CanvasLayoutMode::twoColumns,
         2,
         QRectF(0, 0, 690, 300),
         {QRectF(0, 0, 340, 300), QRectF(350, 0, 340, 300)}},
        {"the gap never goes below 8",
         CanvasLayoutMode::twoColumns,
         2,
         QRectF(0, 0, 688, 300),
         {QRectF(0, 0, 340, 300), QRectF(348, 0, 340, 300)}},
        {"the stack keeps its width and the primary gives way",
         CanvasLayoutMode::focusStack,
         3,
         QRectF(0, 0, 888, 600),
         {QRectF(0, 0, 532, 600), QRectF(548, 0, 340, 292), QRectF(548, 308, 340, 292)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TileLayout> layout = tileLayout(c.mode, c.count, c.content, 16);
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->frames.size(), c.frames.size());
        for (qsizetype i = 0; i < c.frames.size(); ++i) expectRect(layout->frames[i], c.frames[i]);
    }
}

// Cards that do not fit even with the narrowest gap are laid out in a larger rectangle that
// the camera shows zoomed out, so that every row ends above the voice pill: each card keeps
// its minimum, none overlaps, and on screen all lie in the rectangle, as large as they can.
// Past the minimum zoom the rows run on, for the canvas to scroll.
TEST(CanvasArrangementPolicy, CrowdedGridsAreShownZoomedOutWhole) {
    const QSizeF chat(minimumCardWidth, minimumChatCardHeight);
    const struct {
        const char* name;
        CanvasLayoutMode mode;
        int count;
        QRectF content;
        QSizeF minimum;
        bool atMinimumZoom;
    } cases[] = {
        {"eight terminals in the smallest window", CanvasLayoutMode::autoGrid, 8, QRectF(74, 81, 888, 426),
         QSizeF(minimumCardWidth, minimumCardHeight), false},
        {"six chats at 1440 × 900", CanvasLayoutMode::autoGrid, 6, QRectF(74, 81, 1292, 706), chat, false},
        {"eight chats at 1440 × 900", CanvasLayoutMode::autoGrid, 8, QRectF(74, 81, 1292, 706), chat, false},
        {"eight chats in the smallest window", CanvasLayoutMode::autoGrid, 8, QRectF(74, 81, 832, 426), chat, false},
        {"a stack of five chats", CanvasLayoutMode::stacked, 5, QRectF(74, 81, 1292, 706), chat, false},
        {"a focus stack of six chats", CanvasLayoutMode::focusStack, 6, QRectF(74, 81, 1292, 706), chat, false},
        {"two columns wider than the window", CanvasLayoutMode::twoColumns, 2, QRectF(0, 0, 600, 300),
         QSizeF(minimumCardWidth, minimumCardHeight), false},
        {"sixty chats", CanvasLayoutMode::autoGrid, 60, QRectF(74, 81, 832, 426), chat, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TileLayout> layout = tileLayout(c.mode, c.count, c.content, 16, c.minimum);
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->frames.size(), c.count);
        const double scale = layout->camera.scale;
        EXPECT_LT(scale, 1);
        EXPECT_GE(scale, minimumZoomScale);
        EXPECT_EQ(scale == minimumZoomScale, c.atMinimumZoom);
        const auto onScreen = [&](QRectF frame) {
            return QRectF(
                frame.topLeft() * scale + QPointF(layout->camera.offset.width(), layout->camera.offset.height()),
                frame.size() * scale);
        };
        double lowest = 0;
        for (qsizetype i = 0; i < layout->frames.size(); ++i) {
            const QRectF frame = layout->frames[i];
            EXPECT_GE(frame.width(), c.minimum.width() - 0.01);
            EXPECT_GE(frame.height(), c.minimum.height() - 0.01);
            for (qsizetype j = i + 1; j < layout->frames.size(); ++j) {
                const QRectF shared = frame.intersected(layout->frames[j]);
                EXPECT_FALSE(shared.width() > 0 && shared.height() > 0) << i << " and " << j;
            }
            const QRectF shown = onScreen(frame);
            EXPECT_GE(shown.left(), c.content.left() - 0.5) << i;
            EXPECT_LE(shown.right(), c.content.right() + 0.5) << i;
            EXPECT_GE(shown.top(), c.content.top() - 0.5) << i;
            lowest = std::max(lowest, shown.bottom());
        }
        if (c.atMinimumZoom) {
            EXPECT_GT(lowest, c.content.bottom());
        } else {
            EXPECT_LE(lowest, c.content.bottom() + 0.5);
            // As large as it can be: a little closer and the last row would pass the rectangle.
            EXPECT_GT(lowest, c.content.bottom() - 0.05 * c.content.height());
        }
    }
}

// The camera that shows tiles with pictures under them: at rest while they fit, else zoomed
// out about the band's top centre.
TEST(CanvasArrangementPolicy, TheCameraShowsTheTilesAndThePicturesUnderThem) {
    const QRectF content(74, 81, 1292, 706);
    EXPECT_EQ(cameraShowing(content, content), Camera{});
    EXPECT_EQ(cameraShowing(content, QRectF(74, 81, 1292, 300)), Camera{});
    const Camera shelf = cameraShowing(content, QRectF(74, 81, 1292, 706 + 256));
    EXPECT_NEAR(shelf.scale, 706.0 / 962.0, 1e-9);
    EXPECT_NEAR(81 * shelf.scale + shelf.offset.height(), 81, 1e-9);
    EXPECT_NEAR(content.center().x() * shelf.scale + shelf.offset.width(), content.center().x(), 1e-9);
    EXPECT_EQ(cameraShowing(content, QRectF(0, 0, 100, 100000)).scale, minimumZoomScale);
}

// A screenshot or picture never lies over a tiled card: it moves to rows under the tiles.
TEST(CanvasArrangementPolicy, ImagesMoveOffTheTiles) {
    const QRectF grid(0, 0, 816, 616);
    const QList<QRectF> tiles{QRectF(0, 0, 400, 300), QRectF(416, 0, 400, 300), QRectF(0, 316, 400, 300),
                              QRectF(416, 316, 400, 300)};
    const QSizeF shot(340, 240);
    const auto at = [&](double x, double y) { return QRectF(QPointF(x, y), shot); };
    const struct {
        const char* name;
        QList<QRectF> tiles;
        QList<QRectF> images;
        QList<QRectF> expected;
    } cases[] = {
        {"clear of the tiles, it stays", tiles, {at(900, 0)}, {at(900, 0)}},
        {"touching a tile's edge, it stays", tiles, {at(816, 0)}, {at(816, 0)}},
        {"over a tile, it goes under the grid", tiles, {at(500, 400)}, {at(0, 632)}},
        {"several fill a row under the grid", tiles, {at(10, 10), at(500, 400)}, {at(0, 632), at(356, 632)}},
        {"a full row goes on below",
         tiles,
         {at(10, 10), at(500, 400), at(20, 20)},
         {at(0, 632), at(356, 632), at(0, 888)}},
        {"over another image only, it stays", tiles, {at(900, 0), at(950, 50)}, {at(900, 0), at(950, 50)}},
        {"past an image already under the grid", tiles, {at(0, 640), at(100, 100)}, {at(0, 640), at(356, 632)}},
        {"past an image moved before it", tiles, {at(100, 100), at(120, 120)}, {at(0, 632), at(356, 632)}},
        {"no tiles: nothing moves", {}, {at(0, 0), at(100, 100)}, {at(0, 0), at(100, 100)}},
    };
    const auto overlap = [](QRectF a, QRectF b) {
        const QRectF shared = a.intersected(b);
        return shared.width() > 0 && shared.height() > 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QRectF> frames = imageFramesClearOfTiles(c.tiles, c.images, grid, 16);
        ASSERT_EQ(frames.size(), c.expected.size());
        for (qsizetype i = 0; i < frames.size(); ++i) {
            expectRect(frames[i], c.expected[i]);
            for (const QRectF& tile : c.tiles) EXPECT_FALSE(overlap(frames[i], tile)) << "image " << i;
            if (frames[i] == c.images[i]) continue;
            for (qsizetype j = 0; j < frames.size(); ++j) {
                if (j == i) continue;
                EXPECT_FALSE(overlap(frames[i], frames[j])) << "moved image " << i << " and " << j;
            }
        }
    }
}

// A picture beside the grid that the view cuts off comes into the view by the shortest
// move while it then covers no tile; where it cannot, it goes under the grid.
TEST(CanvasArrangementPolicy, ImagesBesideTheTilesComeIntoTheView) {
    const QRectF grid(0, 0, 816, 616);
    const QList<QRectF> tiles{QRectF(0, 0, 400, 616), QRectF(416, 0, 400, 616)};
    const QSizeF shot(340, 240);
    const auto at = [&](double x, double y) { return QRectF(QPointF(x, y), shot); };
    const QRectF wide(-56, -72, 1300, 800);
    const struct {
        const char* name;
        QRectF shown;
        QList<QRectF> images;
        QList<QRectF> expected;
    } cases[] = {
        {"wholly in view, it stays", wide, {at(850, 100)}, {at(850, 100)}},
        {"past the right edge, it comes in", wide, {at(1100, 100)}, {at(904, 100)}},
        {"past the foot, it comes up", wide, {at(850, 700)}, {at(850, 488)}},
        {"off both edges, it comes into the corner", wide, {at(1200, 650)}, {at(904, 488)}},
        {"no room beside the tiles: under the grid", QRectF(-56, -72, 1000, 800), {at(900, 100)}, {at(0, 632)}},
        {"larger than the view: under the grid", QRectF(-56, -72, 1300, 200), {at(850, 0)}, {at(0, 632)}},
        {"over a tile still goes under the grid", wide, {at(500, 100)}, {at(0, 632)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QRectF> frames = imageFramesClearOfTiles(tiles, c.images, grid, 16, c.shown);
        ASSERT_EQ(frames.size(), c.expected.size());
        for (qsizetype i = 0; i < frames.size(); ++i) expectRect(frames[i], c.expected[i]);
    }
    // Without a view, or without tiles, pictures stay wherever they are.
    expectRect(imageFramesClearOfTiles(tiles, {at(5000, 100)}, grid, 16).first(), at(5000, 100));
    expectRect(imageFramesClearOfTiles({}, {at(5000, 100)}, grid, 16, wide).first(), at(5000, 100));
    // What the view shows clear of the chrome, through a zoomed and moved camera.
    expectRect(
        shownRect(QSizeF(980, 640), Camera{QSizeF(20, -40), 0.5}),
        QRectF(QPointF((56 - 20) / 0.5, (72 + 40) / 0.5), QPointF((980 - 28 - 20) / 0.5, (640 - 96 + 40) / 0.5)));
}

TEST(CanvasArrangementPolicy, CardMinimums) {
    EXPECT_EQ(minimumCardSize(std::nullopt, false), QSizeF(340, 240));
    EXPECT_EQ(minimumCardSize(std::nullopt, true), QSizeF(340, 380));
    EXPECT_EQ(minimumCardSize(ImageNodePresentation::expanded, false), QSizeF(340, 240));
    EXPECT_EQ(minimumCardSize(ImageNodePresentation::thumbnail, false), QSizeF(300, 190));
}

TEST(CanvasArrangementPolicy, PromotesPrimary) {
    const QUuid a = id(1), image = id(2), b = id(3), c = id(4);
    const QList<QUuid> order{a, image, b, c};
    const QSet<QUuid> tileable{a, b, c};
    const struct {
        const char* name;
        QUuid primary;
        std::optional<QList<QUuid>> expected;
    } cases[] = {
        {"a later card moves to the first tileable place", c, QList<QUuid>{c, a, image, b}},
        {"the primary stays", a, order},
        {"an image card cannot be primary", image, std::nullopt},
        {"an unknown card", id(9), std::nullopt},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(nodeOrderByPromotingPrimary(order, tileable, t.primary), t.expected);
    }
    // Image cards before the first tileable card keep their index.
    EXPECT_EQ(nodeOrderByPromotingPrimary({image, a, b}, tileable, b), (QList<QUuid>{image, b, a}));
}

TEST(CanvasArrangementPolicy, Zooms) {
    const struct {
        const char* name;
        Camera camera;
        double factor;
        QPointF anchor;
        std::optional<Camera> expected;
    } cases[] = {
        {"about the view centre", {}, 2, QPointF(720, 450), Camera{QSizeF(-720, -450), 2}},
        {"held at 2.5", {}, 10, QPointF(0, 0), Camera{QSizeF(0, 0), 2.5}},
        {"held at 0.3", {}, 0.01, QPointF(0, 0), Camera{QSizeF(0, 0), 0.3}},
        {"no change at the limit", {QSizeF(5, 5), 2.5}, 1.1, QPointF(720, 450), std::nullopt},
        {"a change too small to count", {}, 1.00005, QPointF(720, 450), std::nullopt},
        {"not a number", {}, std::nan(""), QPointF(720, 450), std::nullopt},
        {"keeps the point under the anchor",
         {QSizeF(100, 50), 1},
         0.5,
         QPointF(300, 250),
         Camera{QSizeF(200, 150), 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Camera> camera = zoomed(c.camera, c.factor, c.anchor);
        ASSERT_EQ(camera.has_value(), c.expected.has_value());
        if (camera) expectCamera(*camera, *c.expected);
    }
}

TEST(CanvasArrangementPolicy, FitsAllCards) {
    const struct {
        const char* name;
        QList<QRectF> frames;
        Camera expected;
    } cases[] = {
        {"no card", {}, {}},
        {"one card fills the height between toolbar and pill",
         {QRectF(100, 100, 800, 600)},
         {QSizeF(250.7692, 62.6154), 732.0 / 780}},
        {"two far apart",
         {QRectF(0, 0, 400, 300), QRectF(3000, 0, 400, 300)},
         {QSizeF(36.2011, 377.6648), 1440.0 / 3580}},
        {"a wider spread stops at 0.3", {QRectF(0, 0, 400, 300), QRectF(6000, 0, 400, 300)}, {QSizeF(-240, 393), 0.3}},
        {"a small card stops at 2", {QRectF(0, 0, 100, 100)}, {QSizeF(620, 338), 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectCamera(fitting(c.frames, initialView), c.expected);
    }
}

// Zoom to Fit shows every card whole between the toolbar and the voice pill, the grid of
// the smallest window included.
TEST(CanvasArrangementPolicy, FittedCardsClearThePill) {
    const struct {
        const char* name;
        QSizeF view;
        int count;
    } cases[] = {
        {"four cards in the initial window", initialView, 4},
        {"eight cards in the smallest window", QSizeF(980, 640), 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TileLayout> layout =
            tileLayout(CanvasLayoutMode::autoGrid, c.count, contentRect(c.view, CanvasLayoutDensity::comfortable), 16);
        ASSERT_TRUE(layout);
        const Camera camera = fitting(layout->frames, c.view);
        for (const QRectF& frame : layout->frames) {
            const double top = camera.offset.height() + frame.top() * camera.scale;
            const double bottom = camera.offset.height() + frame.bottom() * camera.scale;
            EXPECT_GE(top, chromeTop) << "under the toolbar";
            EXPECT_LE(bottom, c.view.height() - 22 - 62) << "under the pill";
        }
    }
}

TEST(CanvasArrangementPolicy, FocusShownWithinTolerance) {
    const struct {
        const char* name;
        QRectF frame;
        Camera camera;
        bool expected;
    } cases[] = {
        {"exact", content, {}, true},
        {"two points off", QRectF(76, 79, 1350, 724), {}, true},
        {"frame too far", QRectF(76.5, 81, 1348, 726), {}, false},
        {"too small", QRectF(74, 81, 1348, 723.5), {}, false},
        {"camera moved", content, {QSizeF(1.5, 0), 1}, false},
        {"camera within a point", content, {QSizeF(1, -1), 1.009}, true},
        {"camera zoomed", content, {QSizeF(0, 0), 1.02}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isShownInFocus(c.frame, c.camera, content), c.expected);
    }
}

TEST(CanvasArrangementPolicy, SwapTarget) {
    const QRectF dragged(0, 0, 100, 100);
    const struct {
        const char* name;
        QRectF dragged;
        QList<Candidate> candidates;
        std::optional<QUuid> expected;
    } cases[] = {
        {"35 % overlap", dragged, {{id(1), QRectF(65, 0, 100, 100)}}, id(1)},
        {"33 % overlap", dragged, {{id(1), QRectF(67, 0, 100, 100)}}, std::nullopt},
        {"holding the centre beats a larger overlap",
         dragged,
         {{id(1), QRectF(0, -60, 100, 109)}, {id(2), QRectF(45, 45, 1000, 1000)}},
         id(2)},
        {"equal scores: the earlier",
         dragged,
         {{id(1), QRectF(60, 0, 100, 100)}, {id(2), QRectF(-60, 0, 100, 100)}},
         id(1)},
        {"equal scores, other order",
         dragged,
         {{id(2), QRectF(-60, 0, 100, 100)}, {id(1), QRectF(60, 0, 100, 100)}},
         id(2)},
        {"touching along an edge", dragged, {{id(1), QRectF(100, 0, 100, 100)}}, std::nullopt},
        {"a candidate without width", dragged, {{id(1), QRectF(50, 0, 0, 100)}}, std::nullopt},
        {"a dragged frame without size", QRectF(50, 50, 0, 0), {{id(1), QRectF(0, 0, 100, 100)}}, std::nullopt},
        {"a dragged frame moved by no number",
         QRectF(std::nan(""), 0, 100, 100),
         {{id(1), QRectF(0, 0, 100, 100)}},
         std::nullopt},
        {"measured against the smaller card",
         QRectF(0, 0, 1000, 1000),
         {{id(1), QRectF(900, 900, 200, 200)}, {id(2), QRectF(700, 700, 200, 200)}},
         id(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(swapTargetID(c.dragged, c.candidates, minimumSwapOverlapRatio), c.expected);
    }
}

TEST(CanvasArrangementPolicy, DropOutcome) {
    EXPECT_EQ(dropOutcome(id(3), true), DropOutcome::swap(id(3)));
    EXPECT_EQ(dropOutcome(id(3), false), DropOutcome::swap(id(3)));
    EXPECT_EQ(dropOutcome(std::nullopt, true), DropOutcome::move());
    EXPECT_EQ(dropOutcome(std::nullopt, false), DropOutcome::snapBack());
}

TEST(CanvasArrangementPolicy, ReadingOrder) {
    const struct {
        const char* name;
        QList<QRectF> frames;
        QList<int> expected;
    } cases[] = {
        {"rows top to bottom, left to right",
         {QRectF(800, 0, 10, 10), QRectF(0, 10, 10, 10), QRectF(0, 500, 10, 10), QRectF(400, 490, 10, 10)},
         {1, 0, 2, 3}},
        {"tops exactly the tolerance apart share a row", {QRectF(500, 0, 10, 10), QRectF(0, 48, 10, 10)}, {1, 0}},
        {"further apart open a new row", {QRectF(500, 0, 10, 10), QRectF(0, 48.5, 10, 10)}, {0, 1}},
        {"a row is measured from its first top",
         {QRectF(300, 0, 10, 10), QRectF(200, 40, 10, 10), QRectF(100, 80, 10, 10)},
         {1, 0, 2}},
        {"equal places keep index order", {QRectF(0, 0, 10, 10), QRectF(0, 0, 10, 10)}, {0, 1}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readingOrder(c.frames, readingOrderRowTolerance), c.expected);
    }
}

TEST(CanvasArrangementPolicy, OrderByMoving) {
    const QUuid a = id(1), b = id(2), c = id(3), d = id(4);
    const QList<QUuid> order{a, b, c, d};
    const struct {
        const char* name;
        QUuid moved;
        QUuid target;
        std::optional<QList<QUuid>> expected;
    } cases[] = {
        {"forward lands after the target", a, c, QList<QUuid>{b, c, a, d}},
        {"backward takes the target's place", d, b, QList<QUuid>{a, d, b, c}},
        {"onto its neighbour", b, c, QList<QUuid>{a, c, b, d}},
        {"onto itself", b, b, std::nullopt},
        {"an unknown card", id(9), b, std::nullopt},
        {"onto an unknown card", b, id(9), std::nullopt},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(orderByMoving(order, t.moved, t.target), t.expected);
    }
}

TEST(CanvasArrangementPolicy, ManualRefillAndResize) {
    const QList<QRectF> frames{QRectF(800, 0, 300, 200), QRectF(0, 10, 500, 400), QRectF(0, 500, 340, 240)};
    EXPECT_EQ(manualRefillFrames(frames), (QList<QRectF>{frames[1], frames[0], frames[2]}));
    EXPECT_EQ(manualRefillFrames({frames[0]}), QList<QRectF>{frames[0]});

    EXPECT_EQ(resizedSize(QSizeF(760, 480), QSizeF(-1000, -1000)), QSizeF(340, 240));
    EXPECT_EQ(resizedSize(QSizeF(760, 480), QSizeF(100, -300)), QSizeF(860, 240));
    EXPECT_EQ(resizedSize(QSizeF(760, 480), QSizeF(5000, 20)), QSizeF(5760, 500));
}

TEST(CanvasArrangementPolicy, CardAtPoint) {
    const QList<StackedCard> cards{
        {id(1), QRectF(0, 0, 100, 100), 2},
        {id(2), QRectF(50, 50, 100, 100), 3},
        {id(3), QRectF(300, 0, 100, 100), 5},
        {id(4), QRectF(300, 0, 100, 100), 5},
    };
    const struct {
        const char* name;
        QPointF point;
        std::optional<QUuid> expected;
    } cases[] = {
        {"the higher z in front", QPointF(60, 60), id(2)},
        {"only one card there", QPointF(10, 10), id(1)},
        {"the top-left corner is on the card", QPointF(0, 0), id(1)},
        {"the right edge is not", QPointF(100, 10), std::nullopt},
        {"the bottom edge is not", QPointF(10, 100), std::nullopt},
        {"equal z: the earlier", QPointF(350, 50), id(3)},
        {"no card", QPointF(-5, -5), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cardAt(cards, c.point), c.expected);
    }
}

TEST(CanvasArrangementPolicy, HintMessages) {
    EXPECT_EQ(snapBackHintMessage(CanvasLayoutMode::autoGrid),
              QStringLiteral("Equal Grid arranges cards for you — drop a card onto another to swap them."));
    EXPECT_EQ(rearrangeModeHintMessage(),
              QStringLiteral("Rearrange mode — drag any card by its body onto another to swap them. Press Esc when "
                             "you're done."));
}

}  // namespace
}  // namespace qm::canvasarrangementpolicytests
