// The questions of the cognition service: each builds its request with the pure
// question namespaces beside this file, asks once through the request frame and
// reads the answer with them.
#include <QPointer>

#include "Cognition/CognitionService.h"
#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"

QM_DECLARE_LOGGING_CATEGORY(lcCognition)

namespace qm {

CognitionService::Question CognitionService::questionFor(const QString& apiKey, const QString& model,
                                                         const QuestionRequest& request, std::stop_token stop) const {
    Question question;
    question.apiKey = apiKey;
    question.model = model;
    question.prompt = request.prompt;
    question.schema = request.schema;
    question.maxOutputTokens = request.maxOutputTokens;
    question.timeout = request.timeout;
    question.diagnosticLabel = request.diagnosticLabel;
    question.stop = std::move(stop);
    return question;
}

QCoro::Task<CognitionService::Asked> CognitionService::askTextModel(QString apiKey, QuestionRequest request,
                                                                    std::stop_token stop) {
    QPointer<CognitionService> self(this);
    auto resolving = resolveTextModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model || stop.stop_requested()) co_return Asked{};
    auto asking = generateJSON(questionFor(apiKey, *model, request, stop));
    std::optional<QJsonObject> answer = co_await asking;
    if (!self) co_return Asked{};
    co_return Asked{*model, answer};
}

// --- Session, workspace, browser and receipt language ------------------------

QCoro::Task<std::optional<PinnedWorkspaceSwitchSemanticProposal>> CognitionService::classifyPinnedWorkspaceSwitchIntent(
    QString apiKey, QString utterance, QString workspaceName, std::stop_token stop) {
    co_return co_await askAndRead(
        apiKey, SessionQuestions::pinnedWorkspaceSwitch(utterance, workspaceName),
        [&](const QJsonObject& answer) { return SessionQuestions::readPinnedWorkspaceSwitch(answer); }, stop);
}

QCoro::Task<std::optional<GenericBrowserReferenceSemanticProposal>>
CognitionService::classifyGenericBrowserSurfaceReference(QString apiKey, QString utterance, std::stop_token stop) {
    co_return co_await askAndRead(
        apiKey, SessionQuestions::genericBrowserReference(utterance),
        [&](const QJsonObject& answer) { return SessionQuestions::readGenericBrowserReference(answer); }, stop);
}

QCoro::Task<std::optional<VoiceSessionDeactivationSemanticProposal>>
CognitionService::classifyVoiceSessionDeactivationIntent(QString apiKey, QString utterance, std::stop_token stop) {
    auto asking = askTextModel(apiKey, SessionQuestions::voiceSessionDeactivation(utterance), stop);
    const Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    const auto proposal = SessionQuestions::readVoiceSessionDeactivation(*asked.answer);
    if (proposal)
        qCInfo(lcCognition, "voice deactivation semantic mode=%s confidence=%s", qPrintable(rawValue(proposal->mode)),
               qPrintable(proposal->confidence));
    co_return proposal;
}

QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> CognitionService::classifyBrowserLinkSelectionIntent(
    QString apiKey, QString utterance, std::stop_token stop) {
    auto asking = askTextModel(apiKey, SessionQuestions::browserLinkSelection(utterance), stop);
    const Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    const auto proposal = SessionQuestions::readBrowserLinkSelection(*asked.answer);
    if (proposal)
        qCInfo(lcCognition, "browser link semantic mode=%s number=%lld scope=%s confidence=%s",
               qPrintable(rawValue(proposal->mode)), proposal->number, qPrintable(rawValue(proposal->scope)),
               qPrintable(proposal->confidence));
    co_return proposal;
}

QCoro::Task<std::optional<ReceiptLanguageDecision>> CognitionService::resolveReceiptLanguage(
    QString apiKey, QString userText, std::optional<QString> persistentLanguage, std::stop_token stop) {
    const std::optional<QuestionRequest> request = SessionQuestions::receiptLanguage(userText, persistentLanguage);
    if (!request) co_return std::nullopt;
    co_return co_await askAndRead(
        apiKey, *request, [&](const QJsonObject& answer) { return ReceiptLanguageDecision::parse(answer); }, stop);
}

