#pragma once

#include <QtGlobal>

namespace qm {

// How far one agent's traffic may go before its card gives up on it. Both sit far above
// what agents send (a single record of a few MB at most: an image, a large diff), so only
// an agent gone wrong reaches them; tests narrow them. A plain value.
struct AgentChatProcessLimits {
    // The longest line, in bytes without its line feed, on the agent's output or error.
    qsizetype maximumLineBytes = qsizetype(128) << 20;
    // The most input, in bytes, the agent may leave unread while more is sent to it.
    qsizetype maximumUnreadInputBytes = qsizetype(64) << 20;

    bool operator==(const AgentChatProcessLimits&) const = default;
};

}  // namespace qm
