#include "Voice/Dispatch/LocalActionReceipts.h"

#include <cmath>
#include <memory>

#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/Toast.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Live/ReceiptLanguageCatalog.h"
#include "Voice/Live/ReceiptLanguageFastPath.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/TypedAssistantTurnPresenter.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"

QM_LOGGING_CATEGORY(lcLocalActionReceipts, "voice")

namespace qm {

namespace {

// The toast of a launch comes a moment after its caption, so the two do not arrive as one.
// A wait cut short still posts; a toast whose centre is gone is dropped.
QCoro::Task<> postToastLater(Clock& clock, QPointer<ErrorCenter> errors, Toast toast, Nanoseconds delay,
                             std::chrono::milliseconds dismissAfter, std::stop_token stop) {
    co_await clock.sleep(delay, stop);
    if (errors) errors->post(std::move(toast), dismissAfter);
}

}  // namespace

LocalActionReceipts::LocalActionReceipts(Host& host, AppState& state, VoiceSessionServices& services, Parts parts)
    : m_host(host), m_state(state), m_services(services), m_parts(parts) {}

LocalActionReceipts::~LocalActionReceipts() { m_lifetime.request_stop(); }

void LocalActionReceipts::tell(const QList<LocalReceiptNotice>& notices) {
    for (const LocalReceiptNotice& notice : notices) {
        takeTurnOver(notice.suppresses, notice.armsSuppressionTail);
        if (notice.toast && !notice.toast->deferredBy) postToast(notice);
        publishLocalActionReceipt(notice.title, notice.message, notice.spokenText, notice.speak);
        if (notice.toast && notice.toast->deferredBy) postToast(notice);
    }
}

void LocalActionReceipts::takeTurnOver(std::optional<LocalReplySuppression> family, bool armTail) {
    VoiceTurn& turn = m_host.turn();
    if (family) turn.suppressReply(*family);
    if (armTail) turn.markLocalReceiptAssistantSuppressionTail();
    m_parts.turns.setPendingModelTranscript(QString());
    m_state.discardCurrentCaption(CaptionLine::Speaker::tandrel);
    m_host.audio().flushPlayback(true, 0.9, false);
    m_parts.caption.interruptAssistantCaption();
    m_parts.turns.setPendingModelTranscript(QString());
}

void LocalActionReceipts::postToast(const LocalReceiptNotice& notice) {
    if (!m_services.errors || !notice.toast) return;
    Toast toast = Toast::make(notice.toast->style, notice.title, notice.toast->message.value_or(notice.message));
    if (!notice.toast->deferredBy) {
        m_services.errors->post(std::move(toast), notice.toast->dismissAfter);
        return;
    }
    postToastLater(*m_services.clock, QPointer(m_services.errors), std::move(toast), *notice.toast->deferredBy,
                   notice.toast->dismissAfter, m_lifetime.get_token());
}

void LocalActionReceipts::publishLocalActionReceipt(const QString& title, const QString& message,
                                                    const std::optional<QString>& spokenText, bool speak) {
    VoiceTurn& turn = m_host.turn();
    if (m_host.isTextOnlySession()) m_parts.typed.typedTurnPresenter().markLocalFeedback();
    if (turn.metricRequestID() && m_services.requestMetrics)
        m_services.requestMetrics->markFeedback(*turn.metricRequestID(), m_host.uptimeSeconds());
    const QUuid line = m_state.beginCaption(CaptionLine::Speaker::tandrel);
    m_state.setCaption(line, title + QStringLiteral(". ") + message);
    m_state.finalizeCaption(line);
    if (!speak || !m_host.isActive() || m_host.privacyPurgeInProgress()) return;

    turn.markLocalReceiptSpoken();
    turn.enterProviderToolSpeechPhase(ProviderToolSpeechLifecyclePolicy::Phase{
        ProviderToolSpeechLifecyclePolicy::Phase::Kind::executing, turn.epoch(), m_host.sessionGeneration()});
    if (m_host.isTextOnlySession()) return;

    ReceiptLanguageResolver& language = m_parts.language;
    if (language.decidingEpoch() != turn.epoch())
        language.prepareReceiptLanguage(turn.finalUserAuthorityText().isEmpty() ? turn.latestUserIntentText()
                                                                                : turn.finalUserAuthorityText());
    PlaybackRequest request;
    request.generation = m_host.sessionGeneration();
    request.epoch = turn.epoch();
    request.title = title;
    request.spokenText = spokenText.value_or(title);
    if (language.decidingEpoch() == turn.epoch()) request.language = language.languageTask();
    if (language.resolved() && language.resolved()->epoch == turn.epoch())
        request.decision = language.resolved()->decision;
    else if (language.decidingEpoch() == turn.epoch())
        request.decision =
            ReceiptLanguageFastPath::decision(language.decidingAuthority(), language.persistentLanguage());
    playReceipt(QPointer(this), std::move(request), m_receiptPlaybackTask.start());
}

QCoro::Task<> LocalActionReceipts::playReceipt(QPointer<LocalActionReceipts> self, PlaybackRequest request,
                                               std::stop_token stop) {
    std::optional<ReceiptLanguageDecision> decision = request.decision;
    if (!decision && request.language) {
        auto waiting = request.language->wait(stop);
        const std::optional<std::optional<ReceiptLanguageDecision>> answer = co_await waiting;
        if (answer) decision = *answer;
    }
    if (!self || stop.stop_requested() || !self->m_host.isActive() ||
        self->m_host.sessionGeneration() != request.generation || self->m_host.turn().epoch() != request.epoch)
        co_return;
    self->speakReceipt(request, decision);
}

void LocalActionReceipts::speakReceipt(const PlaybackRequest& request,
                                       const std::optional<ReceiptLanguageDecision>& decision) {
    if (decision) {
        if (const std::optional<QString> text =
                ReceiptLanguageCatalog::spokenText(request.title, request.spokenText, decision->responseLanguage)) {
            renderVerifiedReceipt(*text, request.epoch, request.generation);
            return;
        }
    }
    m_state.setActivityHint(QStringLiteral("Verified result available in captions"));
}

void LocalActionReceipts::renderVerifiedReceipt(const QString& text, quint64 epoch, qint64 generation) {
    if (!m_services.receiptSpeech) return;
    auto render = std::make_shared<RenderState>();
    render->startedAt = m_host.uptimeSeconds();
    render->playbackEpoch = ++m_localReceiptPlaybackEpoch;
    render->text = text;
    m_services.receiptSpeech->render(
        text,
        [self = QPointer(this), render, epoch, generation](const QByteArray& pcm) {
            if (self) self->receiveReceiptAudio(*render, pcm, epoch, generation);
        },
        [self = QPointer(this), render, epoch, generation](bool verified) {
            if (self) self->finishReceiptAudio(*render, verified, epoch, generation);
        });
}

bool LocalActionReceipts::receiptIsCurrent(quint64 epoch, qint64 generation) const {
    const VoiceTurn& turn = m_host.turn();
    return m_host.isActive() && !m_host.privacyPurgeInProgress() && m_host.sessionGeneration() == generation &&
           turn.epoch() == epoch && turn.localSpokenReceiptEpoch() == epoch;
}

void LocalActionReceipts::receiveReceiptAudio(RenderState& render, const QByteArray& pcm, quint64 epoch,
                                              qint64 generation) {
    if (!receiptIsCurrent(epoch, generation) || pcm.isEmpty()) return;
    if (!render.audioStarted) {
        m_parts.caption.setRecentModelSpeech(render.text);
        m_parts.speech.beginInteractionDucking();
    }
    if (!m_host.audio().enqueuePlayback(pcm, render.playbackEpoch)) return;
    render.audioStarted = true;
    if (render.latencyLogged) return;
    render.latencyLogged = true;
    qCInfo(lcLocalActionReceipts, "verified local receipt first audio latency_ms=%lld",
           static_cast<long long>(std::llround((m_host.uptimeSeconds() - render.startedAt) * 1000)));
}

void LocalActionReceipts::finishReceiptAudio(const RenderState& render, bool verified, quint64 epoch,
                                             qint64 generation) {
    if (!receiptIsCurrent(epoch, generation)) return;
    if (verified && render.audioStarted) {
        m_host.audio().markAssistantTurnComplete();
        return;
    }
    qCCritical(lcLocalActionReceipts, "verified receipt speech unavailable");
    if (m_services.errors)
        m_services.errors->post(Toast::make(ToastStyle::info, QStringLiteral("Spoken confirmation unavailable"),
                                            QStringLiteral("The verified result is shown in captions. The selected "
                                                           "voice could not finish speaking it.")),
                                std::chrono::seconds(6));
}

void LocalActionReceipts::beginSession() { m_receiptPlaybackTask.cancel(); }

}  // namespace qm
