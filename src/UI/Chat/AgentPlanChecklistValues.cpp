#include "UI/Chat/AgentPlanChecklistValues.h"

#include <QVariantList>

namespace qm::AgentPlanChecklistValues {

QVariantMap values(const AgentChatBlock::Plan& plan, const AgentChatBlockContext&) {
    QVariantList entries;
    for (const AgentPlanEntry& entry : plan.entries) entries.append(entry.text);
    return {{QStringLiteral("entries"), entries}};
}

}  // namespace qm::AgentPlanChecklistValues
