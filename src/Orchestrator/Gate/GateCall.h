#pragma once

#include <functional>
#include <optional>

#include <QJsonObject>
#include <QString>

#include "Core/Ledger/ActionLedgerEntry.h"
#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Gate/DeliveryRecipient.h"
#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/RequestDeliveries.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

// The running state of one call through the gate. It lives for the call only and
// survives every suspension; nothing else changes it. Stage markers live here, not in
// "_" argument keys, so nothing the caller sends can pose as one.
struct GateCall {
    // Set from the caller's tool before any stage runs; the unregistered retry until then.
    ToolName name = ToolName::retryTerminalDelivery;
    QJsonObject args;
    // What the stages established; the handler's arguments get it where the router takes the call.
    GateBindings bindings;
    ToolExecutionContext context;
    // The caller's own context: its identifiers are the call identity in the ledger.
    ToolExecutionContext callerContext;
    std::function<bool()> shouldCancel;
    std::function<void()> effectDidCommit;

    std::optional<TerminalReplanReservation> replanReservation;
    std::optional<TerminalDeliveryLedgerRequestIdentity> terminalDeliveryIdentity;
    std::optional<QString> terminalDeliveryFingerprint;
    bool trusted = false;
    bool activeComputerControlTask = false;
    bool toolNameRewritten = false;
    QJsonObject preBindingArguments;
    std::optional<QString> retryBrakeKey;
    std::optional<ActionLedgerKey> ledgerKey;
    // The child a terminal delivery is written to, as it stood when the effect began.
    std::optional<DeliveryRecipient> deliveryRecipient;
    // The delivery this call is the first of in its request, until its handler returns.
    std::optional<RequestDeliveries::Key> requestDelivery;
    Nanoseconds startedAt{};

    bool cancelRequested() const { return shouldCancel && shouldCancel(); }
    // The arguments with the bindings as they stand under their keys: the form the ledger
    // records and hashes, which must not change with how the stages carry them.
    QJsonObject boundArguments() const {
        QJsonObject all = args;
        GateBindingsJson::writeAll(all, bindings);
        return all;
    }
};

}  // namespace qm
