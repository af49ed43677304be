#include "UI/Hud/VoiceHudViewModel.h"

#include <chrono>
#include <cmath>

#include <QClipboard>
#include <QGuiApplication>

#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "UI/Hud/VoiceActivityIndicators.h"
#include "UI/Hud/VoiceHudPolicy.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Speech/LiveTranscriber.h"

namespace qm {

namespace {

constexpr std::chrono::seconds kVoiceHudBannerRefresh{60};

}  // namespace

void VoiceHudViewModel::writeSystemPasteboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    clipboard->setText(text);
}

QCoro::Task<void> VoiceHudViewModel::runSubmission(QPointer<VoiceHudViewModel> self, Lease lease) {
    if (!self || !self->m_state || !self->m_state->isCurrentTypedCommandSubmission(lease)) co_return;
    // Held here: the model may go while the session works.
    const auto submit = self->m_voice.submitAssistantCommand;
    const QPointer<AppState> state = self->m_state;
    const bool accepted = submit ? co_await submit(lease.text, lease) : false;
    if (!state || !state->completeTypedCommandSubmission(lease, accepted) || !self) co_return;
    self->setShowsTextTranscript(true);
    self->setShowingCommandComposer(false);
}

VoiceHudViewModel::VoiceHudViewModel(AppState& state, Clock& clock, SettingsStore* settings, WorkspaceStore* workspaces,
                                     ProviderLimitCenter* limits, Voice voice, PasteboardWriter writePasteboard,
                                     QObject* parent)
    : QObject(parent),
      m_writePasteboard(std::move(writePasteboard)),
      m_state(&state),
      m_clock(clock),
      m_settings(settings),
      m_workspaces(workspaces),
      m_limits(limits),
      m_voice(std::move(voice)),
      m_zone(QTimeZone::systemTimeZone()),
      m_bannerTimeline(clock) {
    m_wasTextOnly = voiceFlag(m_voice.isTextOnlySession);
    m_wasActivePhase = state.voicePhase().isLive();
    connect(&state, &AppState::voicePhaseChanged, this, &VoiceHudViewModel::refresh);
    connect(&state, &AppState::captionsChanged, this, &VoiceHudViewModel::changed);
    connect(&state, &AppState::captionsChanged, this, &VoiceHudViewModel::captionLinesChanged);
    // Active phases show the tail of a long caption, inactive ones the whole text.
    connect(&state, &AppState::voicePhaseChanged, this, &VoiceHudViewModel::captionLinesChanged);
    connect(&state, &AppState::typedConversationChanged, this, &VoiceHudViewModel::changed);
    connect(&state, &AppState::captionClearGenerationChanged, this, &VoiceHudViewModel::changed);
    connect(&state, &AppState::activityHintChanged, this, &VoiceHudViewModel::changed);
    connect(&state, &AppState::modelDownloadHintChanged, this, &VoiceHudViewModel::changed);
    connect(&state, &AppState::voiceKeyStatusChanged, this, &VoiceHudViewModel::changed);
    if (settings) {
        connect(settings, &SettingsStore::showCaptionsChanged, this, &VoiceHudViewModel::changed);
        connect(settings, &SettingsStore::hotkeyDisplayChanged, this, &VoiceHudViewModel::changed);
    }
    if (workspaces) {
        connect(workspaces, &WorkspaceStore::workspacesChanged, this, &VoiceHudViewModel::changed);
        connect(workspaces, &WorkspaceStore::activeWorkspaceIDChanged, this, &VoiceHudViewModel::changed);
    }
    if (limits) connect(limits, &ProviderLimitCenter::noticesChanged, this, &VoiceHudViewModel::refreshBanner);
    refreshBanner();
}

VoiceHudViewModel::~VoiceHudViewModel() = default;

