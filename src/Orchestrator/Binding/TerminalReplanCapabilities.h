#pragma once

#include <functional>
#include <optional>
#include <variant>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include "Core/Tools/ToolName.h"
#include "DispatchAuthority/Authority/ConsumedTerminalRetryPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

struct SemanticTerminalDelegationRetry;
struct SemanticTerminalDelegationTarget;

// The terminal facts a capability freezes and a retry compares: identifier, agent raw
// value, working directory and current title.
struct TerminalIdentity {
    QUuid id;
    QString agent;
    QString directory;
    QString title;

    bool operator==(const TerminalIdentity&) const = default;
};

// The call a bound retry runs instead of the retry request.
struct TerminalReplanBoundCall {
    QString name;
    QJsonObject args;
};

struct TerminalReplanRetryExecute {
    TerminalReplanBoundCall call;
    ToolExecutionContext context;
    TerminalReplanReservation reservation;
};
struct TerminalReplanSupersessionExecute {
    QJsonObject args;
    ToolExecutionContext context;
    TerminalReplanReservation reservation;
};
// A refusal: the message says nothing was written.
struct TerminalReplanReject {
    QString message;
};
using TerminalReplanRetryBindingDecision = std::variant<TerminalReplanRetryExecute, TerminalReplanReject>;
using TerminalReplanSupersessionBindingDecision = std::variant<TerminalReplanSupersessionExecute, TerminalReplanReject>;

// The replan capabilities of refused terminal deliveries: issuing one with a
// "needs_replan" result, the queries the gate and the voice dispatch ask, binding a later
// retry or supersession to one, reserving it for that call and consuming it at the
// durable execution boundary, and the tombstones of consumed retries. At most 32
// capabilities (90 s each) and 32 tombstones (1,800 s each); nothing is persisted. Every
// time is the clock's monotonic uptime, handed in by the caller. Main thread only.
class TerminalReplanCapabilities {
public:
    // The running session a reference names, as the terminal binder resolves it.
    using Resolve = std::function<std::optional<TerminalIdentity>(const QString& reference, bool requiresRunning)>;
    // The session's verified draft identity while no injection is queued, active or in
    // flight; none otherwise, or without a single verified draft.
    using IdleVerifiedDraft = std::function<std::optional<QString>(const QUuid& sessionID)>;

    static constexpr std::chrono::seconds lifetime{90};
    static constexpr std::chrono::seconds tombstoneLifetime{1800};
    static constexpr qsizetype capacity = 32;
    static constexpr qsizetype tombstoneCapacity = 32;

    // An append retry binds only while `idleVerifiedDraft` still answers the draft the
    // capability was issued against.
    TerminalReplanCapabilities(Resolve resolve, IdleVerifiedDraft idleVerifiedDraft);

    void prune(Nanoseconds now);

    // The four result fields that carry a new capability for a refused delivery, or none
    // (nothing stored). The session's idle verified draft is asked only for an append.
    std::optional<QJsonObject> terminalReplanCapabilityFields(ToolName requested,
                                                              const TerminalDeliveryReconciliationFailure& failure,
                                                              const TerminalIdentity& session, const QJsonObject& args,
                                                              const ToolExecutionContext& context, Nanoseconds now);
    std::optional<QJsonObject> terminalReplanCapabilityFields(const QString& requestedToolName,
                                                              const TerminalDeliveryReconciliationFailure& failure,
                                                              const TerminalIdentity& session, const QJsonObject& args,
                                                              const ToolExecutionContext& context, Nanoseconds now);

    bool hasPendingTerminalReplanCapability(const QString& conversationID, int sessionGeneration, quint64 originEpoch,
                                            Nanoseconds now);
    QList<SemanticTerminalDelegationRetry> semanticTerminalRetryCapabilities(
        const QString& conversationID, int sessionGeneration, quint64 currentEpoch,
        const QList<SemanticTerminalDelegationTarget>& targets, Nanoseconds now);
    // `terminalID`: upper-case UUID text as the gate holds it; none matches any terminal.
    bool pendingReplanCapabilityCouldResendInto(const std::optional<QString>& terminalID, const QString& conversationID,
                                                int sessionGeneration, quint64 beforeEpoch, Nanoseconds now);
    void retireTerminalReplanCapability(const QString& token);
    void retireSameEpochTerminalReplanCapabilities(const ToolExecutionContext& context);

    TerminalReplanRetryBindingDecision bindTerminalReplanRetry(const QJsonObject& args,
                                                               const ToolExecutionContext& context,
                                                               const QString& requestFingerprint, Nanoseconds now);
    TerminalReplanSupersessionBindingDecision bindTerminalReplanSupersession(ToolName tool, const QJsonObject& args,
                                                                             const ToolExecutionContext& context,
                                                                             const QString& requestFingerprint,
                                                                             Nanoseconds now);
    TerminalReplanSupersessionBindingDecision bindTerminalReplanSupersession(const QString& toolName,
                                                                             const QJsonObject& args,
                                                                             const ToolExecutionContext& context,
                                                                             const QString& requestFingerprint,
                                                                             Nanoseconds now);
    // True when the capability is now consumed by this reservation; a committed retry
    // leaves a tombstone.
    bool commitTerminalReplanReservation(const TerminalReplanReservation& reservation, Nanoseconds now);
    void rollback(const TerminalReplanReservation& reservation) { m_reservations.rollback(reservation); }

    // A live agent retry adopts the newest unconsumed capability of this conversation and
    // generation for that terminal (either operation, any turn): removed with its
    // reservation, no tombstone.
    std::optional<TerminalReplanCapability> adoptLatestCapability(const QString& conversationID, int sessionGeneration,
                                                                  const QString& terminalID, Nanoseconds now);

    // Empties capabilities, tombstones and reservations.
    void clear();

    const QHash<QString, TerminalReplanCapability>& capabilities() const { return m_capabilities; }
    const QList<ConsumedTerminalRetryTombstone>& tombstones() const { return m_tombstones; }
    const TerminalReplanReservationLedger& reservations() const { return m_reservations; }

private:
    // Removes the matching capabilities and every reservation left without one.
    void removeCapabilities(const std::function<bool(const TerminalReplanCapability&)>& matches);

    Resolve m_resolve;
    IdleVerifiedDraft m_idleVerifiedDraft;
    QHash<QString, TerminalReplanCapability> m_capabilities;
    QList<ConsumedTerminalRetryTombstone> m_tombstones;
    TerminalReplanReservationLedger m_reservations;
};

}  // namespace qm
