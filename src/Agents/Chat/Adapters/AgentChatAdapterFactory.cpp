#include "Agents/Chat/Adapters/AgentChatAdapterFactory.h"

#include "Agents/Chat/Adapters/ACPChatAdapter.h"
#include "Agents/Chat/Adapters/ClaudeChatAdapter.h"
#include "Agents/Chat/Adapters/CodexChatAdapter.h"
#include "Agents/Chat/Adapters/CursorChatAdapter.h"

namespace qm {

std::shared_ptr<AgentChatAdapter> AgentChatAdapterFactory::make(const AgentChatLaunchContext& context, Clock& clock,
                                                                std::shared_ptr<ImageCodec> images) {
    switch (context.agent) {
    case AgentKind::shell: return nullptr;
    case AgentKind::claude: return std::make_shared<ClaudeChatAdapter>(context, clock, std::move(images));
    case AgentKind::codex: return std::make_shared<CodexChatAdapter>(context, clock);
    case AgentKind::gemini:
    case AgentKind::opencode:
    case AgentKind::grok: return std::make_shared<ACPChatAdapter>(context, clock);
    case AgentKind::cursor: return std::make_shared<CursorChatAdapter>(context, clock);
    }
    return nullptr;
}

}  // namespace qm
