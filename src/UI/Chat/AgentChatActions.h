#pragma once

#include <functional>
#include <utility>

namespace qm {

struct AgentPermissionOption;
struct AgentPermissionRequest;

// The two ways the chat views reach outside themselves; the card fills both. The views
// call them only as the direct reaction to a press. Main thread only.
class AgentChatActions {
public:
    using Respond = std::function<void(const AgentPermissionRequest&, const AgentPermissionOption&)>;
    using NewChat = std::function<void()>;

    AgentChatActions(Respond respond, NewChat newChat) : respond(std::move(respond)), newChat(std::move(newChat)) {}

    const Respond respond;
    const NewChat newChat;
};

}  // namespace qm
