#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Cognition/Questions/NamedAppDeliveryQuestion.h"
#include "Cognition/Questions/QuestionRequest.h"
#include "Cognition/Questions/ReceiptLanguageDecision.h"
#include "Cognition/Questions/ScreenQuestions.h"
#include "Cognition/Questions/SessionQuestions.h"
#include "Cognition/Questions/TerminalDelegationQuestions.h"
#include "Cognition/Questions/TerminalInstructionQuestions.h"
#include "Cognition/Questions/TerminalIntentQuestions.h"
#include "Cognition/Questions/TerminalTaskQuestions.h"
#include "Cognition/Questions/VisibleControlQuestions.h"
#include "Core/Attention/CognitionProviderBlock.h"
#include "Core/Attention/ProviderLimitNotice.h"

namespace qm {

class Clock;
struct CognitionResolution;

// Asks the provider's text and vision models questions whose answer must be a
// JSON object shaped by a response schema, for the rest of the system: one time
// budget per question, model discovery and ranking per API key, quota blocks with
// their notices, and the on-device model as the last resort for text questions.
// Nothing here fails loudly: every failure is no answer, and the caller keeps to
// its own deterministic path.
//
// Main thread. Operations interleave at their awaits, so every decision that
// spans one re-checks the key scope and the quota revision it captured.
class CognitionService : public QObject {
public:
    // (prompt, schema, maximum output tokens, seconds left, stop) to an answer.
    using OnDeviceResponder = std::function<QCoro::Task<std::optional<QJsonObject>>(
        QString prompt, QJsonObject schema, int maxOutputTokens, double timeout, std::stop_token stop)>;
    using LimitObserver = std::function<void(std::uint64_t publication, const std::optional<ProviderLimitNotice>&)>;

    // Stands for the on-device responder wherever a model name is expected; never
    // sent to the REST interface.
    static constexpr char onDeviceModel[] = "apple-intelligence-on-device";
    static constexpr char fallbackTextModel[] = "gemini-flash-lite-latest";
    static constexpr char preferredFullModel[] = "gemini-3.7-flash";

    // The container's service: the provider's endpoint (the real service unless a
    // harness run names its local fake), the system's on-device model as the fallback.
    explicit CognitionService(Clock& clock, GenerativeLanguageEndpoint endpoint = {}, QObject* parent = nullptr);
    // No responder: no on-device fallback.
    CognitionService(Clock& clock, GenerativeLanguageEndpoint endpoint, OnDeviceResponder onDeviceResponder,
                     QObject* parent = nullptr);
    ~CognitionService() override;

    struct Question {
        QString apiKey;  // white space and line breaks at the ends are ignored
        QString model;   // the first model to ask
        QString prompt;
        QJsonObject schema;  // the API's own schema form, sent unchanged
        int maxOutputTokens = 0;
        std::optional<QByteArray> imageJPEG;
        QList<QByteArray> imageJPEGs;
        double timeout = 0;  // seconds, over every model tried
        std::optional<QString> diagnosticLabel;
        // Keep to `model`: a blocked model answers nothing instead of moving on.
        bool pinnedModel = false;
        std::stop_token stop;

        bool isImageCall() const { return imageJPEG.has_value() || !imageJPEGs.isEmpty(); }
    };

    // The answer object, or nothing.
    QCoro::Task<std::optional<QJsonObject>> generateJSON(Question question);
    // The request body sent for `question` to `model` (also its output budget).
    static QByteArray requestBody(const Question& question, const QString& model);

    QCoro::Task<std::optional<QString>> resolveTextModel(QString apiKey);
    QCoro::Task<std::optional<QString>> resolveVisionModel(QString apiKey);
    QCoro::Task<void> prewarmTextModel(QString apiKey);

    // Runs `operation` (model, seconds left) on an available full model, pinned
    // to it, and moves to the next one when the model was blocked or marked
    // unavailable during the attempt; all within `timeout` seconds.
    template <typename Answer>
    QCoro::Task<std::optional<Answer>> withAvailableFullModel(
        QString apiKey, double timeout, bool interactive,
        std::function<QCoro::Task<std::optional<Answer>>(QString model, double remaining)> operation,
        std::stop_token stop = {});

