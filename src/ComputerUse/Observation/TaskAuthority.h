#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Observation/ObservationHost.h"

namespace qm {
struct ComputerUseCallIdentity;
}

namespace qm::ComputerControl {

class ObservationStore;
class TargetResolver;

// The one multi-step computer-use task: which turn may use its token, when an
// observation or an app opening may continue it, the binding keys it writes into a
// call, and its retirement and transfer to the next turn. An application joins a task
// only when it is one of the task's own or the user's words name it as whole words.
// Main thread; nothing here waits.
class TaskAuthority {
public:
    TaskAuthority(ObservationEnvironment& environment, ObservationStore& store, const TargetResolver& resolver);

    // Final authority, a conversation, a generation and an epoch; none otherwise.
    static std::optional<TaskScope> taskScope(const ComputerUseCallIdentity& context);
    // The final trusted plan a new task may own its workflow under.
    static bool mayOwnWorkflow(const ComputerUseCallIdentity& context);
    // Final authority, no untrusted content, conversation and call ids present.
    static bool isTrustedFinalCall(const ComputerUseCallIdentity& context);

    std::optional<TaskAuthorization> validTask(const QString& token, const TaskScope& scope) const;
    bool continuationAllows(const Target& target, const ComputerUseCallIdentity& context,
                            const TaskAuthorization& authorization) const;
    std::optional<TaskAuthorization> continuationAuthorization(const QString& requestedToken, const TaskScope& scope,
                                                               const Target& target,
                                                               const ComputerUseCallIdentity& context) const;
    std::optional<QJsonObject> continuationBinding(const QString& taskToken, const std::optional<QString>& appName,
                                                   const ComputerUseCallIdentity& context);
    std::optional<QJsonObject> appContinuationBinding(const QString& taskToken, const std::optional<QString>& appName,
                                                      const ComputerUseCallIdentity& context) const;
    // A new task of this call, not yet stored.
    TaskAuthorization newTask(const TaskScope& scope, const Target& target,
                              const ComputerUseCallIdentity& context) const;

    std::optional<QString> activeTaskToken(const ComputerUseCallIdentity& context) const;
    bool hasActiveTask(const QString& conversationID, qint64 sessionGeneration, quint64 userIntentEpoch) const;
    std::optional<QString> activeTaskOriginalGoal(const QString& conversationID, qint64 sessionGeneration,
                                                  quint64 userIntentEpoch) const;
    void retireActiveTask(const QString& conversationID, qint64 sessionGeneration, quint64 userIntentEpoch);
    bool transferActiveTask(const QString& conversationID, qint64 sessionGeneration, quint64 fromEpoch, quint64 toEpoch,
                            const QString& userIntent);
    std::optional<TaskOwnership> activeTaskOwnership(const QString& conversationID, qint64 sessionGeneration,
                                                     quint64 userIntentEpoch) const;

    static QJsonObject taskBindingFields(const QString& token, const TaskScope& scope);
    // Whether the gate bound the call to a task of exactly this scope (the token aside).
    static bool taskBindingMatches(const TaskScope& scope, const std::optional<QJsonObject>& arguments);
    static void appendTaskBinding(const ControlSnapshot& snapshot, QJsonObject& dictionary);

private:
    ObservationEnvironment& m_environment;
    ObservationStore& m_store;
    const TargetResolver& m_resolver;
};

}  // namespace qm::ComputerControl
