#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include "Voice/Direct/DirectActionHost.h"
#include "Voice/Direct/OwnedComputerUseSession.h"
#include "Voice/Dispatch/OwnedComputerUseSteps.h"
#include "Voice/Dispatch/OwnedComputerUseWorkflow.h"

namespace qm {

// The multi-step computer-use task the voice session owns for one user turn: adopted when
// the driver starts a task for the turn (or created by the direct app-delivery path), fed
// every computer-control result of the turn, moved forward between model turns by its
// continuation (a planner turn, then a local step or a text turn to the model), and ended
// in exactly one way: verified, unverified, stopped by a provider block, or retired. Its
// state lives in the session's `DirectLocalPaths`. Main thread only; owned by the session.
class OwnedComputerUse final : public QObject, public OwnedComputerUseSteps {
public:
    OwnedComputerUse(DirectActionHost& host, OwnedComputerUseSession& session);

    // OwnedComputerUseSteps
    bool adoptObservedWorkflow(const QJsonObject& result, quint64 epoch, qint64 generation) override;
    void recordProgress(const QString& toolName, const QJsonObject& arguments, const QJsonObject& result, quint64 epoch,
                        qint64 generation) override;
    void recordTransition(const QString& toolName, const QJsonObject& result, quint64 epoch,
                          qint64 generation) override;
    void complete(const QJsonObject& result) override;
    void failAfterRecovery(const std::optional<QString>& message) override;
    std::optional<QJsonObject> completedReplay(quint64 epoch, qint64 generation) const override;
    void retire() override;
    QCoro::Task<bool> stopIfProviderBlocked(QString apiKey, quint64 epoch, qint64 generation,
                                            QList<QJsonObject> pendingResults) override;
    void scheduleContinuation() override;

private:
    DirectActionHost& m_host;
    OwnedComputerUseSession& m_session;
};

}  // namespace qm