// --- Terminal tasks -------------------------------------------------------

QCoro::Task<std::optional<ShadowTaskVerdict>> CognitionService::shadowClassifyFinishedTask(
    QString apiKey, QString terminalTitle, QString agentName, QString promptSummary, QString outputTail,
    QString deterministicState, std::stop_token stop) {
    QPointer<CognitionService> self(this);
    const double start = uptimeSeconds();
    auto asking = askTextModel(
        apiKey, TerminalTaskQuestions::shadowVerdict(terminalTitle, agentName, promptSummary, outputTail), stop);
    const Asked asked = co_await asking;
    if (!self) co_return std::nullopt;
    if (asked.model.isEmpty()) {
        qCInfo(lcCognition, "shadow task verdict unavailable: no text model resolved");
        co_return std::nullopt;
    }
    if (!asked.answer) {
        qCInfo(lcCognition, "shadow task verdict failed: no valid JSON (model=%s)", qPrintable(asked.model));
        co_return std::nullopt;
    }
    const auto [state, summary] = TerminalTaskQuestions::readShadowVerdict(*asked.answer);
    ShadowTaskVerdict verdict{.state = state,
                              .summary = summary,
                              .latencyMs = qint64((uptimeSeconds() - start) * 1000),
                              .model = asked.model,
                              .agreesWithDeterministic = state == deterministicState};
    qCInfo(lcCognition, "shadow task verdict model=%s llm=%s deterministic=%s agree=%d latency=%lldms",
           qPrintable(verdict.model), qPrintable(verdict.state), qPrintable(deterministicState),
           verdict.agreesWithDeterministic ? 1 : 0, verdict.latencyMs);
    co_return verdict;
}

QCoro::Task<std::optional<QString>> CognitionService::summarizeAgentTaskTitle(QString apiKey, QString agentName,
                                                                              QString currentTitle, QString userRequest,
                                                                              std::stop_token stop) {
    co_return co_await askAndRead(
        apiKey, TerminalTaskQuestions::title(agentName, currentTitle, userRequest),
        [&](const QJsonObject& answer) { return TerminalTaskQuestions::readTitle(answer); }, stop);
}

QCoro::Task<std::optional<QString>> CognitionService::summarizeAgentTaskTitleFromScreen(
    QString apiKey, QString agentName, QString currentTitle, QString screenTail, std::stop_token stop) {
    auto asking =
        askTextModel(apiKey, TerminalTaskQuestions::titleFromScreen(agentName, currentTitle, screenTail), stop);
    const Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    co_return TerminalTaskQuestions::readTitle(*asked.answer);
}

QCoro::Task<std::optional<ComposerReading>> CognitionService::classifyTerminalComposer(QString apiKey,
                                                                                       QString agentName, QString tail,
                                                                                       std::stop_token stop) {
    QPointer<CognitionService> self(this);
    const double start = uptimeSeconds();
    auto asking = askTextModel(apiKey, TerminalTaskQuestions::composer(agentName, tail), stop);
    const Asked asked = co_await asking;
    if (!self || !asked.answer) co_return std::nullopt;
    const std::optional<ComposerVerdict> verdict = TerminalTaskQuestions::readComposer(*asked.answer);
    if (!verdict) co_return std::nullopt;
    const ComposerReading reading{*verdict, qint64((uptimeSeconds() - start) * 1000)};
    qCInfo(lcCognition, "composer verdict=%s agent=%s latency=%lldms", qPrintable(rawValue(reading.verdict)),
           qPrintable(agentName), reading.latencyMs);
    co_return reading;
}

// --- Terminal delegation ---------------------------------------------------

