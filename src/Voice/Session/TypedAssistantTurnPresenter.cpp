#include "Voice/Session/TypedAssistantTurnPresenter.h"

#include <algorithm>
#include <chrono>

#include "Core/AppShell/AppState.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

namespace {

bool typedTurnIsBlank(const QString& text) { return text.trimmed().isEmpty(); }

QString typedTurnStatus(const QJsonObject& result) {
    const QJsonValue status = result.value(QStringLiteral("status"));
    return status.isString() ? status.toString() : QString();
}

bool typedTurnIsTrue(const QJsonObject& result, const QString& key) {
    const QJsonValue value = result.value(key);
    return value.isBool() && value.toBool();
}

}  // namespace

void TypedSubmissionTurnBoundary::record(const QJsonObject& result, quint64 epoch, qint64 generation) {
    const QString status = typedTurnStatus(result);
    const bool asks = (status == QLatin1String("needs_user") &&
                       !typedTurnIsBlank(result.value(QStringLiteral("question_for_user")).toString())) ||
                      (status == QLatin1String("confirmation_required") &&
                       !result.value(QStringLiteral("confirmation_token")).toString().isEmpty() &&
                       !typedTurnIsBlank(result.value(QStringLiteral("question")).toString()));
    if (asks) {
        questionEpoch = epoch;
        questionGeneration = generation;
    } else if (typedTurnIsTrue(result, "computer_use_complete")) {
        questionEpoch.reset();
        questionGeneration.reset();
    }
}

void TypedConfirmationPresentationState::record(const QJsonObject& result, quint64 resultEpoch, qint64 resultGeneration,
                                                quint64 captionClearGeneration) {
    if (typedTurnStatus(result) != QLatin1String("confirmation_required")) return;
    const QString resultToken = result.value(QStringLiteral("confirmation_token")).toString();
    const QString question = result.value(QStringLiteral("question")).toString().trimmed();
    if (resultToken.isEmpty() || question.isEmpty()) return;
    if (token == resultToken && epoch == resultEpoch && generation == resultGeneration && presentation &&
        presentation->question == question && presentation->captionClearGeneration == captionClearGeneration)
        return;
    token = resultToken;
    epoch = resultEpoch;
    generation = resultGeneration;
    presentation = TypedConfirmationPresentation{QUuid::createUuid(), question, captionClearGeneration};
}

TypedAssistantTurnPresenter::TypedAssistantTurnPresenter(AppState& state, Clock& clock,
                                                         TypedResponseLivenessPolicy liveness, double checkInterval,
                                                         QObject* parent)
    : QObject(parent),
      m_state(state),
      m_clock(clock),
      m_liveness(liveness),
      m_checkInterval(std::max(checkInterval, 0.005)) {}

TypedAssistantTurnPresenter::~TypedAssistantTurnPresenter() {
    if (m_livenessStop) m_livenessStop->request_stop();
}

double TypedAssistantTurnPresenter::now() const { return std::chrono::duration<double>(m_clock.uptime()).count(); }

void TypedAssistantTurnPresenter::beginUserTurn(const QString& text) {
    cancel();
    m_state.endCaptionTurn();
    m_assistantText.clear();
    m_captionTurnEnded = false;
    m_toolResultRevision = 0;
    m_assistantFeedbackRevision.reset();
    m_localFeedbackRevision.reset();
    m_toolStepFailed = m_toolStepNeedsUser = m_toolStepUnverified = m_toolStepRefusedAsAsked = false;
    m_toolStepDenied = m_toolStepActed = false;
    m_hasVerifiedToolGoal = m_completionFeedbackSettled = false;
    locallyTerminated = false;
    m_isAwaitingResponse = true;
    const double at = now();
    m_liveness.startedAt = at;
    m_liveness.lastProgressAt = at;
    m_liveness.generationCompleted = false;
    m_liveness.observedAudioDuration = 0;
    startLivenessMonitor();
    m_state.setLiveUserCaption(text);
    m_state.setVoicePhase(VoicePhase::thinking());
}

bool TypedAssistantTurnPresenter::receive(const GeminiLiveEvent::ServerContent& batch, bool recordProgress) {
    if (locallyTerminated) return false;
    if (recordProgress) observeProviderProgress(batch);
    bool appended = false;
    if (batch.outputTranscript && !batch.outputTranscript->isEmpty()) {
        appendAssistant(*batch.outputTranscript);
        appended = true;
    }
    if (batch.turnComplete) {
        cancel();
        m_state.endCaptionTurn();
        m_captionTurnEnded = true;
        m_state.setVoicePhase(VoicePhase::listening());
    }
    return appended;
}

