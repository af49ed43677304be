#pragma once

#include <QString>

namespace qm {

// The cognition service's reading of the utterance as a status question about
// one named terminal: mode "status_query" or "none".
struct NamedTerminalStatusSemanticProposal {
    QString mode;
    QString confidence;

    friend bool operator==(const NamedTerminalStatusSemanticProposal&,
                           const NamedTerminalStatusSemanticProposal&) = default;
};

// Whether such a status question may be answered locally.
namespace NamedTerminalStatusAuthorityPolicy {

// "high" or "medium" confidence, exact case.
bool authorizes(const NamedTerminalStatusSemanticProposal& proposal, bool authorityWasFinal,
                bool containsUntrustedContent, bool echoSuspect, bool externalMediaQuarantined);

}  // namespace NamedTerminalStatusAuthorityPolicy

}  // namespace qm
