#include "Orchestrator/Gate/LocalTargetStages.h"

#include "Orchestrator/Gate/GateCall.h"
#include "Orchestrator/Gate/Orchestrator.h"

namespace qm {

std::optional<QJsonObject> LocalTargetStages::bindFilesystemTarget(Orchestrator&, GateCall&) { return std::nullopt; }

void LocalTargetStages::bindShellCommandAuthority(Orchestrator&, GateCall&) {}

}  // namespace qm
