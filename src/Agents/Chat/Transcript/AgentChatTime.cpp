#include "Agents/Chat/Transcript/AgentChatTime.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace qm {

AgentChatTimestamp agentChatTimestamp(const QDateTime& time) {
    return AgentChatTimestamp{std::chrono::milliseconds{time.toMSecsSinceEpoch()}};
}

std::optional<AgentChatTimestamp> agentChatTimestampFromSeconds(double seconds) {
    // 2^63 microseconds: the first value a signed 64-bit count cannot hold.
    constexpr double bound = 9223372036854775808.0;
    const double micros = std::round(seconds * 1e6);
    if (!std::isfinite(micros) || micros < -bound || micros >= bound) return std::nullopt;
    return AgentChatTimestamp{std::chrono::microseconds{static_cast<std::int64_t>(micros)}};
}

QString agentChatMilliseconds(AgentChatTimestamp time) {
    return QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

QString agentChatSeconds(AgentChatTimestamp time) {
    const double seconds = static_cast<double>(time.time_since_epoch().count()) / 1e6;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(u'.')) text += QStringLiteral(".0");
    return text;
}

}  // namespace qm
