#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QTimeZone>

#include "Agents/Chat/Transcript/AgentChatUsage.h"

// What a chat card's two gauges show of the transcript's usage: how full the agent's
// context is and how much of the provider's rate-limit window is used. Pure; any thread.
// A figure that cannot be shown as a whole percentage (not finite, or beyond a 64-bit
// integer) hides its gauge rather than showing a made-up number.
namespace qm::AgentUsageGaugePolicy {

struct ContextGauge {
    // Used over size, held to 0…1.
    double fraction = 0;
    // The fraction in whole percent, halves away from zero.
    std::int64_t percentage = 0;
};

// None while either count is missing or the size is below 1: the gauge takes no room.
std::optional<ContextGauge> contextGauge(const AgentChatUsage& usage);
// 999, 1k, 1.5k, 100k, 151k: thousands with one decimal below 100k, whole above.
QString compactTokenCount(std::int64_t tokens);
// "Context 250k of 200k tokens", then " · $0.00 this chat" for a finite cost above 0;
// the real counts even when the context overflows. Empty without both counts.
QString contextHelpText(const AgentChatUsage& usage);

// The utilisation in whole percent, halves away from zero and not held to 100; none
// without one, or for one that is not finite or overflows.
std::optional<std::int64_t> rateLimitPercentage(const AgentChatUsage& usage);
// The bar's filled share: the utilisation held to 0…1.
double rateLimitFill(const AgentChatUsage& usage);
// The window's name as one line, or "limit" without one.
QString rateLimitLabel(const AgentChatUsage& usage);
// "Rate limit window · 130% used · resets 9:05", the reset time on the 24-hour clock
// in `zone`; the window's own name in place of "Rate limit" when it has one.
QString rateLimitHelpText(const AgentChatUsage& usage, std::int64_t percentage,
                          const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace qm::AgentUsageGaugePolicy
