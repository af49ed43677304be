#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include "Agents/Chat/Transcript/AgentChatTextMatcher.h"

namespace qm {

// Where a chat view marks the query in one of its texts: the transcript search's own
// matcher, so what is highlighted is what the search counts. Pure; any thread.
namespace AgentChatSearchHighlight {

// The occurrences of the trimmed query, left to right, never overlapping; none for a
// blank query.
QList<AgentChatTextMatch> occurrences(QStringView text, const QString& query);

}  // namespace AgentChatSearchHighlight

}  // namespace qm
