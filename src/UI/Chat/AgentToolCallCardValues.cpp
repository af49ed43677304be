#include "UI/Chat/AgentToolCallCardValues.h"

namespace qm::AgentToolCallCardValues {

DiffCounts diffCounts(QStringView) { return {}; }

bool canExpand(const AgentToolCall& call) {
    return !call.detail.value_or(QString()).isEmpty() || !call.output.value_or(QString()).isEmpty() ||
           !call.diff.value_or(QString()).isEmpty() || !call.locations.isEmpty();
}

QVariantMap values(const AgentToolCall& call, const AgentChatBlockViewState&, const AgentChatBlockContext&) {
    return {{QStringLiteral("title"), call.title}, {QStringLiteral("status"), rawValue(call.status)}};
}

}  // namespace qm::AgentToolCallCardValues
