#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "Agents/Chat/Transcript/AgentChatMessage.h"

namespace qm {

// Which part of a message a search match lies in.
enum class AgentChatSearchField {
    text,
    thinking,
    toolTitle,
    toolDetail,
    toolOutput,
    toolDiff,
    toolLocation,
    permission,
    plan,
    attachment,
    subagent
};

// The case name ("toolLocation").
QString rawValue(AgentChatSearchField field);
// Exact case names only.
std::optional<AgentChatSearchField> agentChatSearchFieldFromRawValue(const QString& text);

// One occurrence of a query. Offset and length count user-perceived characters of the one
// text that was searched for it (for attachments and sub-agents a joined text).
struct AgentChatSearchMatch {
    // Message id, block id or "message", field, source index and offset, joined by "|".
    QString id;
    QString messageID;
    qsizetype messageIndex = 0;
    // Absent for attachment matches.
    std::optional<QString> blockID;
    std::optional<qsizetype> blockIndex;
    AgentChatSearchField field = AgentChatSearchField::text;
    qsizetype characterOffset = 0;
    qsizetype characterLength = 0;

    friend bool operator==(const AgentChatSearchMatch&, const AgentChatSearchMatch&) = default;
};

struct AgentChatSearchResults {
    // Trimmed, as searched.
    QString query;
    // The stored matches, in search order.
    QList<AgentChatSearchMatch> matches;
    // Every occurrence found, stored or not.
    qsizetype totalCount = 0;

    static AgentChatSearchResults empty() { return {}; }

    friend bool operator==(const AgentChatSearchResults&, const AgentChatSearchResults&) = default;
};

// Finds every occurrence of a query in a chat's messages: texts, thinking, tool calls,
// permission requests, plans, attachments and sub-agents, compared by AgentChatTextMatcher.
// Pure; any thread (the view runs it in a background task on a copy of the messages).
namespace AgentChatSearchPolicy {

// The store limit the chat view's search bar passes.
inline constexpr qsizetype viewStoredMatchLimit = 20'000;

// Stores at most `maximumStoredMatches` matches (at least 1) and counts them all. A query
// of white space alone gives the empty results.
AgentChatSearchResults search(const QList<AgentChatMessage>& messages, const QString& query,
                              qsizetype maximumStoredMatches);

}  // namespace AgentChatSearchPolicy

}  // namespace qm