void VoiceHudViewModel::observe(VoiceSession& session) {
    for (const auto& connection : m_voiceConnections) disconnect(connection);
    m_voiceConnections.clear();
    const QPointer<VoiceSession> voice(&session);
    m_voice.isActive = [voice] { return voice && voice->isActive(); };
    m_voice.isTextOnlySession = [voice] { return voice && voice->isTextOnlySession(); };
    m_voice.usingLocalCaptions = [voice] { return voice && voice->usingLocalCaptions(); };
    m_voice.voiceBargeInAvailable = [voice] { return voice && voice->audio().voiceBargeInAvailable(); };
    m_voice.transcriberActive = [voice] { return voice && voice->transcriber().isActive(); };
    m_voice.pendingTypedConfirmation = [voice]() -> std::optional<TypedConfirmationPresentation> {
        if (!voice) return std::nullopt;
        return voice->pendingTypedConfirmation();
    };
    m_voice.toggle = [voice] {
        if (voice) voice->toggle();
    };
    m_voice.armVisibleTypedConfirmation = [voice](const QUuid& id) {
        if (voice) voice->armVisibleTypedConfirmation(id);
    };
    m_voice.submitAssistantCommand = [voice](QString text, std::optional<Lease> lease) -> QCoro::Task<bool> {
        if (!voice) return []() -> QCoro::Task<bool> { co_return false; }();
        return voice->submitAssistantCommand(std::move(text), std::move(lease));
    };
    for (auto signal : {&VoiceSession::isActiveChanged, &VoiceSession::isTextOnlySessionChanged,
                        &VoiceSession::usingLocalCaptionsChanged, &VoiceSession::pendingTypedConfirmationChanged})
        m_voiceConnections.append(connect(&session, signal, this, &VoiceHudViewModel::voiceChanged));
    voiceChanged();
}

void VoiceHudViewModel::voiceChanged() { refresh(); }

void VoiceHudViewModel::setCalendar(const QTimeZone& zone, const QLocale& locale) {
    m_zone = zone;
    m_locale = locale;
    Q_EMIT bannerChanged();
}

// Applies the panel's lifecycle rules, then redraws.
void VoiceHudViewModel::refresh() {
    const bool textOnly = textMode();
    const bool activePhase = m_state && m_state->voicePhase().isLive();
    if (textOnly && !m_wasTextOnly) m_showsTextTranscript = true;
    if (activePhase && !m_wasActivePhase && !textOnly) m_showsTextTranscript = false;
    m_wasTextOnly = textOnly;
    m_wasActivePhase = activePhase;
    Q_EMIT changed();
}

void VoiceHudViewModel::refreshBanner() {
    const bool shows = m_limits && m_limits->current().has_value();
    if (!shows) {
        m_bannerTimeline.cancel();
        m_bannerNow.reset();
    } else if (!m_bannerNow) {
        // The timeline starts when the banner appears and ticks every minute, so
        // "today" and "tomorrow" stay right across midnight.
        m_bannerNow = m_clock.now();
        m_bannerTimeline.start(kVoiceHudBannerRefresh, [this] { bannerTick(); });
    }
    Q_EMIT bannerChanged();
}

void VoiceHudViewModel::bannerTick() {
    m_bannerNow = m_clock.now();
    m_bannerTimeline.start(kVoiceHudBannerRefresh, [this] { bannerTick(); });
    Q_EMIT bannerChanged();
}

QString VoiceHudViewModel::phaseKind() const {
    return m_state ? VoiceHudPolicy::phaseName(m_state->voicePhase().kind()) : QStringLiteral("off");
}

QString VoiceHudViewModel::phaseLabel() const {
    return m_state ? VoiceHudPolicy::phaseLabel(m_state->voicePhase(), textMode()) : QString();
}

QString VoiceHudViewModel::hintLine() const {
    if (!m_state) return {};
    VoiceHudPolicy::HintInputs inputs{m_state->voicePhase(), textMode(), m_state->activityHint(),
                                      answeringShortcut(),   {},         m_state->voiceKeyStatus()};
    inputs.modelDownload = m_state->modelDownloadHint();
    inputs.canSpeakToInterrupt = [this] {
        return voiceFlag(m_voice.voiceBargeInAvailable) && voiceFlag(m_voice.usingLocalCaptions) &&
               voiceFlag(m_voice.transcriberActive);
    };
    return VoiceHudPolicy::hintLine(inputs);
}

QString VoiceHudViewModel::answeringShortcut() const {
    return m_settings && m_settings->voiceShortcutHeld() ? m_settings->hotkeyDisplay() : QString();
}

bool VoiceHudViewModel::textMode() const { return voiceFlag(m_voice.isTextOnlySession); }

bool VoiceHudViewModel::running() const { return m_state && (m_state->voicePhase().isLive() || isSubmitting()); }

QString VoiceHudViewModel::microphoneSymbol() const {
    return VoiceHudPolicy::microphoneSymbol(running(), textMode(), isSubmitting());
}

QString VoiceHudViewModel::microphoneTooltip() const {
    return VoiceHudPolicy::microphoneTooltip(running(), answeringShortcut());
}

bool VoiceHudViewModel::showsHistoryButton() const {
    return textMode() || (m_state && !m_state->typedConversation().transcript.messages.isEmpty());
}

