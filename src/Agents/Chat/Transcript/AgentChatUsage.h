#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm {

// Usage figures; an absent field was not reported.
struct AgentChatUsage {
    std::optional<std::int64_t> contextUsed;
    std::optional<std::int64_t> contextSize;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<double> costUSD;
    std::optional<double> rateLimitUtilization;
    std::optional<QString> rateLimitWindow;
    std::optional<AgentChatTimestamp> rateLimitResetsAt;

    friend bool operator==(const AgentChatUsage&, const AgentChatUsage&) = default;
};

}  // namespace qm
