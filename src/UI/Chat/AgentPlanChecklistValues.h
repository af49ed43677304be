#pragma once

#include <QVariantMap>

#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "UI/Chat/AgentChatBlockViewState.h"

namespace qm {

// What the checklist of one plan block shows: its title and its entries, each with its
// mark and the theme colours of its mark and text (names of the theme's properties). Pure.
namespace AgentPlanChecklistValues {

QVariantMap values(const AgentChatBlock::Plan& plan, const AgentChatBlockContext& context);

}  // namespace AgentPlanChecklistValues

}  // namespace qm
