#include "Orchestrator/TerminalTools/TerminalInspectionTools.h"

#include <optional>

#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Terminal/Installers/TerminalAgentInspector.h"
#include "Terminal/Sessions/Launch/AgentKind.h"

namespace qm::TerminalInspectionTools {

namespace {

std::optional<QString> boundText(const QJsonObject& args, QLatin1String key) {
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
    const auto agentText = boundText(args, QLatin1String("_resolved_inspection_agent"));
    const auto kindText = boundText(args, QLatin1String("_resolved_inspection_kind"));
    const auto executable = boundText(args, QLatin1String("_resolved_inspection_executable"));
    const auto directory = boundText(args, QLatin1String("_resolved_inspection_directory"));
    const auto agent = agentText ? AgentKinds::fromRawValue(*agentText) : std::nullopt;
    const auto kind = kindText ? TerminalAgentInspector::inspectionFromRawValue(*kindText) : std::nullopt;
    if (!agent || !kind || !executable || !directory) {
        co_return ToolResults::failed(QStringLiteral("The coding-agent inspection target is unavailable."));
    }
    auto inspecting = TerminalAgentInspector::inspect(*agent, *kind, *executable, *directory, std::move(token));
    co_return co_await inspecting;
}

}  // namespace qm::TerminalInspectionTools