    // Model choice, read from the state of the current key scope.
    std::optional<QString> availableFullModel() const;
    std::optional<QString> availableInteractiveModel(const QSet<QString>& excluding) const;
    std::optional<QString> nextUnblockedModel(const QString& after, bool imageCall,
                                              const QSet<QString>& attempted) const;

    // Limit status.
    std::optional<CognitionProviderBlock> providerBlock(const QString& apiKey, const std::optional<QString>& model);
    std::optional<CognitionProviderBlock> computerUseProviderBlock(const QString& apiKey);
    void requestQuotaRecheck(const QString& apiKey);
    // A publication number greater than every one handed out before.
    std::uint64_t resetLimitStatus(const QString& apiKey);
    void publishLimitStatus();
    LimitObserver limitObserver;

    // State of the key scope, for the container and tests.
    std::optional<QString> modelResolutionKey() const { return m_modelResolutionKey; }
    const QStringList& advertisedFullModels() const { return m_advertisedFullModels; }
    const QStringList& advertisedTextModels() const { return m_advertisedTextModels; }
    std::optional<QString> cachedTextModel() const { return m_cachedTextModel; }
    std::optional<QString> preferredWorkingFullModel() const { return m_preferredWorkingFullModel; }
    bool isFullModelAvailable(const QString& model) const;

    // The questions. Each resolves its model, asks once through generateJSON and
    // reads the answer; none throws, and no answer means the caller keeps to its
    // own deterministic path. Every answer is a proposal the caller binds.

    // Session, workspace, browser and receipt language.
    QCoro::Task<std::optional<PinnedWorkspaceSwitchSemanticProposal>> classifyPinnedWorkspaceSwitchIntent(
        QString apiKey, QString utterance, QString workspaceName, std::stop_token stop = {});
    QCoro::Task<std::optional<GenericBrowserReferenceSemanticProposal>> classifyGenericBrowserSurfaceReference(
        QString apiKey, QString utterance, std::stop_token stop = {});
    QCoro::Task<std::optional<VoiceSessionDeactivationSemanticProposal>> classifyVoiceSessionDeactivationIntent(
        QString apiKey, QString utterance, std::stop_token stop = {});
    QCoro::Task<std::optional<BrowserLinkSelectionSemanticProposal>> classifyBrowserLinkSelectionIntent(
        QString apiKey, QString utterance, std::stop_token stop = {});
    QCoro::Task<std::optional<ReceiptLanguageDecision>> resolveReceiptLanguage(
        QString apiKey, QString userText, std::optional<QString> persistentLanguage, std::stop_token stop = {});

    // Terminal tasks.
    QCoro::Task<std::optional<ShadowTaskVerdict>> shadowClassifyFinishedTask(QString apiKey, QString terminalTitle,
                                                                             QString agentName, QString promptSummary,
                                                                             QString outputTail,
                                                                             QString deterministicState,
                                                                             std::stop_token stop = {});
    QCoro::Task<std::optional<QString>> summarizeAgentTaskTitle(QString apiKey, QString agentName, QString currentTitle,
                                                                QString userRequest, std::stop_token stop = {});
    QCoro::Task<std::optional<QString>> summarizeAgentTaskTitleFromScreen(QString apiKey, QString agentName,
                                                                          QString currentTitle, QString screenTail,
                                                                          std::stop_token stop = {});
    QCoro::Task<std::optional<ComposerReading>> classifyTerminalComposer(QString apiKey, QString agentName,
                                                                         QString tail, std::stop_token stop = {});

    // Terminal delegation.
    QCoro::Task<std::optional<TerminalDelegationSemanticProposal>> proposeTerminalDelegation(
        QString apiKey, QString utterance, QList<SemanticTerminalDelegationSource> sources,
        QList<SemanticTerminalDelegationTarget> targets, QList<SemanticTerminalDelegationRetry> retries,
        std::stop_token stop = {});
    QCoro::Task<PinnedTerminalDelegationDecision> proposePinnedNamedTerminalDelegation(
        QString apiKey, QString utterance, SemanticTerminalDelegationTarget target, std::stop_token stop = {});

