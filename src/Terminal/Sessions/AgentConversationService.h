#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include "Terminal/Catalog/CodexRolloutState.h"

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

    SessionFileLookup sessionFileConversation;
    // Empty: an exact resume starts as asked.
    SavedStateQuery savedState;

    // The session files read on a worker thread; no saved-state query.
    static AgentConversationService onDisk();
};

}  // namespace qm
