#include "Orchestrator/Gate/BrowserGateStages.h"

#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/Orchestrator.h"

namespace qm {

QCoro::Task<std::optional<QJsonObject>> BrowserGateStages::bindLink(QPointer<Orchestrator>, GateCall&) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> BrowserGateStages::bindPageTargets(QPointer<Orchestrator>, GateCall&) {
    co_return std::nullopt;
}

}  // namespace qm
