#pragma once

#include <QJsonObject>
#include <QList>

#include "Agents/Chat/Transcript/AgentChatEvent.h"

namespace qm {

// Rebuilds a reopened Gemini CLI conversation from its saved chat file, already read and
// parsed: the user's prompts and the model's answers, nothing else. Pure; any thread.
namespace GeminiChatHydration {

// The events of the file's messages in order, ending with a turn completed as "hydrated";
// none at all when the object holds no list of messages. Ids carry each message's
// position in the file, so a skipped message leaves a gap.
QList<AgentChatEvent> events(const QJsonObject& chatObject);

}  // namespace GeminiChatHydration

}  // namespace qm
