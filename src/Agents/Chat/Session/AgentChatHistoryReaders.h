#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QString>

#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatTime.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Kinds/AgentKind.h"

namespace qm::AgentChatHistoryReaders {

// The saved conversation's replay: Claude Code's and Cursor's transcripts and Gemini CLI's
// chat files; every other agent replays itself or nothing. Empty without a home folder,
// for an identifier that could name a path of its own, or when nothing can be read.
// Blocking file reads: call off the main thread.
QList<AgentChatEvent> read(AgentKind agent, const QString& home, const QString& directory,
                           const QString& conversationID, AgentChatTimestamp now);

// That replay reduced into a transcript of its own, every message stamped `now`; none
// when it holds nothing. Takes as long as the history is long: call off the main thread.
std::optional<AgentChatTranscript> replay(AgentKind agent, const QString& home, const QString& directory,
                                          const QString& conversationID, AgentChatTimestamp now);

// `history` ahead of the card's `current` transcript: the history's messages, then the
// card's own. What the card knows live stands (its status, its turn, every figure and
// name it was told); the history fills in what the card was not told. Costs what
// `current` holds, whatever the history holds, so the main thread can take it.
AgentChatTranscript merged(AgentChatTranscript history, const AgentChatTranscript& current);

// The user's answers to permission requests, by conversation and then by the tool call
// each answered: the agents' own files keep the call but not the answer.
using KeptAnswers = QHash<QString, QHash<QString, AgentPermissionRequest>>;

// Adds the answered requests of `transcript` that name their tool call to `kept`, under its
// conversation; a transcript of no conversation adds none.
void keepAnswers(KeptAnswers& kept, const AgentChatTranscript& transcript);

// The answers kept for `conversation`, in the order they were asked; none for no conversation.
QList<AgentPermissionRequest> keptFor(const KeptAnswers& kept, const std::optional<QString>& conversation);

// Adds answers saved with a card (its continuity's) under `conversation`; those that answer
// nothing or name no tool call are dropped.
void keepSaved(KeptAnswers& kept, const std::optional<QString>& conversation, QList<AgentPermissionRequest> answers);

// Puts each answer kept for `transcript`'s conversation back after the tool call it
// answered, where the transcript holds that call and not the answer. True when it put one back.
bool restoreAnswers(AgentChatTranscript& transcript, const KeptAnswers& kept);

}  // namespace qm::AgentChatHistoryReaders
