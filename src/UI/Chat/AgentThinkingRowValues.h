#pragma once

#include <QVariantMap>

#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "UI/Chat/AgentChatBlockViewState.h"

namespace qm {

// What the row of one thinking block shows: its header with the time it took (a live
// clock while it runs), whether it is open, and its text's window. Pure.
namespace AgentThinkingRowValues {

QVariantMap values(const AgentChatBlock::Thinking& thinking, const AgentChatBlockViewState& state,
                   const AgentChatBlockContext& context);

}  // namespace AgentThinkingRowValues

}  // namespace qm