bool VoiceHudViewModel::showsEqualizer() const {
    if (!m_state || textMode()) return false;
    const VoicePhase::Kind kind = m_state->voicePhase().kind();
    return kind == VoicePhase::Kind::listening || kind == VoicePhase::Kind::speaking;
}

bool VoiceHudViewModel::equalizerActive() const {
    return m_state && m_state->voicePhase().kind() == VoicePhase::Kind::speaking;
}

QString VoiceHudViewModel::workspaceName() const {
    if (!m_workspaces) return {};
    const auto workspace = m_workspaces->activeWorkspace();
    return workspace ? workspace->name : QString();
}

bool VoiceHudViewModel::statusDotAnimates() const {
    return m_state && VoiceActivityIndicators::statusDotAnimates(m_state->voicePhase());
}

bool VoiceHudViewModel::showsCaptions() const {
    if (!m_state || m_showsTextTranscript) return false;
    if (m_settings && !m_settings->showCaptions()) return false;
    return m_state->voicePhase().kind() != VoicePhase::Kind::off &&
           !VoiceHudPolicy::visibleCaptionLines(m_state->captions()).isEmpty();
}

bool VoiceHudViewModel::captionsLimited() const { return m_state && m_state->voicePhase().isLive(); }

QVariantList VoiceHudViewModel::captionLines() const {
    QVariantList rows;
    if (!m_state) return rows;
    const bool limited = captionsLimited();
    for (const CaptionLine& line : VoiceHudPolicy::visibleCaptionLines(m_state->captions())) {
        const bool assistant = line.speaker == CaptionLine::Speaker::tandrel;
        rows.append(QVariantMap{
            {QStringLiteral("id"), line.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("speaker"), assistant ? QStringLiteral("Quillmere") : QStringLiteral("You")},
            {QStringLiteral("assistant"), assistant},
            {QStringLiteral("text"),
             limited ? VoiceHudPolicy::captionTail(line.text, VoiceHudPolicy::captionTailLength) : line.text},
        });
    }
    return rows;
}

std::optional<TypedConfirmationPresentation> VoiceHudViewModel::shownConfirmation() const {
    if (!m_state || !m_voice.pendingTypedConfirmation) return std::nullopt;
    auto pending = m_voice.pendingTypedConfirmation();
    // A question raised before the captions were last cleared stays hidden.
    if (!pending || pending->captionClearGeneration != m_state->captionClearGeneration()) return std::nullopt;
    return pending;
}

QString VoiceHudViewModel::confirmationId() const {
    const auto shown = shownConfirmation();
    return shown ? shown->id.toString(QUuid::WithoutBraces) : QString();
}

QString VoiceHudViewModel::confirmationQuestion() const {
    const auto shown = shownConfirmation();
    return shown ? shown->question : QString();
}

QVariantMap VoiceHudViewModel::banner() const {
    if (!m_limits) return {};
    const auto notice = m_limits->current();
    if (!notice) return {};
    const QString headline = notice->headline();
    const QString detail = notice->detail(m_bannerNow.value_or(m_clock.now()), m_zone, m_locale);
    return {
        {QStringLiteral("id"), notice->id()},
        {QStringLiteral("headline"), headline},
        {QStringLiteral("detail"), detail},
        {QStringLiteral("total"), notice->scope == ProviderLimitNotice::Scope::total},
        {QStringLiteral("accessibleLabel"), headline + QStringLiteral(". ") + detail},
    };
}

void VoiceHudViewModel::setShowingCommandComposer(bool showing) {
    if (m_showingCommandComposer == showing) return;
    m_showingCommandComposer = showing;
    Q_EMIT changed();
}

QString VoiceHudViewModel::draft() const { return m_state ? m_state->typedConversation().draft : QString(); }

void VoiceHudViewModel::setDraft(const QString& draft) {
    if (m_state) m_state->setTypedDraft(draft);
}

bool VoiceHudViewModel::isSubmitting() const { return m_state && m_state->typedConversation().isSubmitting; }

bool VoiceHudViewModel::showsRestoreLastCommand() const {
    return m_state && m_state->typedConversation().draft.isEmpty() &&
           !m_state->typedConversation().lastSubmittedCommand.isEmpty();
}

bool VoiceHudViewModel::waitingForTypedTurn() const {
    return m_state &&
           VoiceHudPolicy::waitingForTypedTurn(isSubmitting(), voiceFlag(m_voice.isActive), m_state->voicePhase());
}

