#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QUuid>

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

private:
    // Submit mode from the user's own final words; a final plan keeps its own Boolean.
    static QCoro::Task<> submitModeFromWords(QPointer<Orchestrator> gate, GateCall& call);
    // A prompt's text fit for a terminal, or the refusal that ends the call.
    static std::optional<QJsonObject> normalizedPromptText(Orchestrator& gate, GateCall& call);
    // What the retry tail's checks read of the bound target.
    struct RetryFacts {
        bool promptTool = false;
        bool shellTarget = false;
        bool codingAgentPrompt = false;
        QUuid boundUuid;
    };
    static RetryFacts retryFacts(const GateCall& call);
    // The retry tail's checks, in its order; each answers the exit result or none.
    static std::optional<QJsonObject> consumedShellRetryRefusal(Orchestrator& self, GateCall& call,
                                                                const RetryFacts& facts);
    static std::optional<QJsonObject> confirmationSurfaceRefusal(Orchestrator& self, GateCall& call,
                                                                 const RetryFacts& facts);
    // The answer that approves the pending terminal action this call repeats exactly.
    static std::optional<QJsonObject> repeatApproval(Orchestrator& self, const GateCall& call);
    // Sets the call's retry brake key.
    static std::optional<QJsonObject> retryBrakeRefusal(Orchestrator& self, GateCall& call);
    static std::optional<QJsonObject> driverLoopRefusal(Orchestrator& self, GateCall& call);
    static std::optional<QJsonObject> ambiguousShellPromptRefusal(Orchestrator& self, GateCall& call,
                                                                  const RetryFacts& facts);
    static std::optional<QJsonObject> unboundSpokenRetryRefusal(Orchestrator& self, GateCall& call,
                                                                const RetryFacts& facts);
};

}  // namespace qm
