#pragma once

#include <QString>

namespace qm {

// The cognition service's reading of the utterance as a status question about
// all terminals: mode "aggregate_status_query" or "none".
struct AggregateTerminalStatusSemanticProposal {
    QString mode;
    QString confidence;

    friend bool operator==(const AggregateTerminalStatusSemanticProposal&,
                           const AggregateTerminalStatusSemanticProposal&) = default;
};

// Whether such a status question may be answered locally.
namespace AggregateTerminalStatusAuthorityPolicy {

// "high" or "medium" confidence, exact case.
bool authorizes(const AggregateTerminalStatusSemanticProposal& proposal, bool authorityWasFinal,
                bool containsUntrustedContent, bool echoSuspect, bool externalMediaQuarantined);

}  // namespace AggregateTerminalStatusAuthorityPolicy

}  // namespace qm
