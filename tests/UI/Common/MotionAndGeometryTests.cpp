#include <gtest/gtest.h>

#include <cmath>

#include "Canvas/Store/CanvasLayoutDensity.h"
#include "Canvas/Store/CanvasLayoutMode.h"
#include "UI/Common/Motion.h"
#include "UI/Window/LayoutPresetThumbnailGeometry.h"

namespace qm {
namespace {

TEST(MotionTest, SpringCurveOvershootsLikeTheSpringAndLastsUntilItSettles) {
    for (const auto& [response, damping] : {std::pair{0.4, 0.85}, {0.25, 0.7}, {0.3, 0.5}, {0.55, 1.0}, {0.5, 1.4}}) {
        SCOPED_TRACE(damping);
        const Motion::Spring spring = Motion::spring(response, damping);
        const double seconds = spring.duration.count() / 1000.0;
        ASSERT_GT(seconds, 0);
        EXPECT_NEAR(Motion::springValue(response, damping, seconds), 1, 1.1e-3);
        EXPECT_GT(std::abs(Motion::springValue(response, damping, seconds * 0.9) - 1), 0.0) << "settles no earlier";
        EXPECT_DOUBLE_EQ(spring.easing.valueForProgress(0), 0);
        EXPECT_NEAR(spring.easing.valueForProgress(1), 1, 1e-9);
        double peak = 0;
        double springPeak = 0;
        for (int i = 0; i <= 1000; ++i) {
            peak = std::max(peak, spring.easing.valueForProgress(i / 1000.0));
            springPeak = std::max(springPeak, Motion::springValue(response, damping, seconds * i / 1000.0));
        }
        EXPECT_NEAR(peak - 1, std::max(springPeak - 1, 0.0), 0.003);
    }
    EXPECT_EQ(Motion::peakOvershoot(1.0), 0);
    EXPECT_NEAR(Motion::peakOvershoot(0.7), 0.046, 0.001);
}

TEST(LayoutPresetThumbnailGeometryTest, SmallThumbnailsGiveNoNegativeFrames) {
    for (const CanvasLayoutMode mode : allCanvasLayoutModes()) {
        for (const QRectF& frame : LayoutPresetThumbnailGeometry::frames(mode, QSizeF(10, 10), 4)) {
            EXPECT_GE(frame.width(), 0);
            EXPECT_GE(frame.height(), 0);
        }
    }
}

TEST(LayoutModePresentationTest, NamesSymbolsAndDetailsInOrder) {
    const QList<CanvasLayoutMode> modes = allCanvasLayoutModes();
    ASSERT_EQ(modes.size(), 6);
    const QStringList names = {"Equal Grid", "Focus + Stack", "Two Columns", "Side by Side", "Rows", "Manual"};
    const QStringList symbols = {"square.grid.2x2",     "rectangle.leadinghalf.inset.filled",
                                 "rectangle.split.2x1", "rectangle.split.3x1",
                                 "rectangle.grid.1x2",  "rectangle.3.group"};
    for (qsizetype i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(displayName(modes[i]), names[i]);
        EXPECT_EQ(symbolName(modes[i]), symbols[i]);
        EXPECT_FALSE(detail(modes[i]).endsWith('.'));
    }
    EXPECT_EQ(rawValue(CanvasLayoutMode::stacked), QStringLiteral("stacked"));
    EXPECT_EQ(detail(CanvasLayoutMode::manual), QStringLiteral("You place and size every card yourself"));
    const QList<CanvasLayoutDensity> densities = allCanvasLayoutDensities();
    ASSERT_EQ(densities.size(), 3);
    EXPECT_EQ(displayName(densities.first()), QStringLiteral("Compact"));
    EXPECT_EQ(displayName(densities.last()), QStringLiteral("Spacious"));
}

}  // namespace
}  // namespace qm
