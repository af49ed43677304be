#include "DispatchAuthority/Authority/NamedTerminalStatusAuthorityPolicy.h"

namespace qm::NamedTerminalStatusAuthorityPolicy {

bool authorizes(const NamedTerminalStatusSemanticProposal& proposal, bool authorityWasFinal,
                bool containsUntrustedContent, bool echoSuspect, bool externalMediaQuarantined) {
    return proposal.mode == u"status_query" && (proposal.confidence == u"high" || proposal.confidence == u"medium") &&
           authorityWasFinal && !containsUntrustedContent && !echoSuspect && !externalMediaQuarantined;
}

}  // namespace qm::NamedTerminalStatusAuthorityPolicy
