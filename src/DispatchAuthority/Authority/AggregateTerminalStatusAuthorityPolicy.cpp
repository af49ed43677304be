#include "DispatchAuthority/Authority/AggregateTerminalStatusAuthorityPolicy.h"

namespace qm::AggregateTerminalStatusAuthorityPolicy {

bool authorizes(const AggregateTerminalStatusSemanticProposal& proposal, bool authorityWasFinal,
                bool containsUntrustedContent, bool echoSuspect, bool externalMediaQuarantined) {
    return proposal.mode == u"aggregate_status_query" &&
           (proposal.confidence == u"high" || proposal.confidence == u"medium") && authorityWasFinal &&
           !containsUntrustedContent && !echoSuspect && !externalMediaQuarantined;
}

}  // namespace qm::AggregateTerminalStatusAuthorityPolicy