void TypedAssistantTurnPresenter::observeProviderProgress(const GeminiLiveEvent::ServerContent& batch) {
    if (locallyTerminated || batch.turnComplete) return;
    qint64 audioBytes = 0;
    for (const auto& chunk : batch.audio) audioBytes += chunk.size();
    const bool hasText = batch.outputTranscript && !typedTurnIsBlank(*batch.outputTranscript);
    if (audioBytes == 0 && !hasText && !batch.generationComplete) return;
    if (!m_isAwaitingResponse) {
        m_isAwaitingResponse = true;
        startLivenessMonitor();
    }
    const double at = now();
    if (!m_liveness.startedAt) {
        m_liveness.startedAt = at;
        m_liveness.lastProgressAt = at;
        m_liveness.generationCompleted = false;
        m_liveness.observedAudioDuration = 0;
    }
    if (audioBytes > 0) {
        m_liveness.observedAudioDuration = std::min(m_liveness.observedAudioDuration + double(audioBytes) / 48000.0,
                                                    m_liveness.maximumResponseDuration);
        m_liveness.lastProgressAt = at;
    } else if (hasText) {
        m_liveness.lastProgressAt = at;
    }
    if (batch.generationComplete && !m_liveness.generationCompleted) {
        m_liveness.lastProgressAt = at;
        m_liveness.generationCompleted = true;
    }
}

void TypedAssistantTurnPresenter::appendAssistant(const QString& text) {
    if (text.isEmpty()) return;
    m_assistantText += text;
    // Once the model's turn ended its line is closed: text after it starts a line of its own,
    // without the blank lines that parted it from the model's words.
    QString caption = text;
    if (m_captionTurnEnded) {
        qsizetype start = 0;
        while (start < caption.size() && caption.at(start) == u'\n') ++start;
        caption.remove(0, start);
        m_captionTurnEnded = false;
    }
    m_state.appendCaption(CaptionLine::Speaker::tandrel, caption);
    if (!typedTurnIsBlank(text)) m_assistantFeedbackRevision = m_toolResultRevision;
}

bool TypedAssistantTurnPresenter::settleToolFeedback(const QString& outcome) {
    if (m_completionFeedbackSettled) return false;
    if (outcome == QLatin1String("cancelled") || outcome == QLatin1String("superseded")) return false;
    m_completionFeedbackSettled = true;
    const quint64 revision = m_toolResultRevision;
    if (revision == 0) return false;
    if (m_localFeedbackRevision == revision) return false;
    QString summary;
    bool suppressible = false;
    if (outcome == QLatin1String("completed") || m_hasVerifiedToolGoal) {
        summary = QStringLiteral("The requested result was independently verified.");
        suppressible = true;
    } else if (m_toolStepRefusedAsAsked && !m_toolStepNeedsUser && !m_toolStepDenied && !m_toolStepFailed &&
               !m_toolStepUnverified) {
        // What the user said not to do was not done: there is nothing for them to check.
        summary = QStringLiteral("Nothing was done, as you asked.");
        suppressible = true;
    } else if (m_toolStepActed && m_toolStepDenied && !m_toolStepNeedsUser && !m_toolStepFailed) {
        // The request acted; what was refused was an extra call of the model's own, which
        // leaves nothing blocked and nothing for the user to answer.
        summary = m_toolStepUnverified
                      ? QStringLiteral(
                            "The requested action was carried out, but its result was not independently verified. "
                            "An extra action your words didn't ask for was refused.")
                      : QStringLiteral(
                            "The requested action was carried out. An extra action your words didn't ask for was "
                            "refused.");
    } else if (m_toolStepNeedsUser || m_toolStepDenied || outcome == QLatin1String("needsUser")) {
        summary = QStringLiteral(
            "An action was blocked or needs your input. The full request was not verified. Check the app before "
            "trying again.");
    } else if (m_toolStepFailed || outcome == QLatin1String("failed")) {
        summary = QStringLiteral(
            "At least one action failed, and the full request was not verified. Some actions may have happened; "
            "check the app before trying again.");
    } else if (m_toolStepUnverified) {
        summary = QStringLiteral(
            "The full request was not independently verified. Some actions may have happened; check the app before "
            "trying again.");
    } else {
        summary = QStringLiteral(
            "The actions returned results, but Quillmere did not receive a final answer. Check the app before trying "
            "again.");
        suppressible = true;
    }
    if (suppressible && m_assistantFeedbackRevision == revision) return false;
    appendAssistant(m_assistantText.isEmpty() ? summary : QStringLiteral("\n\n") + summary);
    m_state.endCaptionTurn();
    return true;
}

