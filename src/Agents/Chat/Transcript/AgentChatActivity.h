#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace qm {

// What the agent is doing at this moment. Only `retrying` and `diagnostic` carry a payload.
struct AgentChatActivity {
    enum class Kind { retrying, diagnostic, waiting, thinking, responding, tool, compacting, reconnecting };

    Kind kind = Kind::waiting;
    // retrying: attempt number, allowed attempts, wait in seconds, HTTP status when known.
    std::int64_t attempt = 0;
    std::int64_t maximum = 0;
    std::int64_t delaySeconds = 0;
    std::optional<std::int64_t> statusCode;
    // diagnostic: the agent's line.
    QString text;

    static AgentChatActivity retrying(std::int64_t attempt, std::int64_t maximum, std::int64_t delaySeconds,
                                      std::optional<std::int64_t> statusCode) {
        return {Kind::retrying, attempt, maximum, delaySeconds, statusCode, {}};
    }
    static AgentChatActivity diagnostic(QString text) { return {Kind::diagnostic, 0, 0, 0, {}, std::move(text)}; }
    static AgentChatActivity of(Kind kind) { return {kind, 0, 0, 0, {}, {}}; }

    // The activity line: the retry sentence or the diagnostic; none for the other kinds.
    std::optional<QString> detail() const;
    // The stage's name, as the chat log gives it.
    static const char* stageName(Kind kind);

    friend bool operator==(const AgentChatActivity&, const AgentChatActivity&) = default;
};

}  // namespace qm
