#include "Voice/Session/VoiceDirectActions.h"

#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Direct/DirectAppDelivery.h"
#include "Voice/Direct/DirectLocalActions.h"
#include "Voice/Direct/OwnedComputerUse.h"
#include "Voice/Dispatch/LiveOutcomeReports.h"
#include "Voice/Dispatch/LocalActionReceipts.h"
#include "Voice/Dispatch/TerminalOutcomeReports.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/ComputerUsePrewarm.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/TypedAssistantTurnPresenter.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceTurn.h"
#include "Voice/Session/VoiceTurns.h"

QM_LOGGING_CATEGORY(lcVoiceDirectActions, "voice")

namespace qm {

VoiceDirectActions::VoiceDirectActions(Host& session, AppState& state, VoiceSessionServices& services, Parts parts)
    : m_host(session), m_state(state), m_services(services), m_parts(parts) {
    DirectActionHost& host = *this;
    m_direct = std::make_unique<DirectLocalActions>(host);
    m_direct->replay = [speech = &m_parts.speech](const GeminiLiveEvent::ServerContent& batch) {
        speech->handleServerContent(batch);
    };
    m_ownedComputerUse = std::make_unique<OwnedComputerUse>(host, static_cast<OwnedComputerUseSession&>(*this));
    m_appDelivery =
        std::make_unique<DirectAppDelivery>(host, static_cast<DirectAppDeliverySession&>(*this), *m_ownedComputerUse);
    DirectLocalPaths& paths = directPaths();
    paths.ownedComputerUse = m_ownedComputerUse.get();
    paths.stopOwnedComputerUseIfProviderBlocked = [this](QString apiKey, quint64 epoch, qint64 generation,
                                                         QList<QJsonObject> pending) {
        return m_ownedComputerUse->stopIfProviderBlocked(std::move(apiKey), epoch, generation, std::move(pending));
    };
    m_direct->appDelivery = [this](const QString& utterance) { m_appDelivery->maybeStart(utterance); };
    // The workflow notes the turn it leaves before the epoch moves; the wiring settles the new one.
    OwnedComputerUse* owned = m_ownedComputerUse.get();
    QObject::connect(
        &m_parts.turns, &VoiceTurns::userIntentEpochAdvancing, owned,
        [owned](bool suspending, bool bookkeeping) { owned->userIntentAdvancing(suspending, bookkeeping); });
    wireOutcomeReports();
}

VoiceDirectActions::~VoiceDirectActions() = default;

void VoiceDirectActions::wireOutcomeReports() {
    const auto telling = [this](QList<LocalReceiptNotice> (*report)(const QList<ToolResponseRecord>&)) {
        return [this, report](const QList<ToolResponseRecord>& records) { tell(report(records)); };
    };
    // The session's own computer-use task of this turn speaks for itself: its receipts are captions then.
    const auto ownsComputerUseTurn = [this] {
        return directPaths().ownsComputerUseTurn(turn().epoch(), sessionGeneration());
    };
    VoiceToolCalls::LiveOutcomeReports reports;
    reports.externalDelivery = [this, ownsComputerUseTurn](const QList<ToolResponseRecord>& records) {
        const DirectLocalPaths& paths = directPaths();
        tell(LiveOutcomeReports::externalDelivery(
            records, ownsComputerUseTurn() ? paths.ownedComputerUseWorkflow : std::nullopt));
    };
    reports.media = telling(&LiveOutcomeReports::media);
    reports.systemControl = telling(&LiveOutcomeReports::systemControl);
    reports.workspace = [this](const QList<ToolResponseRecord>& records) { reportWorkspace(records); };
    reports.browser = telling(&LiveOutcomeReports::browser);
    reports.canvas = [this, ownsComputerUseTurn](const QList<ToolResponseRecord>& records) {
        tell(LiveOutcomeReports::canvas(records, !ownsComputerUseTurn()));
    };
    reports.terminalLaunch = telling(&TerminalOutcomeReports::launch);
    reports.terminalControl = [this](const QList<ToolResponseRecord>& records) { reportTerminalControl(records); };
    reports.terminalLifecycle = telling(&TerminalOutcomeReports::lifecycle);
    reports.agentWorkStatus = telling(&TerminalOutcomeReports::agentWorkStatus);
    reports.terminalRead = [this](const QList<ToolResponseRecord>& records) { reportTerminalRead(records); };
    reports.terminalDelivery = [this](const QList<ToolResponseRecord>& records) {
        reportTerminalDelivery(records, true);
    };
    m_parts.tools.setLiveOutcomeReports(std::move(reports));
}

DirectLocalPaths& VoiceDirectActions::directPaths() { return m_parts.tools.directPaths(); }

bool VoiceDirectActions::externalMediaQuarantined() const {
    return m_host.audio().externalMediaQuarantineToken().has_value();
}

std::optional<QString> VoiceDirectActions::directApiKey() const {
    const QString key = m_host.apiKey();
    if (key.isEmpty()) return std::nullopt;
    return key;
}

void VoiceDirectActions::takeTurnOver(std::optional<LocalReplySuppression> family, bool armTail) {
    m_parts.receipts.takeTurnOver(family, armTail);
}

void VoiceDirectActions::flushPlaybackForLocalAnswer() { m_host.audio().flushPlayback(true, 0.9, false); }

void VoiceDirectActions::appendAssistantCaption(const QString& line) {
    // A finished line of its own, as a receipt's, so a typed session's history shows it too.
    if (isTextOnlySession()) m_parts.typed.typedTurnPresenter().markLocalFeedback();
    const QUuid id = m_state.beginCaption(CaptionLine::Speaker::tandrel);
    m_state.setCaption(id, line);
    m_state.finalizeCaption(id);
}

void VoiceDirectActions::postToast(ToastStyle style, const QString& title, const QString& message,
                                   std::chrono::milliseconds dismissAfter) {
    if (m_services.errors) m_services.errors->post(Toast::make(style, title, message), dismissAfter);
}

void VoiceDirectActions::tell(const QList<LocalReceiptNotice>& notices) { m_parts.receipts.tell(notices); }

bool VoiceDirectActions::reportTerminalDelivery(const QList<ToolResponseRecord>& records, bool armProviderTail) {
    TerminalOutcomeReports::DeliveryReport report = TerminalOutcomeReports::delivery(
        records, m_parts.receipts.terminalReceiptKeys(), turn().epoch(), armProviderTail);
    tell(report.notices);
    return report.anyNotice;
}

void VoiceDirectActions::reportTerminalRead(const QList<ToolResponseRecord>& records) {
    for (const LocalReceiptNotice& notice : TerminalOutcomeReports::read(records)) {
        tell({notice});
        qCInfo(lcVoiceDirectActions, "terminal status notice posted count=%lld",
               static_cast<long long>(m_services.errors ? m_services.errors->toasts().size() : 0));
    }
}

void VoiceDirectActions::reportTerminalControl(const QList<ToolResponseRecord>& records) {
    // The session's own computer-use task of this turn speaks for itself: captions only then.
    tell(TerminalOutcomeReports::control(records,
                                         !directPaths().ownsComputerUseTurn(turn().epoch(), sessionGeneration())));
}

void VoiceDirectActions::reportWorkspace(const QList<ToolResponseRecord>& records) {
    tell(LiveOutcomeReports::workspace(records));
}

ComputerUseDriver* VoiceDirectActions::computerUseDriver() const {
    return m_services.computerUse ? m_services.computerUse() : nullptr;
}

void VoiceDirectActions::publishLocalActionReceipt(const QString& title, const QString& message,
                                                   const std::optional<QString>& spokenText, bool speak) {
    m_parts.receipts.publishLocalActionReceipt(title, message, spokenText, speak);
}

void VoiceDirectActions::finishRequestMetric(RequestMetricOutcome outcome) {
    m_parts.turns.finishRequestMetric(outcome);
}

// Straight to the connection: the typed-command road would record the text as the user's.
bool VoiceDirectActions::sendPlannerText(const QString& text) { return m_host.client().sendUserText(text); }

void VoiceDirectActions::setPendingModelTranscript(const QString& text) {
    m_parts.turns.setPendingModelTranscript(text);
}

QString VoiceDirectActions::failTypedTurn(const QString& message) {
    TypedAssistantTurnPresenter& presenter = m_parts.typed.typedTurnPresenter();
    presenter.fail(message);
    return presenter.assistantText();
}

void VoiceDirectActions::terminateTypedTurn() {
    TypedAssistantTurnPresenter& presenter = m_parts.typed.typedTurnPresenter();
    presenter.locallyTerminated = true;
    presenter.cancel();
    m_state.endCaptionTurn();
}

void VoiceDirectActions::forgetLiveResumption() { m_host.client().clearSessionResumption(); }

void VoiceDirectActions::armTurnStallWatchdog() { m_parts.recovery.armTurnStallWatchdog(); }

void VoiceDirectActions::disarmTurnStallWatchdog() {
    m_parts.recovery.forgetPendingReplay();
    m_parts.recovery.disarmTurnStallWatchdog(true);
}

void VoiceDirectActions::attemptReconnectAfterAudio(const QString& reason) {
    m_parts.live.attemptReconnectAfterAudio(reason);
}

void VoiceDirectActions::flushTurnTranscripts() { m_parts.turns.flushTurnTranscripts(); }

ComputerUseStepCounter& VoiceDirectActions::computerUseSteps() { return m_parts.tools.computerUseSteps(); }

std::optional<qint64> VoiceDirectActions::lastExternalApplicationPID() const {
    return m_parts.prewarm.lastExternalApplicationPID();
}

std::optional<std::pair<quint64, QString>> VoiceDirectActions::untrustedObservationOnlyApp() const {
    return m_parts.tools.untrustedObservationOnlyApp();
}

}  // namespace qm
