#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "Agents/Chat/Transcript/AgentChatUsage.h"
#include "UI/Cards/AgentUsageGaugePolicy.h"

namespace qm::gaugepolicytests {
namespace {

namespace Gauge = AgentUsageGaugePolicy;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

AgentChatUsage context(std::optional<std::int64_t> used, std::optional<std::int64_t> size,
                       std::optional<double> cost = std::nullopt) {
    AgentChatUsage usage;
    usage.contextUsed = used;
    usage.contextSize = size;
    usage.costUSD = cost;
    return usage;
}

AgentChatUsage limit(std::optional<double> utilization, std::optional<QString> window = std::nullopt) {
    AgentChatUsage usage;
    usage.rateLimitUtilization = utilization;
    usage.rateLimitWindow = std::move(window);
    return usage;
}

TEST(AgentUsageGaugePolicyTest, TheContextRingShowsOnlyWithBothCountsAndASizeOfAtLeastOne) {
    const struct {
        const char* name;
        AgentChatUsage usage;
        std::optional<double> fraction;
        std::int64_t percentage;
    } cases[] = {
        {"no counts", context(std::nullopt, std::nullopt), std::nullopt, 0},
        {"no size", context(100, std::nullopt), std::nullopt, 0},
        {"no used", context(std::nullopt, 200000), std::nullopt, 0},
        {"size 0", context(10, 0), std::nullopt, 0},
        {"negative size", context(10, -4), std::nullopt, 0},
        {"size 1", context(0, 1), 0.0, 0},
        {"an eighth: halves go up", context(1, 8), 0.125, 13},
        {"three eighths", context(3, 8), 0.375, 38},
        {"overflowing context is full", context(250000, 200000), 1.0, 100},
        {"negative use is empty", context(-5, 10), 0.0, 0},
        {"largest counts", context(std::numeric_limits<std::int64_t>::max(), 1), 1.0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Gauge::ContextGauge> gauge = Gauge::contextGauge(c.usage);
        ASSERT_EQ(gauge.has_value(), c.fraction.has_value());
        if (!gauge) continue;
        EXPECT_DOUBLE_EQ(gauge->fraction, *c.fraction);
        EXPECT_EQ(gauge->percentage, c.percentage);
    }
}

TEST(AgentUsageGaugePolicyTest, TokenCountsReadInThousandsWithOneDecimalBelowAHundredThousand) {
    const struct {
        std::int64_t tokens;
        const char* text;
    } cases[] = {
        {0, "0"},         {-5, "-5"},       {999, "999"},
        {1000, "1k"},     {1049, "1k"},     {1500, "1.5k"},
        {12345, "12.3k"}, {99999, "100k"},  {100000, "100k"},
        {150500, "151k"}, {200000, "200k"}, {std::numeric_limits<std::int64_t>::max(), "9223372036854776k"},
    };
    for (const auto& c : cases) EXPECT_EQ(Gauge::compactTokenCount(c.tokens), QString::fromUtf8(c.text)) << c.tokens;
}

TEST(AgentUsageGaugePolicyTest, TheContextTooltipGivesTheRealCountsAndACostAboveZero) {
    const struct {
        const char* name;
        std::optional<double> cost;
        const char* text;
    } cases[] = {
        {"a tiny cost still shows", 0.004, "Context 250k of 200k tokens · $0.00 this chat"},
        {"two decimals", 12.5, "Context 250k of 200k tokens · $12.50 this chat"},
        {"no cost", std::nullopt, "Context 250k of 200k tokens"},
        {"zero", 0.0, "Context 250k of 200k tokens"},
        {"negative", -1.0, "Context 250k of 200k tokens"},
        {"not a number", kNaN, "Context 250k of 200k tokens"},
        {"infinite", kInfinity, "Context 250k of 200k tokens"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Gauge::contextHelpText(context(250000, 200000, c.cost)), QString::fromUtf8(c.text)) << c.name;
    }
    EXPECT_EQ(Gauge::contextHelpText(context(std::nullopt, 200000, 1.0)), "");
}

TEST(AgentUsageGaugePolicyTest, TheRateLimitPercentageIsNotHeldTo100AndHidesWhenItCannotBeAWholeNumber) {
    const struct {
        const char* name;
        std::optional<double> utilization;
        std::optional<std::int64_t> percentage;
        double fill;
    } cases[] = {
        {"none", std::nullopt, std::nullopt, 0},
        {"over the window", 1.3, 130, 1},
        {"a quarter", 0.25, 25, 0.25},
        {"halves away from zero", 0.125, 13, 0.125},
        {"negative halves away from zero", -0.125, -13, 0},
        {"not a number", kNaN, std::nullopt, 0},
        {"infinite", kInfinity, std::nullopt, 1},
        {"beyond 64 bits", 1e17, std::nullopt, 1},
        {"within 64 bits", 9e16, std::int64_t(9'000'000'000'000'000'000), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Gauge::rateLimitPercentage(limit(c.utilization)), c.percentage);
        EXPECT_DOUBLE_EQ(Gauge::rateLimitFill(limit(c.utilization)), c.fill);
    }
}

TEST(AgentUsageGaugePolicyTest, TheRateLimitTooltipNamesTheWindowAndItsResetOnThe24HourClock) {
    AgentChatUsage usage = limit(1.3);
    const QDateTime morning(QDate::currentDate(), QTime(9, 5), QTimeZone::systemTimeZone());
    usage.rateLimitResetsAt = agentChatTimestamp(morning);
    EXPECT_EQ(Gauge::rateLimitHelpText(usage, 130), "Rate limit window · 130% used · resets 9:05");
    EXPECT_EQ(Gauge::rateLimitLabel(usage), "limit");

    // The reset reads in the zone asked for.
    usage.rateLimitResetsAt = agentChatTimestamp(QDateTime(QDate(2026, 3, 1), QTime(21, 7), QTimeZone::utc()));
    EXPECT_EQ(Gauge::rateLimitHelpText(usage, 130, QTimeZone::utc()), "Rate limit window · 130% used · resets 21:07");
    EXPECT_EQ(Gauge::rateLimitHelpText(usage, 130, QTimeZone(2 * 3600)),
              "Rate limit window · 130% used · resets 23:07");

    // A window from the provider is one line.
    usage = limit(0.4, QStringLiteral("five\nhour\u202E"));
    EXPECT_EQ(Gauge::rateLimitHelpText(usage, 40), "five hour  window · 40% used");
    EXPECT_EQ(Gauge::rateLimitLabel(usage), "five hour ");
}

}  // namespace
}  // namespace qm::gaugepolicytests
