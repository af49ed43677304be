#pragma once

#include <chrono>
#include <optional>

#include <QDateTime>
#include <QString>

namespace qm {

// A point in a chat transcript's time, UTC, in microseconds: two events within one
// millisecond still get distinct time-based ids.
using AgentChatTimestamp = std::chrono::sys_time<std::chrono::microseconds>;

// The clock's millisecond wall time as a transcript timestamp.
AgentChatTimestamp agentChatTimestamp(const QDateTime& time);
// Seconds since 1970 as an agent reports them, to the nearest microsecond; none for a
// value that is not finite or lies beyond what a timestamp holds.
std::optional<AgentChatTimestamp> agentChatTimestampFromSeconds(double seconds);
// Milliseconds since 1970, truncated toward zero, in plain decimal.
QString agentChatMilliseconds(AgentChatTimestamp time);
// Seconds since 1970 as the shortest decimal that reads back the same, a whole number
// with ".0" ("1700000000.25", "1700000000.0").
QString agentChatSeconds(AgentChatTimestamp time);

}  // namespace qm
