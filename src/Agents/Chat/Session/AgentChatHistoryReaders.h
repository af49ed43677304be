#pragma once

#include <QList>
#include <QString>

#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "Agents/Kinds/AgentKind.h"

namespace qm::AgentChatHistoryReaders {

// The saved conversation's replay: Claude Code's and Cursor's transcripts and Gemini CLI's
// chat files; every other agent replays itself or nothing. Empty without a home folder,
// for an identifier that could name a path of its own, or when nothing can be read.
// Blocking file reads: call off the main thread.
QList<AgentChatEvent> read(AgentKind agent, const QString& home, const QString& directory,
                           const QString& conversationID, AgentChatTimestamp now);

}  // namespace qm::AgentChatHistoryReaders
