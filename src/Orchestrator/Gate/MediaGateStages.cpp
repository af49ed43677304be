#include "Orchestrator/Gate/MediaGateStages.h"

#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/Orchestrator.h"

namespace qm {

void MediaGateStages::bindRetry(Orchestrator&, GateCall&) {}

void MediaGateStages::bindCatalogIdentities(Orchestrator&, GateCall&) {}

void MediaGateStages::recordAuthorizedIntent(Orchestrator&, const GateCall&) {}

}  // namespace qm