QCoro::Task<std::optional<TerminalDelegationSemanticProposal>> CognitionService::proposeTerminalDelegation(
    QString apiKey, QString utterance, QList<SemanticTerminalDelegationSource> sources,
    QList<SemanticTerminalDelegationTarget> targets, QList<SemanticTerminalDelegationRetry> retries,
    std::stop_token stop) {
    const std::optional<QuestionRequest> request =
        TerminalDelegationQuestions::delegation(utterance, sources, targets, retries);
    if (!request) co_return std::nullopt;
    auto asking = askTextModel(apiKey, *request, stop);
    const Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    const auto proposal = TerminalDelegationQuestions::readDelegation(*asked.answer);
    if (proposal)
        qCInfo(lcCognition, "terminal delegation proposal operation=%s confidence=%s", qPrintable(proposal->operation),
               qPrintable(proposal->confidence));
    co_return proposal;
}

QCoro::Task<PinnedTerminalDelegationDecision> CognitionService::proposePinnedNamedTerminalDelegation(
    QString apiKey, QString utterance, SemanticTerminalDelegationTarget target, std::stop_token stop) {
    auto asking = askTextModel(apiKey, TerminalDelegationQuestions::pinned(utterance, target), stop);
    const Asked asked = co_await asking;
    if (asked.model.isEmpty()) co_return PinnedTerminalDelegationDecision{};
    if (!asked.answer) {
        qCInfo(lcCognition, "pinned terminal delegation unavailable: no semantic response");
        co_return PinnedTerminalDelegationDecision{};
    }
    const TerminalDelegationQuestions::PinnedReading reading =
        TerminalDelegationQuestions::readPinned(asked.answer, target);
    qCInfo(lcCognition, "pinned terminal delegation delivery=%d operation=%s confidence=%s", reading.isDelivery ? 1 : 0,
           qPrintable(reading.operation), qPrintable(reading.confidence));
    co_return reading.decision;
}

// --- Terminal intents --------------------------------------------------------

QCoro::Task<std::optional<TerminalSubmissionSemanticProposal>> CognitionService::classifyTerminalSubmissionIntent(
    QString apiKey, QString utterance, std::stop_token stop) {
    co_return co_await askAndRead(
        apiKey, TerminalIntentQuestions::submission(utterance),
        [&](const QJsonObject& answer) { return TerminalIntentQuestions::readSubmission(answer); }, stop);
}

QCoro::Task<std::optional<AggregateTerminalStatusSemanticProposal>>
CognitionService::classifyAggregateTerminalStatusIntent(QString apiKey, QString utterance, std::stop_token stop) {
    co_return co_await askAndRead(
        apiKey, TerminalIntentQuestions::aggregateStatus(utterance),
        [&](const QJsonObject& answer) { return TerminalIntentQuestions::readAggregateStatus(answer); }, stop);
}

QCoro::Task<std::optional<NamedTerminalStatusSemanticProposal>> CognitionService::classifyNamedTerminalStatusIntent(
    QString apiKey, QString utterance, QString terminalTitle, std::stop_token stop) {
    co_return co_await askAndRead(
        apiKey, TerminalIntentQuestions::namedStatus(utterance, terminalTitle),
        [&](const QJsonObject& answer) { return TerminalIntentQuestions::readNamedStatus(answer); }, stop);
}

QCoro::Task<std::optional<qint64>> CognitionService::classifyTerminalCreateCount(QString apiKey, QString utterance,
                                                                                 qint64 providerCallCount,
                                                                                 std::stop_token stop) {
    const std::optional<QuestionRequest> request = TerminalIntentQuestions::createCount(utterance, providerCallCount);
    if (!request) co_return std::nullopt;
    co_return co_await askAndRead(
        apiKey, *request,
        [&](const QJsonObject& answer) { return TerminalIntentQuestions::readCreateCount(answer, providerCallCount); },
        stop);
}