    // Terminal intents.
    QCoro::Task<std::optional<TerminalSubmissionSemanticProposal>> classifyTerminalSubmissionIntent(
        QString apiKey, QString utterance, std::stop_token stop = {});
    QCoro::Task<std::optional<AggregateTerminalStatusSemanticProposal>> classifyAggregateTerminalStatusIntent(
        QString apiKey, QString utterance, std::stop_token stop = {});
    QCoro::Task<std::optional<NamedTerminalStatusSemanticProposal>> classifyNamedTerminalStatusIntent(
        QString apiKey, QString utterance, QString terminalTitle, std::stop_token stop = {});
    QCoro::Task<std::optional<qint64>> classifyTerminalCreateCount(QString apiKey, QString utterance,
                                                                   qint64 providerCallCount, std::stop_token stop = {});

    // Terminal instruction boundaries and payloads.
    QCoro::Task<std::optional<TerminalInstructionCompletionPolicy::Boundary>> extractTerminalInstructionBoundaries(
        QString apiKey, QString utterance, QString terminalTitle, QString agentName, bool locallyBoundImplicitFocus,
        std::stop_token stop = {});
    QCoro::Task<std::optional<bool>> verifyCompleteTerminalInstruction(QString apiKey, QString utterance,
                                                                       QString candidate, QString terminalTitle,
                                                                       QString agentName, std::stop_token stop = {});
    QCoro::Task<std::optional<bool>> utteranceCarriesNewInstruction(QString apiKey, QString utterance,
                                                                    std::stop_token stop = {});
    QCoro::Task<std::optional<PayloadExtraction>> extractPayload(QString apiKey, QString utterance, QString purpose,
                                                                 QStringList targetTerms, bool mediaIdentity,
                                                                 std::stop_token stop = {});

    // Named-app delivery: none only when nothing was asked (no candidates, no
    // text model); otherwise an admitted proposal or the none proposal.
    QCoro::Task<std::optional<AppDeliverySemanticProposal>> proposeNamedAppDelivery(
        QString apiKey, QString utterance, QList<SemanticAppDeliveryTarget> targets, bool allowImplicitCurrentTarget,
        std::optional<QString> activeWorkflowGoal, std::stop_token stop = {});

    // Visible controls and computer-use steps.
    QCoro::Task<std::optional<NamedAppControlSemanticProposal>> proposeNamedAppVisibleControl(
        QString apiKey, QString utterance, SemanticAppDeliveryTarget target, SemanticNamedAppControlSnapshot snapshot,
        std::optional<QString> workflowContext, std::optional<QString> appGuidance, std::stop_token stop = {});
    QCoro::Task<std::optional<NamedAppControlSemanticProposal>> proposeFastComputerUseStep(
        QString apiKey, QString utterance, SemanticAppDeliveryTarget target, SemanticNamedAppControlSnapshot snapshot,
        QString workflowContext, std::optional<QString> appGuidance, double timeout, std::stop_token stop = {});
    // True: a confirmed valid next step; false: rejected; none: no verdict.
    QCoro::Task<std::optional<bool>> verifyComputerUseNextControls(
        QString apiKey, QString originalGoal, QList<SemanticNamedAppControlCandidate> selectedControls,
        QString currentState, std::stop_token stop = {});

