#pragma once

// A computer-use driver with no desktop whose task and planning answers the test scripts,
// and a recording stand-in for the session's owned-workflow operations: the dispatch's
// owned-task stages judged on what they ask and hand over. Main thread.
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "DispatchAuthority/Authority/ComputerUseCompletedGoalFence.h"
#include "Voice/Dispatch/OwnedComputerUseSteps.h"

namespace qm::test {

class OwnedTaskDriver final : public ComputerUseDriver {
public:
    // What a planning call was asked.
    struct NoEditorAsk {
        std::optional<QString> appName;
        std::optional<QString> expectedDestination;
        QString proposedText;
        ComputerUseCallIdentity call;
    };
    struct ProviderAsk {
        QList<int> numbers;
        QString snapshotToken;
        ComputerUseCallIdentity call;
    };

    bool hasActiveTask(const QString&, qint64, quint64) const override { return activeTask; }
    bool hasActiveTask(const QString&, std::optional<qint64>) const override { return activeTask; }

    QCoro::Task<std::optional<ComputerUseNoEditorSnapshot>> noEditorControlPlanningSnapshot(
        std::optional<QString> appName, std::optional<QString> expectedDestination, QString proposedText,
        ComputerUseCallIdentity call, ComputerControlEffectContext) override {
        noEditorAsks.append(
            {std::move(appName), std::move(expectedDestination), std::move(proposedText), std::move(call)});
        co_return noEditorAnswer;
    }

    QCoro::Task<std::optional<ProviderControlPlanning>> providerControlPlanningSnapshot(
        QList<int> numbers, QString snapshotToken, ComputerUseCallIdentity call,
        ComputerControlEffectContext) override {
        providerAsks.append({std::move(numbers), std::move(snapshotToken), std::move(call)});
        co_return providerAnswer;
    }

    bool activeTask = false;
    std::optional<ComputerUseNoEditorSnapshot> noEditorAnswer;
    std::optional<ProviderControlPlanning> providerAnswer;
    QList<NoEditorAsk> noEditorAsks;
    QList<ProviderAsk> providerAsks;
};

// Records each operation as one line, in the order the dispatch calls them.
class RecordingOwnedComputerUse final : public OwnedComputerUseSteps {
public:
    bool adoptObservedWorkflow(const QJsonObject& result, quint64, qint64) override {
        calls.append(QStringLiteral("adopt"));
        adopted.append(result);
        return adopts;
    }
    void recordProgress(const QString& toolName, const QJsonObject&, const QJsonObject&, quint64, qint64) override {
        calls.append(QStringLiteral("progress ") + toolName);
    }
    void recordTransition(const QString& toolName, const QJsonObject&, quint64, qint64) override {
        calls.append(QStringLiteral("transition ") + toolName);
    }
    void complete(const QJsonObject&) override { calls.append(QStringLiteral("complete")); }
    void failAfterRecovery(const std::optional<QString>&) override { calls.append(QStringLiteral("fail")); }
    std::optional<QJsonObject> completedReplay(quint64, qint64) const override { return replay; }
    void retire() override { calls.append(QStringLiteral("retire")); }
    QCoro::Task<bool> stopIfProviderBlocked(QString, quint64, qint64, QList<QJsonObject>) override {
        calls.append(QStringLiteral("stop"));
        co_return false;
    }
    void scheduleContinuation() override { calls.append(QStringLiteral("continue")); }
    void fenceCompletedGoal(quint64 epoch, qint64 generation) override { fenced.append({epoch, generation}); }
    void awaitGoalVerification(const PendingComputerUseGoalVerification& pending) override {
        pendingVerification = pending;
    }

    bool adopts = false;
    std::optional<QJsonObject> replay;
    QStringList calls;
    QList<QJsonObject> adopted;
    std::optional<PendingComputerUseGoalVerification> pendingVerification;
    QList<ComputerUseCompletedGoalFence> fenced;
};

}  // namespace qm::test
