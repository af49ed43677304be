#include "Voice/Dispatch/GateVoiceToolDispatcher.h"

#include <utility>

#include <QStringList>

#include "Orchestrator/Tools/ToolSurface.h"

namespace qm {

GateVoiceToolDispatcher::GateVoiceToolDispatcher(Execute execute, ResultTaints resultTaints)
    : m_execute(std::move(execute)), m_resultTaints(std::move(resultTaints)) {}

ToolExecutionContext GateVoiceToolDispatcher::contextFor(const Context& batch, const std::optional<QString>& callID,
                                                         bool tainted) {
    const bool wordsAreFinal = !batch.finalUserAuthorityText.trimmed().isEmpty();
    ToolExecutionContext context;
    context.userIntent = wordsAreFinal ? batch.finalUserAuthorityText : batch.latestUserIntentText;
    context.recentUserIntents = batch.recentUserIntents;
    context.authorityIsFinal = wordsAreFinal;
    context.containsUntrustedContent = tainted;
    context.conversationID = batch.conversationID;
    context.callID = callID;
    context.sessionGeneration = static_cast<int>(batch.sessionGeneration);
    context.userIntentEpoch = batch.userIntentEpoch;
    context.voiceActionTraceID = batch.voiceActionTraceID;
    const bool trusted = wordsAreFinal && !batch.echoSuspect && !batch.conversationID.isEmpty() && callID &&
                         !callID->isEmpty() && !tainted;
    context.semanticAuthority =
        trusted ? ToolSemanticAuthority::trustedFinalGeminiPlan : ToolSemanticAuthority::legacyLocalText;
    return context;
}

QCoro::Task<QList<QJsonObject>> GateVoiceToolDispatcher::dispatch(QList<GeminiLiveEvent::FunctionCallPayload> calls,
                                                                  Context context, std::stop_token stop) {
    QList<QJsonObject> results;
    results.reserve(calls.size());
    bool tainted = false;
    // Awaited one at a time: a later call may depend on what an earlier one changed,
    // and an earlier result may taint it.
    for (const auto& call : std::as_const(calls)) {
        const QJsonObject args = ToolSurface::withoutPrivateKeys(call.args);
        const ToolExecutionContext callContext = contextFor(context, call.id, tainted);
        // Called outside the co_await: GCC 12 destroys temporaries of a co_await expression twice.
        QCoro::Task<QJsonObject> execution =
            m_execute(call.name, args, callContext, [stop] { return stop.stop_requested(); });
        QJsonObject result = co_await std::move(execution);
        if (!tainted && m_resultTaints && m_resultTaints(call.name, args, result)) tainted = true;
        results.append(ToolSurface::withoutPrivateKeys(result));
    }
    co_return results;
}

}  // namespace qm