// --- Terminal instruction boundaries and payloads ------------------------------

QCoro::Task<std::optional<TerminalInstructionCompletionPolicy::Boundary>>
CognitionService::extractTerminalInstructionBoundaries(QString apiKey, QString utterance, QString terminalTitle,
                                                       QString agentName, bool locallyBoundImplicitFocus,
                                                       std::stop_token stop) {
    auto asking = askTextModel(
        apiKey,
        TerminalInstructionQuestions::boundaries(utterance, terminalTitle, agentName, locallyBoundImplicitFocus), stop);
    const Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    co_return TerminalInstructionQuestions::readBoundaries(*asked.answer);
}

QCoro::Task<std::optional<bool>> CognitionService::verifyCompleteTerminalInstruction(QString apiKey, QString utterance,
                                                                                     QString candidate,
                                                                                     QString terminalTitle,
                                                                                     QString agentName,
                                                                                     std::stop_token stop) {
    auto asking = askTextModel(
        apiKey, TerminalInstructionQuestions::verification(utterance, candidate, terminalTitle, agentName), stop);
    const Asked asked = co_await asking;
    if (!asked.answer) co_return std::nullopt;
    co_return TerminalInstructionQuestions::readVerification(*asked.answer);
}

QCoro::Task<std::optional<bool>> CognitionService::utteranceCarriesNewInstruction(QString apiKey, QString utterance,
                                                                                  std::stop_token stop) {
    co_return co_await askAndRead(
        apiKey, TerminalInstructionQuestions::carriesNewInstruction(utterance),
        [&](const QJsonObject& answer) { return TerminalInstructionQuestions::readCarriesNewInstruction(answer); },
        stop);
}

QCoro::Task<std::optional<PayloadExtraction>> CognitionService::extractPayload(QString apiKey, QString utterance,
                                                                               QString purpose, QStringList targetTerms,
                                                                               bool mediaIdentity,
                                                                               std::stop_token stop) {
    QPointer<CognitionService> self(this);
    const double start = uptimeSeconds();
    auto asking = askTextModel(
        apiKey, TerminalInstructionQuestions::payload(utterance, purpose, targetTerms, mediaIdentity), stop);
    const Asked asked = co_await asking;
    if (!self || asked.model.isEmpty()) co_return std::nullopt;
    if (!asked.answer) {
        qCInfo(lcCognition, "payload extraction failed (model=%s)", qPrintable(asked.model));
        co_return std::nullopt;
    }
    std::optional<PayloadExtraction> extraction =
        TerminalInstructionQuestions::readPayload(*asked.answer, mediaIdentity);
    if (!extraction) {
        qCInfo(lcCognition, "payload extraction missing media payload (model=%s)", qPrintable(asked.model));
        co_return std::nullopt;
    }
    extraction->latencyMs = qint64((uptimeSeconds() - start) * 1000);
    qCInfo(lcCognition, "payload extraction ok latency=%lldms chars=%lld", extraction->latencyMs,
           qint64(extraction->payload.size()));
    co_return extraction;
}

// --- Named-app delivery ----------------------------------------------------

QCoro::Task<std::optional<AppDeliverySemanticProposal>> CognitionService::proposeNamedAppDelivery(
    QString apiKey, QString utterance, QList<SemanticAppDeliveryTarget> targets, bool allowImplicitCurrentTarget,
    std::optional<QString> activeWorkflowGoal, std::stop_token stop) {
    if (targets.isEmpty()) co_return std::nullopt;
    const NamedAppDeliveryQuestion::Input input{utterance, targets, allowImplicitCurrentTarget, activeWorkflowGoal};
    auto asking = askTextModel(apiKey, NamedAppDeliveryQuestion::request(input), stop);
    const Asked asked = co_await asking;
    if (asked.model.isEmpty()) co_return std::nullopt;
    const NamedAppDeliveryQuestion::Admission admission = NamedAppDeliveryQuestion::admit(input, asked.answer);
    qCInfo(lcCognition, "named-app intent json=%d surface=%s proposed=%s admitted=%s target_matched=%d",
           admission.json ? 1 : 0, qPrintable(admission.surface), qPrintable(admission.proposed),
           qPrintable(admission.result.operation), admission.targetMatched ? 1 : 0);
    co_return admission.result;
}

