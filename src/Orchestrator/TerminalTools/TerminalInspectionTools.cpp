#include "Orchestrator/TerminalTools/TerminalInspectionTools.h"

#include <optional>

#include "Agents/Installers/TerminalAgentInspector.h"
#include "Agents/Kinds/AgentKind.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm::TerminalInspectionTools {

namespace {

std::optional<QString> boundText(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

}  // namespace

void install(ToolRouter& router) {
    router.setHandler(ToolName::inspectTerminalAgent,
                      [](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return inspectTerminalAgent(std::move(args), std::move(token));
                      });
}

QCoro::Task<QJsonObject> inspectTerminalAgent(QJsonObject args, EffectCancellationTokenPtr token) {
    const auto agentText = boundText(args, GateKeys::kInspectionAgent);
    const auto kindText = boundText(args, GateKeys::kInspectionKind);
    const auto executable = boundText(args, GateKeys::kInspectionExecutable);
    const auto directory = boundText(args, GateKeys::kInspectionDirectory);
    const auto agent = agentText ? AgentKinds::fromRawValue(*agentText) : std::nullopt;
    const auto kind = kindText ? TerminalAgentInspector::inspectionFromRawValue(*kindText) : std::nullopt;
    if (!agent || !kind || !executable || !directory) {
        co_return ToolResults::failed(QStringLiteral("The coding-agent inspection target is unavailable."));
    }
    auto inspecting = TerminalAgentInspector::inspect(*agent, *kind, *executable, *directory, std::move(token));
    co_return co_await inspecting;
}

}  // namespace qm::TerminalInspectionTools
