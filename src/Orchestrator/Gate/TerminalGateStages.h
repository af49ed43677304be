#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>

#include "Orchestrator/Gate/DeliveryRecipient.h"
#include "Orchestrator/Gate/Orchestrator.h"

namespace qm {

class TerminalSession;
struct GateCall;
struct TerminalIdentity;

TerminalIdentity terminalIdentity(const TerminalSession& session);

// The gate's stages for terminal deliveries before the target is bound: the delivery's
// durable identity and duplicate replay, the binding of a retry or supersession to its
// replan capability, and the submit mode and composer reconciliation; then the target
// binding of every terminal tool and the shared retry tail. Each answers the exit result
// that ends the call, or none to go on. The awaiting ones hold the gate's suspension
// points: after each the orchestrator is checked again (none when it is gone, with the
// call ended by the caller). Main thread only.
struct TerminalGateStages {
    static std::optional<QJsonObject> deliveryIdentity(Orchestrator& gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> replanBinding(QPointer<Orchestrator> gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> submissionAndComposer(QPointer<Orchestrator> gate, GateCall& call);
    static std::optional<QJsonObject> targetBinding(Orchestrator& gate, GateCall& call);
    static QCoro::Task<std::optional<QJsonObject>> retryTail(QPointer<Orchestrator> gate, GateCall& call);
    // The card and running child a bound terminal delivery is about to be written to;
    // none for any other call, or when the card runs nothing (a native chat, an ended
    // child).
    static std::optional<DeliveryRecipient> deliveryRecipient(const Orchestrator& gate, const GateCall& call);
};

}  // namespace qm
