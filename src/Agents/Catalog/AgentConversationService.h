#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include "Agents/Catalog/CodexRolloutState.h"

namespace qm {

enum class AgentKind;

// What an agent's own records say about its conversations. A session asks only
// the queries its agent's profile names (AgentProfile::conversation); an empty
// query is one nobody can answer. Asked on the main thread.
struct AgentConversationService {
    // Where a saved conversation lies.
    using SavedState = CodexRolloutState;

    // The conversation whose session file names one of `processIDs` (the child
    // first, then its descendants) running in `directory`; none when no file does.
    // Parameters are taken by value: a coroutine may outlive its caller's temporaries.
    using SessionFileLookup = std::function<QCoro::Task<std::optional<QString>>(
        AgentKind agent, QList<qint64> processIDs, QString directory, QString home)>;
    // Where the saved conversation `conversationID` lies, before an exact resume.
    using SavedStateQuery =
        std::function<SavedState(AgentKind agent, const QString& conversationID, const QString& home)>;

    // Whether the agent saved a conversation for `directory` that its latest choice
    // would open. Blocking but short: it stops at the first one found.
    using SavedConversationQuery = std::function<bool(AgentKind agent, const QString& directory, const QString& home)>;
    // Whether the agent wrote the conversation `conversationID` for `directory`: a card's
    // identifier names nothing to resume until its agent saved a turn under it.
    using WrittenConversationQuery = std::function<bool(AgentKind agent, const QString& conversationID,
                                                        const QString& directory, const QString& home)>;

    SessionFileLookup sessionFileConversation;
    // Empty: an exact resume starts as asked.
    SavedStateQuery savedState;
    // Empty: a latest resume starts as asked.
    SavedConversationQuery holdsConversation;
    // Empty: an exact resume of an identifier is passed on as asked.
    WrittenConversationQuery wroteConversation;

    // The session files read on a worker thread and the saved conversations read where
    // they lie; no saved-state query.
    static AgentConversationService onDisk();
};

}  // namespace qm
