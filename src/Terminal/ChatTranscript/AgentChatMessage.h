#pragma once

#include <QString>

namespace qm {

// Who speaks a message; `system` carries the notices the application writes.
enum class AgentChatRole { user, assistant, system };

// One bubble of a native chat's conversation, as far as its readers need it.
struct AgentChatMessage {
    QString id;
    AgentChatRole role = AgentChatRole::assistant;

    friend bool operator==(const AgentChatMessage&, const AgentChatMessage&) = default;
};

}  // namespace qm
