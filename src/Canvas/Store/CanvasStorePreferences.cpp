// Changing an agent card's model, effort, permission and speed settings.
#include "Canvas/Store/CanvasStore.h"

#include "Core/Attention/ErrorCenter.h"

namespace qm {

QCoro::Task<std::optional<CanvasStore::AgentPreferenceApplication>> CanvasStore::updateAgentPreferences(
    QUuid nodeID, ErrorCenter* errors, std::function<void(TerminalAgentLaunchConfiguration&)> change) {
    (void)nodeID;
    (void)errors;
    (void)change;
    co_return std::nullopt;
}

}  // namespace qm
