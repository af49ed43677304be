#include "UI/Cards/AgentUsageGaugePolicy.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include <QDateTime>

#include "Foundation/Text/DisplayText.h"

namespace qm::AgentUsageGaugePolicy {
namespace {

// 2^63: the first value a signed 64-bit integer cannot hold.
constexpr double kGaugeIntegerBound = 9223372036854775808.0;

std::optional<std::int64_t> wholePercent(double fraction) {
    // std::round rounds halves away from zero.
    const double rounded = std::round(fraction * 100);
    if (!std::isfinite(rounded) || rounded < -kGaugeIntegerBound || rounded >= kGaugeIntegerBound) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

// Fixed decimals with a full stop whatever the locale (printf follows LC_NUMERIC).
QString fixed(double value, int decimals) {
    // A finite double has at most 309 digits before the point.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return {};
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

}  // namespace

std::optional<ContextGauge> contextGauge(const AgentChatUsage& usage) {
    if (!usage.contextUsed || !usage.contextSize || *usage.contextSize < 1) return std::nullopt;
    const double fraction =
        std::clamp(static_cast<double>(*usage.contextUsed) / static_cast<double>(*usage.contextSize), 0.0, 1.0);
    return ContextGauge{fraction, wholePercent(fraction).value_or(0)};
}

QString compactTokenCount(std::int64_t tokens) {
    if (tokens < 1000) return QString::number(tokens);
    const double thousands = static_cast<double>(tokens) / 1000;
    if (thousands >= 100) return fixed(std::round(thousands), 0) + QStringLiteral("k");
    QString text = fixed(thousands, 1) + QStringLiteral("k");
    return text.replace(QStringLiteral(".0k"), QStringLiteral("k"));
}

QString contextHelpText(const AgentChatUsage& usage) {
    if (!usage.contextUsed || !usage.contextSize) return {};
    QString text = QStringLiteral("Context ") + compactTokenCount(*usage.contextUsed) + QStringLiteral(" of ") +
                   compactTokenCount(*usage.contextSize) + QStringLiteral(" tokens");
    if (usage.costUSD && std::isfinite(*usage.costUSD) && *usage.costUSD > 0)
        text += QStringLiteral(" · $") + fixed(*usage.costUSD, 2) + QStringLiteral(" this chat");
    return text;
}

std::optional<std::int64_t> rateLimitPercentage(const AgentChatUsage& usage) {
    if (!usage.rateLimitUtilization) return std::nullopt;
    return wholePercent(*usage.rateLimitUtilization);
}

double rateLimitFill(const AgentChatUsage& usage) {
    const double utilization = usage.rateLimitUtilization.value_or(0);
    if (std::isnan(utilization)) return 0;
    return std::clamp(utilization, 0.0, 1.0);
}

QString rateLimitLabel(const AgentChatUsage& usage) {
    return usage.rateLimitWindow ? DisplayText::singleLine(*usage.rateLimitWindow) : QStringLiteral("limit");
}

QString rateLimitHelpText(const AgentChatUsage& usage, std::int64_t percentage, const QTimeZone& zone) {
    QString text =
        usage.rateLimitWindow ? DisplayText::singleLine(*usage.rateLimitWindow) : QStringLiteral("Rate limit");
    text += QStringLiteral(" window · ") + QString::number(percentage) + QStringLiteral("% used");
    if (usage.rateLimitResetsAt) {
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(usage.rateLimitResetsAt->time_since_epoch());
        const QDateTime resets = QDateTime::fromMSecsSinceEpoch(milliseconds.count(), zone);
        text += QStringLiteral(" · resets ") + resets.toString(QStringLiteral("H:mm"));
    }
    return text;
}

}  // namespace qm::AgentUsageGaugePolicy
