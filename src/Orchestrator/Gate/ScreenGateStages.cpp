#include "Orchestrator/Gate/ScreenGateStages.h"

#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/Orchestrator.h"

namespace qm {

bool ScreenGateStages::activeComputerControlTask(const Orchestrator&, const GateCall&) { return false; }

QCoro::Task<std::optional<QJsonObject>> ScreenGateStages::bind(QPointer<Orchestrator>, GateCall&) {
    co_return std::nullopt;
}

}  // namespace qm
