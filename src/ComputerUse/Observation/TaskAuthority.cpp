#include "ComputerUse/Observation/TaskAuthority.h"

#include <algorithm>
#include <limits>

#include "ComputerUse/Observation/ComputerUseCallIdentity.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/TargetResolver.h"
#include "Core/Tools/ToolCallKeys.h"
#include "DispatchAuthority/ComputerControl/ComputerControlResultFields.h"
#include "Foundation/Runtime/Clock.h"

namespace qm::ComputerControl {
namespace {

std::optional<qint64> boundInteger(const QJsonObject& arguments, const QString& key) {
    const QJsonValue value = arguments.value(key);
    if (!value.isDouble()) return std::nullopt;
    const QVariant variant = value.toVariant();
    if (variant.typeId() != QMetaType::LongLong && variant.typeId() != QMetaType::Int) return std::nullopt;
    return variant.toLongLong();
}

}  // namespace

TaskAuthority::TaskAuthority(ObservationEnvironment& environment, ObservationStore& store,
                             const TargetResolver& resolver)
    : m_environment(environment), m_store(store), m_resolver(resolver) {}

std::optional<TaskScope> TaskAuthority::taskScope(const ComputerUseCallIdentity& context) {
    if (!context.authorityIsFinal || context.conversationID.isEmpty() || !context.sessionGeneration ||
        !context.userIntentEpoch)
        return std::nullopt;
    return TaskScope{context.conversationID, *context.sessionGeneration, *context.userIntentEpoch};
}

bool TaskAuthority::mayOwnWorkflow(const ComputerUseCallIdentity& context) {
    return context.finalPlan != ComputerUseFinalPlan::none;
}

bool TaskAuthority::isTrustedFinalCall(const ComputerUseCallIdentity& context) {
    return context.authorityIsFinal && !context.containsUntrustedContent && !context.conversationID.isEmpty() &&
           !context.callID.isEmpty();
}

std::optional<TaskAuthorization> TaskAuthority::validTask(const QString& token, const TaskScope& scope) const {
    const std::optional<TaskAuthorization>& stored = m_store.taskAuthorization();
    if (!stored || stored->publicToken != token || !(stored->scope == scope)) return std::nullopt;
    return stored;
}

bool TaskAuthority::continuationAllows(const Target& target, const ComputerUseCallIdentity& context,
                                       const TaskAuthorization& authorization) const {
    if (authorization.targets.contains(target.targetKey())) return true;
    return m_resolver.targetIsMentioned(target, context.userIntent);
}

TaskAuthorization TaskAuthority::newTask(const TaskScope& scope, const Target& target,
                                         const ComputerUseCallIdentity& context) const {
    TaskAuthorization task;
    task.publicToken = newPublicToken();
    task.scope = scope;
    task.createdAt = m_environment.clock ? m_environment.clock->uptime() : Nanoseconds{};
    task.originalGoal = context.userIntent.trimmed();
    task.mayOwnWorkflow = mayOwnWorkflow(context);
    task.targets = {target.targetKey()};
    return task;
}

std::optional<TaskAuthorization> TaskAuthority::continuationAuthorization(
    const QString& requestedToken, const TaskScope& scope, const Target& target,
    const ComputerUseCallIdentity& context) const {
    const std::optional<TaskAuthorization>& stored = m_store.taskAuthorization();
    if (!stored) return std::nullopt;
    if (stored->scope == scope) {
        if (stored->publicToken == requestedToken && continuationAllows(target, context, *stored)) return stored;
        return std::nullopt;
    }
    if (!isTrustedFinalCall(context) || stored->publicToken != requestedToken) return std::nullopt;
    if (!continuationAllows(target, context, *stored)) return std::nullopt;
    return newTask(scope, target, context);
}

std::optional<QJsonObject> TaskAuthority::continuationBinding(const QString& taskToken,
                                                              const std::optional<QString>& appName,
                                                              const ComputerUseCallIdentity& context) {
    const std::optional<TaskScope> scope = taskScope(context);
    if (!scope) return std::nullopt;
    const TargetResolution resolution = m_resolver.resolveTargetOutcome(appName);
    const auto* matched = std::get_if<TargetMatched>(&resolution);
    if (!matched) return std::nullopt;
    std::optional<TaskAuthorization> authorization =
        continuationAuthorization(taskToken, *scope, matched->target, context);
    if (!authorization) return std::nullopt;
    authorization->targets.insert(matched->target.targetKey());
    const std::optional<TaskAuthorization>& stored = m_store.taskAuthorization();
    const bool sameTask =
        stored && stored->publicToken == authorization->publicToken && stored->scope == authorization->scope;
    if (sameTask) {
        m_store.storeTask(*authorization);
    } else {
        m_store.replaceTask(*authorization);
        m_store.clearObservations();
    }
    QJsonObject fields = taskBindingFields(authorization->publicToken, authorization->scope);
    fields.insert(QStringLiteral("task_token"), authorization->publicToken);
    return fields;
}

std::optional<QJsonObject> TaskAuthority::appContinuationBinding(const QString& taskToken,
                                                                 const std::optional<QString>& appName,
                                                                 const ComputerUseCallIdentity& context) const {
    const std::optional<TaskScope> scope = taskScope(context);
    const QString name = appName.value_or(QString()).trimmed();
    if (!scope || name.isEmpty()) return std::nullopt;
    const bool plannedByModel = context.finalPlan == ComputerUseFinalPlan::geminiSemantic ||
                                context.finalPlan == ComputerUseFinalPlan::computerUse;
    if (!plannedByModel && !m_resolver.appWasExplicitlyNamed(name, context.userIntent)) return std::nullopt;
    const std::optional<TaskAuthorization> task = validTask(taskToken, *scope);
    if (!task) return std::nullopt;
    QJsonObject fields = taskBindingFields(task->publicToken, task->scope);
    fields.insert(QStringLiteral("task_token"), task->publicToken);
    return fields;
}

std::optional<QString> TaskAuthority::activeTaskToken(const ComputerUseCallIdentity& context) const {
    const std::optional<TaskScope> scope = taskScope(context);
    const std::optional<TaskAuthorization>& stored = m_store.taskAuthorization();
    if (!scope || !stored || !(stored->scope == *scope)) return std::nullopt;
    return stored->publicToken;
}

bool TaskAuthority::hasActiveTask(const QString& conversationID, qint64 sessionGeneration,
                                  quint64 userIntentEpoch) const {
    const std::optional<TaskAuthorization>& stored = m_store.taskAuthorization();
    return stored && stored->scope == TaskScope{conversationID, sessionGeneration, userIntentEpoch};
}

std::optional<QString> TaskAuthority::activeTaskOriginalGoal(const QString& conversationID, qint64 sessionGeneration,
                                                             quint64 userIntentEpoch) const {
    if (!hasActiveTask(conversationID, sessionGeneration, userIntentEpoch)) return std::nullopt;
    const TaskAuthorization& stored = *m_store.taskAuthorization();
    if (!stored.mayOwnWorkflow || stored.originalGoal.isEmpty()) return std::nullopt;
    return stored.originalGoal;
}

void TaskAuthority::retireActiveTask(const QString& conversationID, qint64 sessionGeneration, quint64 userIntentEpoch) {
    if (hasActiveTask(conversationID, sessionGeneration, userIntentEpoch)) m_store.retireTask();
}

bool TaskAuthority::transferActiveTask(const QString& conversationID, qint64 sessionGeneration, quint64 fromEpoch,
                                       quint64 toEpoch, const QString& userIntent) {
    if (fromEpoch == std::numeric_limits<quint64>::max() || toEpoch != fromEpoch + 1) return false;
    if (!hasActiveTask(conversationID, sessionGeneration, fromEpoch)) return false;
    TaskAuthorization task = *m_store.taskAuthorization();
    const bool named = std::ranges::any_of(
        task.targets, [&](const QString& key) { return m_resolver.targetKeyIsMentioned(key, userIntent); });
    if (!named) return false;
    task.scope.userIntentEpoch = toEpoch;
    m_store.storeTask(std::move(task));
    m_store.clearObservations();
    return true;
}

std::optional<TaskOwnership> TaskAuthority::activeTaskOwnership(const QString& conversationID, qint64 sessionGeneration,
                                                                quint64 userIntentEpoch) const {
    const TaskScope scope{conversationID, sessionGeneration, userIntentEpoch};
    const std::optional<TaskAuthorization>& task = m_store.taskAuthorization();
    if (!task || !(task->scope == scope) || !task->mayOwnWorkflow) return std::nullopt;
    const std::optional<ControlSnapshot>& snapshot = m_store.controlSnapshot();
    if (!snapshot || snapshot->taskToken != task->publicToken || !snapshot->taskScope ||
        !(*snapshot->taskScope == scope))
        return std::nullopt;
    if (!task->targets.contains(snapshot->target.targetKey()) || task->originalGoal.isEmpty()) return std::nullopt;
    const std::optional<RunningApplication> running = m_resolver.runningApplication(snapshot->target.processIdentifier);
    if (!running || running->id != snapshot->target.appId) return std::nullopt;
    return TaskOwnership{task->publicToken, task->originalGoal, snapshot->target.appName, snapshot->target.appId,
                         qint32(snapshot->target.processIdentifier)};
}

QJsonObject TaskAuthority::taskBindingFields(const QString& token, const TaskScope& scope) {
    // An epoch past the signed range cannot be written as the integer field; it is held there.
    const qint64 epoch = scope.userIntentEpoch > quint64(std::numeric_limits<qint64>::max())
                             ? std::numeric_limits<qint64>::max()
                             : qint64(scope.userIntentEpoch);
    return {
        {GateKeys::kComputerControlTask, true},
        {GateKeys::kComputerControlTaskToken, token},
        {GateKeys::kComputerControlTaskConversation, scope.conversationID},
        {GateKeys::kComputerControlTaskGeneration, scope.sessionGeneration},
        {GateKeys::kComputerControlTaskEpoch, epoch},
    };
}

bool TaskAuthority::taskBindingMatches(const TaskScope& scope, const std::optional<QJsonObject>& arguments) {
    if (!arguments || !ComputerControlResultFields::isTrue(*arguments, GateKeys::kComputerControlTask)) return false;
    if (!ComputerControlResultFields::stringEquals(*arguments, GateKeys::kComputerControlTaskConversation,
                                                   scope.conversationID))
        return false;
    const std::optional<qint64> generation = boundInteger(*arguments, GateKeys::kComputerControlTaskGeneration);
    const std::optional<qint64> epoch = boundInteger(*arguments, GateKeys::kComputerControlTaskEpoch);
    return generation && *generation == scope.sessionGeneration && epoch && *epoch >= 0 &&
           quint64(*epoch) == scope.userIntentEpoch;
}

void TaskAuthority::appendTaskBinding(const ControlSnapshot& snapshot, QJsonObject& dictionary) {
    if (!snapshot.taskToken || !snapshot.taskScope) return;
    const QJsonObject fields = taskBindingFields(*snapshot.taskToken, *snapshot.taskScope);
    for (auto it = fields.begin(); it != fields.end(); ++it) dictionary.insert(it.key(), it.value());
}

}  // namespace qm::ComputerControl
