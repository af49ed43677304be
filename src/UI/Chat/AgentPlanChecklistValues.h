#pragma once

#include <QVariantMap>

#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "UI/Chat/AgentChatBlockViewState.h"

namespace qm {

// What the checklist of one plan block shows: its entries with their marks. Pure.
namespace AgentPlanChecklistValues {

QVariantMap values(const AgentChatBlock::Plan& plan, const AgentChatBlockContext& context);

}  // namespace AgentPlanChecklistValues

}  // namespace qm