// --- Visible controls and computer-use steps -----------------------------------

QCoro::Task<std::optional<NamedAppControlSemanticProposal>> CognitionService::proposeNamedAppVisibleControl(
    QString apiKey, QString utterance, SemanticAppDeliveryTarget target, SemanticNamedAppControlSnapshot snapshot,
    std::optional<QString> workflowContext, std::optional<QString> appGuidance, std::stop_token stop) {
    QPointer<CognitionService> self(this);
    if (snapshot.candidates.isEmpty()) co_return std::nullopt;
    if (workflowContext) {
        const VisibleControlQuestions::ProposalInput input{utterance, target, snapshot, workflowContext, appGuidance};
        auto walking = withAvailableFullModel<NamedAppControlSemanticProposal>(
            apiKey, 40.0, true,
            [this, apiKey, input, stop](QString model, double remaining) {
                return proposeWorkflowControl(apiKey, input, model, uptimeSeconds() + remaining, stop);
            },
            stop);
        co_return co_await walking;
    }
    auto resolving = resolveTextModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model) co_return std::nullopt;
    const double deadline = uptimeSeconds() + 2.0;
    // A direct request carries no guidance: it names its control itself.
    const QuestionRequest request =
        VisibleControlQuestions::proposal({utterance, target, snapshot, std::nullopt, std::nullopt});
    Question question = questionFor(apiKey, *model, request, stop);
    question.timeout = std::min(deadline - uptimeSeconds(), 2.0);
    if (!(question.timeout > 0) || stop.stop_requested()) co_return std::nullopt;
    auto asking = generateJSON(question);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self || !answer || stop.stop_requested()) co_return std::nullopt;
    co_return VisibleControlQuestions::readProposal(*answer);
}

QCoro::Task<std::optional<NamedAppControlSemanticProposal>> CognitionService::proposeWorkflowControl(
    QString apiKey, VisibleControlQuestions::ProposalInput input, QString model, double deadline,
    std::stop_token stop) {
    QPointer<CognitionService> self(this);
    const QuestionRequest request = VisibleControlQuestions::proposal(input);
    QString rejection;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Question question = questionFor(apiKey, model, request, stop);
        question.prompt += rejection;
        question.timeout = std::min(deadline - uptimeSeconds(), request.timeout);
        question.pinnedModel = true;
        if (!(question.timeout > 0) || stop.stop_requested()) co_return std::nullopt;
        auto asking = generateJSON(question);
        const std::optional<QJsonObject> answer = co_await asking;
        if (!self || !answer || stop.stop_requested()) co_return std::nullopt;
        const std::optional<NamedAppControlSemanticProposal> proposal = VisibleControlQuestions::readProposal(*answer);
        if (!proposal) co_return std::nullopt;
        if (proposal->operation != u"click") co_return proposal;
        if (proposal->confidence != u"high") co_return std::nullopt;
        const auto bound = VisibleControlQuestions::bindClicks(proposal->targetKeys, input.snapshot);
        if (!bound) co_return std::nullopt;
        QStringList titles;
        for (const SemanticNamedAppControlCandidate& control : *bound) titles.append(control.title);
        if (!ComputerControlConsequencePolicy::requiresIndependentCheck(titles)) co_return proposal;

        const double remaining = std::min(deadline - uptimeSeconds(), 12.0);
        if (!(remaining > 0)) co_return std::nullopt;
        auto checking =
            checkNextControls(apiKey, input.utterance, *bound, *input.workflowContext, model, remaining, stop);
        const std::optional<bool> verdict = co_await checking;
        if (!self || !verdict) co_return std::nullopt;
        if (*verdict) co_return proposal;
        rejection = VisibleControlQuestions::rejectionBlock(VisibleControlQuestions::stepLines(*bound));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<NamedAppControlSemanticProposal>> CognitionService::proposeFastComputerUseStep(
    QString apiKey, QString utterance, SemanticAppDeliveryTarget target, SemanticNamedAppControlSnapshot snapshot,
    QString workflowContext, std::optional<QString> appGuidance, double timeout, std::stop_token stop) {
    QPointer<CognitionService> self(this);
    if (snapshot.candidates.isEmpty()) co_return std::nullopt;
    auto resolving = resolveTextModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model) co_return std::nullopt;
    const VisibleControlQuestions::ProposalInput input{utterance, target, snapshot, workflowContext, appGuidance};
    Question question = questionFor(apiKey, *model, VisibleControlQuestions::proposal(input), stop);
    question.timeout = timeout;
    question.diagnosticLabel = QStringLiteral("computer_control_fast_proposal");
    question.pinnedModel = true;
    auto asking = generateJSON(question);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self || !answer || stop.stop_requested()) co_return std::nullopt;
    const std::optional<NamedAppControlSemanticProposal> proposal = VisibleControlQuestions::readProposal(*answer);
    if (!proposal) co_return std::nullopt;
    co_return VisibleControlQuestions::admitFastStep(*proposal, input);
}

