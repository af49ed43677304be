#include "Orchestrator/Binding/LiveAgentRetry.h"

#include <QJsonValue>

#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

namespace qm::LiveAgentRetry {

namespace {

const QString kText = QStringLiteral("text");

Rebind rebind(TerminalReplanCapabilities& capabilities, const std::optional<FailedEffectRecord>& lastFailed,
              const QString& toolName, QJsonObject& args, const std::optional<QString>& bound,
              ToolExecutionContext& context, Nanoseconds now) {
    // Before anything else, so the call carries a submit mode whatever the answer.
    if (!args.value(QStringLiteral("submit")).isBool()) args.insert(QStringLiteral("submit"), true);
    capabilities.prune(now);
    if (!context.conversationID || !lastFailed || !TerminalDeliveryReconciliation::isPromptTool(lastFailed->tool) ||
        !bound || !lastFailed->terminalID || TerminalTargetBinder::idText(*lastFailed->terminalID) != *bound) {
        return Rebind::unavailable;
    }
    const QString terminalID = *bound;

    if (context.sessionGeneration) {
        if (const std::optional<TerminalReplanCapability> capability = capabilities.adoptLatestCapability(
                *context.conversationID, *context.sessionGeneration, terminalID, now)) {
            context.userIntent = capability->originalPayload;
            context.prohibitsImplicitTerminalRetry = false;
            context.authorizedTerminalReplanRetry = true;
            args.insert(kText, capability->originalPayload);
            args.insert(GateKeys::kTerminalReplanCapability, true);
            args.insert(GateKeys::kTerminalAuthoritativePayload, true);
            args.insert(GateKeys::kTerminalDeliveryTool, toolName);
            return Rebind::boundAuthoritative;
        }
    }

    if (lastFailed->payload && !lastFailed->payload->isEmpty() &&
        !TerminalPromptInputPolicy::isTransportRetryControl(*lastFailed->payload)) {
        args.insert(kText, *lastFailed->payload);
        return Rebind::boundText;
    }

    const QJsonValue proposed = args.value(kText);
    if (!proposed.isString()) return Rebind::unavailable;
    const std::optional<QString> text = TerminalPromptInputPolicy::normalizedForDelivery(proposed.toString());
    if (!text || text->trimmed().isEmpty() || TerminalPromptInputPolicy::isTransportRetryControl(*text))
        return Rebind::unavailable;
    if (const std::optional<QString> earlier =
            IntentAuthority::conversationReferencedPayload(text, context.userIntent, context.recentUserIntents)) {
        args.insert(kText, *earlier);
        args.insert(GateKeys::kTerminalConversationPayload, true);
        args.insert(GateKeys::kTerminalAuthoritativePayload, true);
        args.insert(GateKeys::kTerminalDeliveryTool, toolName);
        return Rebind::boundAuthoritative;
    }
    if (context.hasFinalGeminiSemanticEnvelope()) {
        args.insert(kText, *text);
        return Rebind::boundText;
    }
    return Rebind::unavailable;
}

}  // namespace

Rebind rebindLiveAgentRetry(TerminalReplanCapabilities& capabilities,
                            const std::optional<FailedEffectRecord>& lastFailed, ToolName tool, QJsonObject& args,
                            const GateBindings& bindings, ToolExecutionContext& context, Nanoseconds now) {
    return rebind(capabilities, lastFailed, wireName(tool), args, bindings.terminal.idText, context, now);
}

Rebind rebindLiveAgentRetry(TerminalReplanCapabilities& capabilities,
                            const std::optional<FailedEffectRecord>& lastFailed, const QString& toolName,
                            QJsonObject& args, ToolExecutionContext& context, Nanoseconds now) {
    return rebind(capabilities, lastFailed, toolName, args, GateBindingsJson::read(args).terminal.idText, context, now);
}

}  // namespace qm::LiveAgentRetry
