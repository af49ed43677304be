#include "UI/Chat/AgentThinkingRowValues.h"

namespace qm::AgentThinkingRowValues {

QVariantMap values(const AgentChatBlock::Thinking& thinking, const AgentChatBlockViewState&,
                   const AgentChatBlockContext&) {
    return {{QStringLiteral("text"), thinking.text}};
}

}  // namespace qm::AgentThinkingRowValues