QCoro::Task<std::optional<bool>> CognitionService::verifyComputerUseNextControls(
    QString apiKey, QString originalGoal, QList<SemanticNamedAppControlCandidate> selectedControls,
    QString currentState, std::stop_token stop) {
    auto walking = withAvailableFullModel<bool>(
        apiKey, 12.0, true,
        [this, apiKey, originalGoal, selectedControls, currentState, stop](QString model, double remaining) {
            return checkNextControls(apiKey, originalGoal, selectedControls, currentState, model, remaining, stop);
        },
        stop);
    co_return co_await walking;
}

QCoro::Task<std::optional<bool>> CognitionService::checkNextControls(
    QString apiKey, QString originalGoal, QList<SemanticNamedAppControlCandidate> selectedControls,
    QString currentState, QString model, double timeout, std::stop_token stop) {
    QPointer<CognitionService> self(this);
    const std::optional<QuestionRequest> request =
        VisibleControlQuestions::check(originalGoal, selectedControls, currentState);
    if (!request || !(timeout > 0) || stop.stop_requested()) co_return std::nullopt;
    Question question = questionFor(apiKey, model, *request, stop);
    question.timeout = timeout;
    question.pinnedModel = true;
    auto asking = generateJSON(question);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self || !answer || stop.stop_requested()) co_return std::nullopt;
    co_return VisibleControlQuestions::readCheck(*answer);
}

// --- Screen grounding and vision verdicts ---------------------------------------

QCoro::Task<std::optional<ScreenDeliveryGrounding>> CognitionService::groundScreenDelivery(
    QString apiKey, QByteArray screenJPEG, QString targetApp, QString deliveryGoal, std::stop_token stop) {
    QPointer<CognitionService> self(this);
    const double start = uptimeSeconds();
    auto resolving = resolveVisionModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model) co_return std::nullopt;
    Question question = questionFor(apiKey, *model, ScreenQuestions::grounding(targetApp, deliveryGoal), stop);
    question.imageJPEG = screenJPEG;
    auto asking = generateJSON(question);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self) co_return std::nullopt;
    std::optional<ScreenDeliveryGrounding> grounding =
        answer ? ScreenQuestions::readGrounding(*answer) : std::optional<ScreenDeliveryGrounding>();
    if (!grounding) {
        qCInfo(lcCognition, "screen grounding verdict unavailable (model=%s)", qPrintable(*model));
        co_return std::nullopt;
    }
    grounding->latencyMs = qint64((uptimeSeconds() - start) * 1000);
    grounding->model = *model;
    qCInfo(lcCognition, "screen grounding state=%s latency=%lldms model=%s", qPrintable(grounding->stateRawValue),
           grounding->latencyMs, qPrintable(grounding->model));
    co_return grounding;
}

