#include "Orchestrator/Binding/TerminalReplanCapabilities.h"

#include "DispatchAuthority/Authority/SemanticTerminalDelegationPolicy.h"

namespace qm {

TerminalReplanCapabilities::TerminalReplanCapabilities(Resolve resolve) : m_resolve(std::move(resolve)) {}

void TerminalReplanCapabilities::prune(Nanoseconds) {}

std::optional<QJsonObject> TerminalReplanCapabilities::terminalReplanCapabilityFields(
    const QString&, const TerminalDeliveryReconciliationFailure&, const TerminalIdentity&,
    const std::function<std::optional<QString>()>&, const QJsonObject&, const ToolExecutionContext&, Nanoseconds) {
    return std::nullopt;
}

bool TerminalReplanCapabilities::hasPendingTerminalReplanCapability(const QString&, int, quint64, Nanoseconds) {
    return false;
}

QList<SemanticTerminalDelegationRetry> TerminalReplanCapabilities::semanticTerminalRetryCapabilities(
    const QString&, int, quint64, const QList<SemanticTerminalDelegationTarget>&, Nanoseconds) {
    return {};
}

bool TerminalReplanCapabilities::pendingReplanCapabilityCouldResendInto(const std::optional<QString>&, const QString&,
                                                                        int, quint64, Nanoseconds) {
    return false;
}

void TerminalReplanCapabilities::retireTerminalReplanCapability(const QString&) {}

void TerminalReplanCapabilities::retireSameEpochTerminalReplanCapabilities(const ToolExecutionContext&) {}

TerminalReplanRetryBindingDecision TerminalReplanCapabilities::bindTerminalReplanRetry(const QJsonObject&,
                                                                                       const ToolExecutionContext&,
                                                                                       const QString&, Nanoseconds) {
    return TerminalReplanReject{
        QStringLiteral("That terminal retry capability is missing, expired, or incomplete. Nothing was written.")};
}

TerminalReplanSupersessionBindingDecision TerminalReplanCapabilities::bindTerminalReplanSupersession(
    const QString&, const QJsonObject&, const ToolExecutionContext&, const QString&, Nanoseconds) {
    return TerminalReplanReject{QStringLiteral(
        "That terminal-replan supersession token is missing, expired, already used by another call, or belongs to "
        "another conversation/session. Nothing was written.")};
}

bool TerminalReplanCapabilities::commitTerminalReplanReservation(const TerminalReplanReservation&, Nanoseconds) {
    return false;
}

std::optional<TerminalReplanCapability> TerminalReplanCapabilities::adoptLatestCapability(const QString&, int,
                                                                                          const QString&, Nanoseconds) {
    return std::nullopt;
}

void TerminalReplanCapabilities::clear() {
    m_capabilities.clear();
    m_tombstones.clear();
    m_reservations.clear();
}

}  // namespace qm
