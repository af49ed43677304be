#include "Agents/Installers/TerminalAgentInstallLease.h"

namespace qm {

TerminalAgentInstallLease& TerminalAgentInstallLease::shared() {
    static TerminalAgentInstallLease lease;
    return lease;
}

std::optional<TerminalAgentInstallLease::Held> TerminalAgentInstallLease::tryTake() {
    bool expected = false;
    if (!m_providerIsActive.compare_exchange_strong(expected, true)) return std::nullopt;
    return Held(this);
}

}  // namespace qm
