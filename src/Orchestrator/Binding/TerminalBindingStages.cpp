#include "Orchestrator/Binding/TerminalBindingStages.h"

#include "Orchestrator/Binding/TerminalTargetBinder.h"

namespace qm::TerminalBindingStages {

std::expected<QJsonObject, GateRefusal> bind(const TerminalTargetBinder&, const Call& call,
                                             const ConsumeScreenCommandAuthority&) {
    return call.args;
}

std::expected<QJsonObject, GateRefusal> bindHandoff(const TerminalTargetBinder&, const Call& call) { return call.args; }

std::expected<QJsonObject, GateRefusal> bindTerminalDelivery(const TerminalTargetBinder&, const Call& call,
                                                             const ConsumeScreenCommandAuthority&) {
    return call.args;
}

std::expected<QJsonObject, GateRefusal> bindCardTool(const TerminalTargetBinder&, const Call& call) {
    return call.args;
}

}  // namespace qm::TerminalBindingStages
