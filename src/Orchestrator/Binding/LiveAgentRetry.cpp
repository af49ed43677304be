#include "Orchestrator/Binding/LiveAgentRetry.h"

#include <QJsonValue>

#include "Orchestrator/Authority/TerminalDeliveryReconciliation.h"
#include "Orchestrator/Authority/TerminalPayloadGrounding.h"
#include "Orchestrator/Binding/TerminalReplanCapabilities.h"
#include "Orchestrator/Binding/TerminalTargetBinder.h"
#include "Orchestrator/Gate/GateBindingsJson.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"

namespace qm::LiveAgentRetry {

namespace {

const QString kText = QStringLiteral("text");

Rebind rebind(TerminalReplanCapabilities& capabilities, const std::optional<FailedEffectRecord>& lastFailed,
              ToolName tool, QJsonObject& args, GateBindings& bindings, ToolExecutionContext& context,
              Nanoseconds now) {
    const std::optional<QString>& bound = bindings.terminal.idText;
    TerminalPayloadAuthority& payload = bindings.terminalPayload;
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
            payload.replanCapability = true;
            payload.authoritative = true;
            payload.deliveryTool = tool;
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
        payload.conversation = true;
        payload.authoritative = true;
        payload.deliveryTool = tool;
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
                            GateBindings& bindings, ToolExecutionContext& context, Nanoseconds now) {
    return rebind(capabilities, lastFailed, tool, args, bindings, context, now);
}

Rebind rebindLiveAgentRetry(TerminalReplanCapabilities& capabilities,
                            const std::optional<FailedEffectRecord>& lastFailed, const QString& toolName,
                            QJsonObject& args, ToolExecutionContext& context, Nanoseconds now) {
    const std::optional<ToolName> tool = qm::toolName(toolName);
    if (!tool) {
        if (!args.value(QStringLiteral("submit")).isBool()) args.insert(QStringLiteral("submit"), true);
        return Rebind::unavailable;
    }
    GateBindings bindings = GateBindingsJson::read(args);
    QJsonObject plain = GateBindingsJson::withoutBoundKeys(args);
    const Rebind rebound = rebind(capabilities, lastFailed, *tool, plain, bindings, context, now);
    GateBindingsJson::writeAll(plain, bindings);
    args = plain;
    return rebound;
}

}  // namespace qm::LiveAgentRetry
