#pragma once

#include <QList>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"

namespace qm {

// Rebuilds a Codex conversation from the lines of its rollout file, as a chat transcript
// would show it: the completed turn items (messages, commands, edits, tool and web calls)
// when the lines hold any, else the plain model messages; never both. Each line is read on
// its own, so text that begins inside a record only loses that record. Emits no turn
// events. Pure; any thread.
namespace CodexRolloutHydration {

// Command output is cut to this many characters.
constexpr qsizetype commandOutputLimit = 8000;

// `now` stands in for a record whose time is missing or has no zone.
QList<AgentChatEvent> events(const QStringList& rolloutLines, AgentChatTimestamp now);

}  // namespace CodexRolloutHydration

}  // namespace qm