QString VoiceHudViewModel::sendTitle() const {
    return VoiceHudPolicy::sendButtonTitle(isSubmitting(), waitingForTypedTurn());
}

bool VoiceHudViewModel::sendEnabled() const { return !isSubmitting() && !draft().trimmed().isEmpty(); }

void VoiceHudViewModel::setShowsTextTranscript(bool shows) {
    if (m_showsTextTranscript == shows) return;
    m_showsTextTranscript = shows;
    Q_EMIT changed();
}

QString VoiceHudViewModel::transcriptText() const {
    return m_state ? m_state->typedConversation().transcript.text() : QString();
}

bool VoiceHudViewModel::omittedEarlierMessages() const {
    return m_state && m_state->typedConversation().transcript.omittedEarlierMessages;
}

QString VoiceHudViewModel::panelContent() const {
    if (!transcriptText().isEmpty()) return QStringLiteral("history");
    if (m_state && !m_state->typedConversation().lastSubmittedCommand.isEmpty()) return QStringLiteral("accepted");
    return QStringLiteral("placeholder");
}

QString VoiceHudViewModel::acceptedText() const {
    if (!m_state || m_state->typedConversation().lastSubmittedCommand.isEmpty()) return {};
    return QStringLiteral("You\n") + m_state->typedConversation().lastSubmittedCommand;
}

bool VoiceHudViewModel::clearEnabled() const {
    if (!m_state || voiceFlag(m_voice.isActive) || isSubmitting()) return false;
    return !m_state->voicePhase().isLive();
}

bool VoiceHudViewModel::copyEnabled() const { return !transcriptText().isEmpty(); }

void VoiceHudViewModel::toggleVoice() {
    if (m_voice.toggle) m_voice.toggle();
}

void VoiceHudViewModel::toggleComposer() { setShowingCommandComposer(!m_showingCommandComposer); }

void VoiceHudViewModel::toggleTranscript() { setShowsTextTranscript(!m_showsTextTranscript); }

void VoiceHudViewModel::submitCommand() {
    if (!m_state) return;
    const auto lease = m_state->beginTypedCommandSubmission();
    if (!lease) return;
    runSubmission(QPointer<VoiceHudViewModel>(this), *lease);
}

void VoiceHudViewModel::restoreLastCommand() {
    if (m_state) m_state->setTypedDraft(m_state->typedConversation().lastSubmittedCommand);
}

void VoiceHudViewModel::cancelQueuedRequest() {
    if (m_state) m_state->cancelTypedCommandSubmission();
}

void VoiceHudViewModel::clearHistory() {
    if (!m_state || !clearEnabled()) return;
    TypedConversationState conversation = m_state->typedConversation();
    conversation.lastSubmittedCommand.clear();
    conversation.transcript = TypedConversationTranscript{};
    m_state->setTypedConversation(conversation);
    setShowsTextTranscript(false);
}

void VoiceHudViewModel::copyTranscript() {
    const QString text = transcriptText();
    if (text.isEmpty() || !m_writePasteboard) return;
    m_writePasteboard(text);
}

void VoiceHudViewModel::openSettings() {
    if (m_state) m_state->setShowSettings(true);
}

void VoiceHudViewModel::confirmationShown(const QString& id) {
    const QUuid uuid(id);
    if (uuid.isNull() || !m_voice.armVisibleTypedConfirmation) return;
    m_voice.armVisibleTypedConfirmation(uuid);
}

double VoiceHudViewModel::frameTime() const { return VoiceActivityIndicators::frameTime(m_clock.now()); }

QVariantMap VoiceHudViewModel::statusDotPulse(double frameTime) const {
    const auto pulse = VoiceActivityIndicators::statusDotPulse(frameTime);
    return {{QStringLiteral("scale"), pulse.scale}, {QStringLiteral("opacity"), pulse.opacity}};
}

QVariantList VoiceHudViewModel::equalizerHeights(bool active, double frameTime) const {
    QVariantList heights;
    for (double height : VoiceActivityIndicators::equalizerBarHeights(active, frameTime)) heights.append(height);
    return heights;
}

int VoiceHudViewModel::indicatorFrameInterval(bool dotAnimates, bool barsShown, bool barsActive,
                                              bool windowActive) const {
    const auto interval = VoiceActivityIndicators::indicatorFrameInterval(
        {.dotAnimates = dotAnimates, .barsShown = barsShown, .barsActive = barsActive, .windowActive = windowActive});
    return interval ? int(std::lround(*interval * 1000)) : 0;
}

}  // namespace qm
