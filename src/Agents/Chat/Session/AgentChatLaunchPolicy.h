#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "Agents/Chat/Adapters/AgentChatConversationIntent.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"

namespace qm {

class AgentConversationCatalog;

// How a chat card's launch settings become a start of its agent, and the texts a start,
// a restart and a live change are told with.
namespace AgentChatLaunchPolicy {

// Which conversation a start opens. Reads the agent's files through the catalog.
AgentChatConversationIntent conversationIntent(const TerminalAgentLaunchConfiguration& configuration,
                                               const std::optional<QString>& knownConversationID, AgentKind agent,
                                               const QString& directory, const AgentConversationCatalog* catalog);
// The intent as a log line names it: "new", "new(<id>)", "resume(<id>)" or "latest".
QString intentText(const AgentChatConversationIntent& intent);
// The conversation a resuming intent reopens; none for any other.
std::optional<QString> resumedID(const AgentChatConversationIntent& intent);
// A value that reaches the agent's command line must not read as a flag of its own:
// the launch configuration's refusal, or none.
std::optional<QString> optionLikeRefusal(const TerminalAgentLaunchConfiguration& configuration,
                                         const AgentChatConversationIntent& intent);
// What a restart to `next` changes of `previous`, as the notice lists it. A model is
// named as the catalog's kept list names it (the built-in list without a catalog or list).
QStringList launchChanges(AgentKind agent, const TerminalAgentLaunchConfiguration& previous,
                          const TerminalAgentLaunchConfiguration& next, const AgentConversationCatalog* catalog);
// The notice of a live change: one note per setting that changed, in this order.
QStringList liveChangeNotes(AgentKind agent, const TerminalAgentLaunchConfiguration& previous,
                            const TerminalAgentLaunchConfiguration& next, const AgentConversationCatalog* catalog);
// The short reason a failed resume is shown with.
QString friendlyResumeFailure(const QString& reason);

}  // namespace AgentChatLaunchPolicy

}  // namespace qm
