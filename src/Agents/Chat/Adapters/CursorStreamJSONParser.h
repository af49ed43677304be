#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm {

// Maps the Cursor agent's stream-json output lines to chat events while a turn runs, and
// rebuilds a saved Cursor transcript as events. Each live line is read on its own: the
// parser remembers no tool call and no open turn. A plain value owned by one adapter;
// never fails, a line it cannot use gives no events.
struct CursorStreamJSONParser {
    // The assistant message of the running turn, set by the adapter before each run;
    // "cursor-turn" while absent.
    std::optional<QString> turnMessageID;

    QList<AgentChatEvent> events(const QString& line, AgentChatTimestamp now) const;

    // The events of a saved transcript's lines in file order, ending with a turn completed
    // as "hydrated" (also for no lines). Replayed tool calls start at `now`.
    static QList<AgentChatEvent> hydrationEvents(const QStringList& transcriptLines, AgentChatTimestamp now);

    friend bool operator==(const CursorStreamJSONParser&, const CursorStreamJSONParser&) = default;
};

}  // namespace qm