QCoro::Task<std::optional<bool>> CognitionService::confirmFocusedInput(QString apiKey, QByteArray screenJPEG,
                                                                       QString targetApp, std::stop_token stop) {
    auto asking = visionBooleanVerdict(apiKey, screenJPEG, ScreenQuestions::focusedInputQuestion(targetApp),
                                       QStringLiteral("focused-input"), stop);
    co_return co_await asking;
}

QCoro::Task<std::optional<bool>> CognitionService::visionBooleanVerdict(QString apiKey, QByteArray screenJPEG,
                                                                        QString question, QString label,
                                                                        std::stop_token stop) {
    QPointer<CognitionService> self(this);
    auto resolving = resolveVisionModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model) co_return std::nullopt;
    Question asked = questionFor(apiKey, *model, ScreenQuestions::booleanVerdict(question), stop);
    asked.imageJPEG = screenJPEG;
    auto asking = generateJSON(asked);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self) co_return std::nullopt;
    const std::optional<bool> verdict = answer ? ScreenQuestions::readBooleanVerdict(*answer) : std::nullopt;
    if (verdict)
        qCInfo(lcCognition, "vision %s verdict=%d", qPrintable(label), *verdict ? 1 : 0);
    else
        qCInfo(lcCognition, "vision %s verdict unavailable (model=%s)", qPrintable(label), qPrintable(*model));
    co_return verdict;
}

QCoro::Task<std::optional<ComputerUseGoalVerdict>> CognitionService::verifyComputerUseGoal(
    QString apiKey, QList<ComputerUseGoalEvidence> evidence, QString originalGoal, std::stop_token stop) {
    QPointer<CognitionService> self(this);
    if (evidence.isEmpty()) co_return std::nullopt;
    bool anyScreenshot = false;
    for (const ComputerUseGoalEvidence& observation : ScreenQuestions::keptEvidence(evidence))
        anyScreenshot = anyScreenshot || observation.screenshotJPEG.has_value();
    if (anyScreenshot) {
        auto walking = withAvailableFullModel<ComputerUseGoalVerdict>(
            apiKey, 12.0, true,
            [this, apiKey, evidence, originalGoal, stop](QString model, double remaining) {
                return judgeComputerUseGoal(apiKey, evidence, originalGoal, model, remaining, stop);
            },
            stop);
        co_return co_await walking;
    }
    auto resolving = resolveTextModel(apiKey);
    const std::optional<QString> model = co_await resolving;
    if (!self || !model) co_return std::nullopt;
    auto judging = judgeComputerUseGoal(apiKey, evidence, originalGoal, *model, 12.0, stop);
    co_return co_await judging;
}

QCoro::Task<std::optional<ComputerUseGoalVerdict>> CognitionService::judgeComputerUseGoal(
    QString apiKey, QList<ComputerUseGoalEvidence> evidence, QString originalGoal, QString model, double timeout,
    std::stop_token stop) {
    QPointer<CognitionService> self(this);
    Question question = questionFor(apiKey, model, ScreenQuestions::goal(evidence, originalGoal), stop);
    question.imageJPEGs = ScreenQuestions::goalImages(evidence);
    question.timeout = timeout;
    // Only the image judgement runs under the full-model runner, pinned to its model.
    question.pinnedModel = question.isImageCall();
    auto asking = generateJSON(question);
    const std::optional<QJsonObject> answer = co_await asking;
    if (!self || !answer) co_return std::nullopt;
    co_return ScreenQuestions::readGoal(*answer);
}

}  // namespace qm