void TypedAssistantTurnPresenter::fail(const QString& message) {
    m_completionFeedbackSettled = true;
    appendAssistant(m_assistantText.isEmpty() ? message : QStringLiteral("\n\n") + message);
    cancel();
    m_state.endCaptionTurn();
    m_state.setVoicePhase(VoicePhase::listening());
}

void TypedAssistantTurnPresenter::cancel() {
    m_livenessGeneration = QUuid::createUuid();
    m_livenessRunning = false;
    if (m_livenessStop) m_livenessStop->request_stop();
    m_livenessStop.reset();
    m_liveness.startedAt.reset();
    m_liveness.lastProgressAt.reset();
    m_liveness.generationCompleted = false;
    m_liveness.observedAudioDuration = 0;
    m_isAwaitingResponse = false;
}

void TypedAssistantTurnPresenter::recordToolResult(const QJsonObject& result) {
    const QString status = typedTurnStatus(result);
    const QJsonValue verifiedValue = result.value(QStringLiteral("verified"));
    const bool verifiedTrue = verifiedValue.isBool() && verifiedValue.toBool();
    const bool verifiedFalse = verifiedValue.isBool() && !verifiedValue.toBool();
    ++m_toolResultRevision;
    if (status == QLatin1String("failed") || (status.isEmpty() && result.contains(QStringLiteral("error"))))
        m_toolStepFailed = true;
    static const QStringList needsUser = {QStringLiteral("confirmation_required"), QStringLiteral("needs_confirmation"),
                                          QStringLiteral("needs_user"), QStringLiteral("pending")};
    if (typedTurnIsTrue(result, GateKeys::kRefusedAsAsked))
        m_toolStepRefusedAsAsked = true;
    else if (status == QLatin1String("denied"))
        m_toolStepDenied = true;
    else if (needsUser.contains(status))
        m_toolStepNeedsUser = true;
    // A read succeeds too; only a step whose effect was committed did what was asked. A key
    // posted without a reading to check it against is committed too, its result unproven.
    if ((status == QLatin1String("succeeded") || status == QLatin1String("uncertain")) &&
        typedTurnIsTrue(result, "effect_committed"))
        m_toolStepActed = true;
    static const QStringList unverified = {QStringLiteral("pending_verification"), QStringLiteral("uncertain"),
                                           QStringLiteral("not_verified")};
    if (verifiedFalse || unverified.contains(status)) m_toolStepUnverified = true;
    if (status == QLatin1String("succeeded") && verifiedTrue && typedTurnIsTrue(result, "computer_use_complete"))
        m_hasVerifiedToolGoal = true;
    if (typedTurnIsTrue(result, GateKeys::kSemanticFeedbackReported)) m_localFeedbackRevision = m_toolResultRevision;
}

QCoro::Task<> runTypedTurnLiveness(QPointer<TypedAssistantTurnPresenter> self, QUuid generation, std::stop_token stop) {
    Clock* clock = &self->m_clock;
    const auto period = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(self->m_checkInterval));
    while (true) {
        co_await clock->sleep(period, stop);
        if (stop.stop_requested() || !self || self->m_livenessGeneration != generation || !self->m_isAwaitingResponse)
            co_return;
        TypedResponseLivenessPolicy& liveness = self->m_liveness;
        const double at = self->now();
        const bool waiting = self->waitingOnLocalWork ? self->waitingOnLocalWork() : false;
        if (!liveness.startedAt || !liveness.lastProgressAt) continue;
        if (waiting) {
            liveness.startedAt = at;
            liveness.lastProgressAt = at;
            continue;
        }
        double limit = liveness.generationCompleted ? liveness.completionGrace : liveness.inactivityLimit;
        if (liveness.observedAudioDuration > 0) limit = std::max(limit, liveness.observedAudioDuration + 30);
        limit = std::min(limit, liveness.maximumResponseDuration);
        const bool stalled =
            at - *liveness.startedAt >= liveness.maximumResponseDuration || at - *liveness.lastProgressAt >= limit;
        if (!stalled) continue;
        self->m_livenessRunning = false;
        if (self->onResponseStalled) self->onResponseStalled();
        co_return;
    }
}

void TypedAssistantTurnPresenter::startLivenessMonitor() {
    if (!onResponseStalled || m_livenessRunning) return;
    m_livenessRunning = true;
    m_livenessStop.emplace();
    runTypedTurnLiveness(QPointer(this), m_livenessGeneration, m_livenessStop->get_token());
}

}  // namespace qm
