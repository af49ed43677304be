#include "Core/Update/UpdateDownloadProgressPolicy.h"

#include <limits>

#include <gtest/gtest.h>

namespace qm::updatedownloadprogresspolicytests {
namespace {

TEST(UpdateDownloadProgressPolicyTest, PublishesFirstFractionsStepsOfTheMinimumAndTheEnd) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> previous;
        double candidate;
        double step;
        bool published;
    } cases[] = {
        {std::nullopt, 0.0, 0.005, true},   {std::nullopt, 1.0, 0.005, true},  {0.5, 0.503, 0.005, false},
        {0.5, 0.51, 0.005, true},           {0.999, 1.0, 0.005, true},         {0.5, 0.5, 0.0, false},
        {0.5, 0.4, 0.005, false},           {1.0, 1.0, 0.005, false},          {std::nullopt, 1.2, 0.005, false},
        {std::nullopt, -0.1, 0.005, false}, {std::nullopt, nan, 0.005, false}, {std::nullopt, infinity, 0.005, false},
        {0.2, 0.5, -0.005, false},          {std::nullopt, 0.5, nan, false},   {nan, 0.5, 0.005, false},
    };
    for (const auto& [previous, candidate, step, published] : cases)
        EXPECT_EQ(UpdateDownloadProgressPolicy::shouldPublish(previous, candidate, step), published)
            << previous.value_or(-9) << " -> " << candidate << " step " << step;
}

}  // namespace
}  // namespace qm::updatedownloadprogresspolicytests
