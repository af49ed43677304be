#include "UI/Chat/AgentChatSearchHighlight.h"

namespace qm {

QList<AgentChatTextMatch> AgentChatSearchHighlight::occurrences(QStringView text, const QString& query) {
    const AgentChatTextMatcher matcher(query);
    if (matcher.isEmpty()) return {};
    return matcher.matches(text);
}

}  // namespace qm
