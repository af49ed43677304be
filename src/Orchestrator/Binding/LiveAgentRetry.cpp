#include "Orchestrator/Binding/LiveAgentRetry.h"

#include "Orchestrator/Binding/TerminalReplanCapabilities.h"

namespace qm::LiveAgentRetry {

Rebind rebindLiveAgentRetry(TerminalReplanCapabilities&, const std::optional<FailedEffectRecord>&, const QString&,
                            QJsonObject& args, ToolExecutionContext&, Nanoseconds) {
    if (!args.value(QStringLiteral("submit")).isBool()) args.insert(QStringLiteral("submit"), true);
    return Rebind::unavailable;
}

}  // namespace qm::LiveAgentRetry
