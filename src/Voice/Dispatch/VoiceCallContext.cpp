#include "Voice/Dispatch/VoiceCallContext.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "Foundation/Runtime/LocalQARuntime.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/Gate/GateKeys.h"

QM_LOGGING_CATEGORY(lcVoiceCallContext, "voice")

namespace qm::VoiceCallContext {

namespace {

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

bool isMediaTool(std::optional<ToolName> name) { return name && toolRow(*name).has(ToolTrait::media); }

// Steps that only make sense inside a task the driver already runs.
bool isTaskInputTool(std::optional<ToolName> name) { return name && toolRow(*name).has(ToolTrait::keystrokeInput); }

// The calls an owned workflow may lend its authority to: its own steps, a look at its own
// application, and its finish. Any other call, a media or terminal one say, must stand
// on the words of the turn, or an owned task would launder the model's choices. Only the
// session's workflow, made from the user's own words, lends; a driver task the model's own
// listing started never does.
bool mayBorrowWorkflowAuthority(std::optional<ToolName> tool, const QJsonObject& args, bool computerControl,
                                const OwnedComputerUseWorkflow& workflow) {
    if (computerControl || tool == ToolName::finishComputerUse) return true;
    if (tool != ToolName::listScreenElements) return false;
    const QJsonValue app = args.value(QStringLiteral("name"));
    if (!app.isString()) return false;
    const QString observed = app.toString().trimmed();
    return !observed.isEmpty() && observed.compare(workflow.currentAppName.trimmed(), Qt::CaseInsensitive) == 0;
}

void lendComputerUseAuthority(ToolExecutionContext& context, const QString& intent) {
    context.userIntent = intent;
    context.authorityIsFinal = true;
    context.containsUntrustedContent = false;
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalComputerUsePlan;
}

}  // namespace

Built build(const Inputs& inputs) {
    const CallSemanticAuthority::Decision& authority = inputs.authority;
    const std::optional<ToolName> tool =
        inputs.gatedCall.transform([](const ToolSurface::ResolvedToolCall& call) { return call.name; });
    Built built;
    built.gatedCall = inputs.gatedCall;
    built.mediaTool = isMediaTool(tool);
    built.computerControl = (inputs.gatedCall && ConfirmationGatePolicy::isComputerControlOperation(
                                                     inputs.gatedCall->name, inputs.gatedCall->args)) ||
                            (inputs.ownedTaskActive && isTaskInputTool(tool));

    const QString userIntent =
        built.mediaTool ? inputs.mediaAuthorityText : authority.callAuthorityText.value_or(inputs.snapshotText);
    const bool envelope =
        authority.hasProviderEnvelope || authority.envelopeUnderTaint || authority.groundedEnvelopeUnderTaint;
    const bool hasCallID = inputs.providerCallID && !isBlank(*inputs.providerCallID);
    bool authorityIsFinal = inputs.snapshotIsFinal || inputs.executionAuthority || envelope;
    if (!authorityIsFinal && authority.callAuthorityText)
        authorityIsFinal = built.computerControl || (!isBlank(inputs.conversationID) && hasCallID);

    ToolExecutionContext& context = built.context;
    context.userIntent = userIntent;
    context.recentUserIntents = inputs.recentUserIntents;
    context.authorityIsFinal = authorityIsFinal;
    context.containsUntrustedContent = authority.callContainsUntrustedContent;
    context.conversationID = inputs.conversationID;
    context.callID = inputs.providerCallID;
    context.sessionGeneration = static_cast<int>(inputs.sessionGeneration);
    context.userIntentEpoch = inputs.authorityEpoch;
    context.requestEpoch = inputs.requestEpoch;
    context.voiceActionTraceID = inputs.voiceActionTraceID;
    // A driver task alone lends no plan: the model's own listing starts one.
    context.semanticAuthority =
        envelope ? ToolSemanticAuthority::trustedFinalGeminiPlan : ToolSemanticAuthority::legacyLocalText;
    context.prohibitsImplicitTerminalRetry = inputs.prohibitsImplicitTerminalRetry;

    // The model's own transcript may speak for the user only once it aligned to the audio,
    // on a clean call and never on a turn suspected of echoing the assistant.
    const bool echoTurn = inputs.providerEchoSuspectEpoch == inputs.authorityEpoch;
    if (!authority.callContainsUntrustedContent && !echoTurn) {
        if (!inputs.providerTranscript.isEmpty() && inputs.providerTranscript != userIntent)
            context.alternateAuthorityIntents = {inputs.providerTranscript};
        if (!inputs.unalignedProviderTranscript.isEmpty() && inputs.unalignedProviderTranscript != userIntent)
            context.unalignedTranscripts = {inputs.unalignedProviderTranscript};
        for (const QString& other : inputs.otherLocalHearings)
            if (!other.isEmpty() && other != userIntent) context.unalignedTranscripts.append(other);
        context.unsureHeardWords = inputs.unsureWords;
    }

    if (inputs.boundConfirmation) {
        context = inputs.confirmationContext;
        return built;
    }

    const std::optional<OwnedComputerUseWorkflow>& workflow = inputs.ownedWorkflow;
    if (workflow && workflow->epoch == inputs.authorityEpoch && workflow->generation == inputs.sessionGeneration) {
        if (tool == ToolName::clickElement && workflow->expectedDestination && !isBlank(*workflow->expectedDestination))
            built.gatedCall->args.insert(GateKeys::kExpectedDestination, *workflow->expectedDestination);
        if (built.gatedCall &&
            mayBorrowWorkflowAuthority(tool, built.gatedCall->args, built.computerControl, *workflow))
            lendComputerUseAuthority(context, workflow->utterance);
    }

    if (tool == ToolName::createTerminal && inputs.providerCallID &&
        inputs.freshCreateCallIDs.contains(*inputs.providerCallID)) {
        // The request as the model sent it, before any rewrite of the gate.
        if (const std::optional<ToolSurface::ResolvedToolCall>& request = inputs.providerCall;
            request && request->name == ToolName::createTerminal)
            context.durableRequestArguments = request->args;
    }

    if (built.mediaTool) {
        context.mediaServiceAuthorityIntent = inputs.mediaServiceAuthorityText;
        if (inputs.mediaAuthorityText != inputs.snapshotText && !inputs.mediaEvidence.isEmpty())
            context.mediaAuthorityIntents = {inputs.snapshotText, inputs.mediaEvidence};
    }
    return built;
}

void logJudgedWords(const std::optional<QString>& callID, bool isFinal, const ToolExecutionContext& context) {
    static const bool harness = LocalQARuntime::isDeterministicHarnessRun();
    if (!harness || !callID) return;
    const QJsonObject judged{{QStringLiteral("call"), *callID},
                             {QStringLiteral("final"), isFinal},
                             {QStringLiteral("words"), context.userIntent},
                             {QStringLiteral("service"), QJsonArray::fromStringList(context.alternateAuthorityIntents)},
                             {QStringLiteral("others"), QJsonArray::fromStringList(context.unalignedTranscripts)},
                             {QStringLiteral("unsure"), QJsonArray::fromStringList(context.unsureHeardWords)}};
    qCInfo(lcVoiceCallContext, "gate judged %s", QJsonDocument(judged).toJson(QJsonDocument::Compact).constData());
}

}  // namespace qm::VoiceCallContext
