#pragma once

#include <QString>
#include <QVariantMap>

#include "Agents/Chat/Transcript/AgentChatBlock.h"

namespace qm {

// What a permission card shows of its request: the pending face or the receipt. Every text
// is the agent's or ours, drawn plainly, with each character that could hide or reorder
// part of what the answer approves shown by its code point. `agent` is the agent's name. Pure.
namespace AgentPermissionCardValues {

QVariantMap values(const AgentPermissionRequest& request, const QString& agent);

}  // namespace AgentPermissionCardValues

}  // namespace qm
