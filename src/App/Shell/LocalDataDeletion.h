#pragma once

#include <functional>

#include <QCoro/QCoroTask>
#include <QObject>

namespace qm {

class AppState;
class LocalRecords;

// Deletes the user's conversations and what was learned from them: memory, usage
// history, the action ledger and the captions on screen, once the voice session's
// tools have stopped. Main thread only.
class LocalDataDeletion final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        LocalRecords* records = nullptr;
        AppState* state = nullptr;
        // Holds off new tool calls until `endPrivacyPurge`.
        std::function<void()> beginPrivacyPurge;
        // Cancels the running tool calls and waits until they are gone.
        std::function<QCoro::Task<void>()> drainToolTasks;
        std::function<void()> endPrivacyPurge;
        // Forgets what was allowed for the current conversation only.
        std::function<void()> clearEphemeralAuthorizations;
    };

    explicit LocalDataDeletion(Collaborators collaborators, QObject* parent = nullptr);

    // True only when memory, usage history and the action ledger were all cleared.
    QCoro::Task<bool> deleteAllLocalConversationAndLearnedData();

private:
    Collaborators m_collaborators;
};

}  // namespace qm