    // Screen grounding and vision verdicts.
    QCoro::Task<std::optional<ScreenDeliveryGrounding>> groundScreenDelivery(QString apiKey, QByteArray screenJPEG,
                                                                             QString targetApp, QString deliveryGoal,
                                                                             std::stop_token stop = {});
    QCoro::Task<std::optional<bool>> confirmFocusedInput(QString apiKey, QByteArray screenJPEG, QString targetApp,
                                                         std::stop_token stop = {});
    // `question` is the whole prompt; `label` names it in the log.
    QCoro::Task<std::optional<bool>> visionBooleanVerdict(QString apiKey, QByteArray screenJPEG, QString question,
                                                          QString label, std::stop_token stop = {});
    QCoro::Task<std::optional<ComputerUseGoalVerdict>> verifyComputerUseGoal(QString apiKey,
                                                                             QList<ComputerUseGoalEvidence> evidence,
                                                                             QString originalGoal,
                                                                             std::stop_token stop = {});

private:
    // A question with its resolved model: `model` empty when none resolved.
    struct Asked {
        QString model;
        std::optional<QJsonObject> answer;
    };
    Question questionFor(const QString& apiKey, const QString& model, const QuestionRequest& request,
                         std::stop_token stop) const;
    QCoro::Task<Asked> askTextModel(QString apiKey, QuestionRequest request, std::stop_token stop);
    // Asks `request` and reads the answer with `read`; none when no answer came back.
    template <typename Read>
    auto askAndRead(QString apiKey, QuestionRequest request, Read read, std::stop_token stop)
        -> QCoro::Task<decltype(read(std::declval<const QJsonObject&>()))> {
        auto asking = askTextModel(std::move(apiKey), std::move(request), stop);
        const Asked asked = co_await asking;
        if (!asked.answer) co_return std::nullopt;
        co_return read(*asked.answer);
    }
    QCoro::Task<std::optional<NamedAppControlSemanticProposal>> proposeWorkflowControl(
        QString apiKey, VisibleControlQuestions::ProposalInput input, QString model, double deadline,
        std::stop_token stop);
    QCoro::Task<std::optional<bool>> checkNextControls(QString apiKey, QString originalGoal,
                                                       QList<SemanticNamedAppControlCandidate> selectedControls,
                                                       QString currentState, QString model, double timeout,
                                                       std::stop_token stop);
    QCoro::Task<std::optional<ComputerUseGoalVerdict>> judgeComputerUseGoal(QString apiKey,
                                                                            QList<ComputerUseGoalEvidence> evidence,
                                                                            QString originalGoal, QString model,
                                                                            double timeout, std::stop_token stop);

    QCoro::Task<std::optional<QJsonObject>> requestJSON(Question question, QString model);
    QCoro::Task<QStringList> discoverGenerateContentModels(QString apiKey, std::stop_token stop);
    QCoro::Task<bool> runFullModelWalk(QString apiKey, double timeout, bool interactive,
                                       std::function<QCoro::Task<bool>(QString model, double remaining)> operation,
                                       std::stop_token stop);
    void scopeModelCache(const QString& trimmedKey);
    bool keyMatches(const QString& apiKey) const;
    void recordHttpStatus(int status, const QString& model, const QByteArray& data,
                          const std::optional<QString>& retryAfter, const QString& trimmedKey, std::uint64_t revision);
    double uptimeSeconds() const;

    Clock& m_clock;
    const GenerativeLanguageEndpoint m_endpoint;
    const OnDeviceResponder m_onDeviceResponder;

    std::optional<QString> m_modelResolutionKey;
    std::shared_ptr<CognitionResolution> m_textResolution;
    std::shared_ptr<CognitionResolution> m_visionResolution;
    std::optional<QString> m_cachedTextModel;
    std::optional<QString> m_cachedVisionModel;
    QStringList m_advertisedFullModels;
    QStringList m_advertisedTextModels;
    std::optional<QString> m_preferredWorkingFullModel;
    QHash<QString, double> m_fullModelUnavailableUntil;  // uptime seconds
    std::map<QString, CognitionProviderBlock> m_providerBlocks;
    std::uint64_t m_quotaRevision = 0;
    std::uint64_t m_limitPublication = 0;
};

template <typename Answer>
QCoro::Task<std::optional<Answer>> CognitionService::withAvailableFullModel(
    QString apiKey, double timeout, bool interactive,
    std::function<QCoro::Task<std::optional<Answer>>(QString model, double remaining)> operation,
    std::stop_token stop) {
    auto answer = std::make_shared<std::optional<Answer>>();
    auto attempt = [operation, answer](QString model, double remaining) -> QCoro::Task<bool> {
        auto running = operation(model, remaining);
        *answer = co_await running;
        co_return answer->has_value();
    };
    auto walking = runFullModelWalk(apiKey, timeout, interactive, attempt, stop);
    const bool answered = co_await walking;
    if (!answered) co_return std::nullopt;
    co_return std::move(*answer);
}

}  // namespace qm
