// Session start-up and connection: model selection, the Live connection, local
// captions, the audio-configuration restart and the wiring done at construction.
#include <type_traits>

#include <QJsonArray>

#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Stores/Analytics.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/UserDefaults.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Dispatch/VoiceToolCalls.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Session/AssistantCaption.h"
#include "Voice/Session/AssistantSpeech.h"
#include "Voice/Session/ComputerUsePrewarm.h"
#include "Voice/Session/LiveCaptions.h"
#include "Voice/Session/LiveConnection.h"
#include "Voice/Session/LocalSpeechTurns.h"
#include "Voice/Session/ReceiptLanguageResolver.h"
#include "Voice/Session/RemoteVoiceRelay.h"
#include "Voice/Session/ToolConversationIdentity.h"
#include "Voice/Session/TurnRecovery.h"
#include "Voice/Session/TypedCommands.h"
#include "Voice/Session/VoiceAnnouncements.h"
#include "Voice/Session/VoiceBargeIn.h"
#include "Voice/Session/VoiceSession.h"
#include "Voice/Session/VoiceSessionTasks.h"
#include "Voice/Session/VoiceSessionWiring.h"
#include "Voice/Session/VoiceStartChecks.h"
#include "Voice/Session/VoiceSystemPrompt.h"
#include "Voice/Session/VoiceTurns.h"
#include "Voice/Session/VoiceUserCaptionPresenter.h"
#include "Voice/Session/WakeActivation.h"
#include "Voice/Speech/LiveTranscriber.h"
#include "Voice/Speech/SpeechStartupCoordinator.h"
#include "Voice/Speech/WakeWordListener.h"

namespace qm {

VoiceSession::VoiceSession(VoiceSessionServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_clock(*m_services.clock), m_state(*m_services.state) {
    if (!m_services.readinessCache) m_services.readinessCache = &GeminiReadinessCache::shared();
    m_live = std::make_unique<LiveConnection>(static_cast<LiveConnection::Host&>(*this), m_clock, m_state, m_services);
    m_recovery = std::make_unique<TurnRecovery>(static_cast<TurnRecovery::Host&>(*this), m_clock, m_state, m_services);
    m_announcements =
        std::make_unique<VoiceAnnouncements>(static_cast<VoiceAnnouncements::Host&>(*this), m_clock, m_services);
    m_bargeIn = std::make_unique<VoiceBargeIn>(static_cast<VoiceBargeIn::Host&>(*this), m_clock, m_state, m_services);
    m_localSpeech =
        std::make_unique<LocalSpeechTurns>(static_cast<LocalSpeechTurns::Host&>(*this), m_clock, m_state, m_services);
    m_turns = std::make_unique<VoiceTurns>(static_cast<VoiceTurns::Host&>(*this), m_clock, m_state, m_services);
    m_caption = std::make_unique<AssistantCaption>(m_state, m_turn, *m_turns);
    m_speech =
        std::make_unique<AssistantSpeech>(static_cast<AssistantSpeech::Host&>(*this), m_clock, m_state, m_services);
    m_tools = std::make_unique<VoiceToolCalls>(static_cast<VoiceToolCalls::Host&>(*this), m_state, m_services,
                                               VoiceToolCalls::Parts{*m_recovery, *m_speech, *m_caption, *m_turns});
    m_typed = std::make_unique<TypedCommands>(static_cast<TypedCommands::Host&>(*this), m_clock, m_state, m_services,
                                              TypedCommands::Parts{*m_live, *m_recovery});
    m_receiptLanguage =
        std::make_unique<ReceiptLanguageResolver>(static_cast<ReceiptLanguageResolver::Host&>(*this), m_services);
    m_receipts = std::make_unique<LocalActionReceipts>(
        static_cast<LocalActionReceipts::Host&>(*this), m_state, m_services,
        LocalActionReceipts::Parts{*m_caption, *m_speech, *m_turns, *m_typed, *m_receiptLanguage});
    m_wake = std::make_unique<WakeActivation>(static_cast<WakeActivation::Host&>(*this), m_state, m_services);
    m_captions = std::make_unique<LiveCaptions>(static_cast<LiveCaptions::Host&>(*this), m_clock, m_services,
                                                LiveCaptions::Parts{*m_speech, *m_caption});
    m_recovery->attach({m_turns.get(), m_typed.get()});
    m_bargeIn->attach(*m_caption);
    m_localSpeech->attach({m_bargeIn.get(), m_caption.get(), m_turns.get()});
    m_turns->attach({m_localSpeech.get(), m_caption.get(), m_speech.get(), m_typed.get()});
    m_live->attach({m_recovery.get(), m_caption.get(), m_speech.get(), m_typed.get(), m_tools.get()});
    m_audio = std::make_unique<AudioPipeline>(*m_services.audioBackend, m_clock);
    m_transcriber = std::make_unique<LiveTranscriber>(m_services.recognizers, m_clock, [this] {
        QStringList names;
        if (!m_services.canvas) return names;
        for (const CanvasNode& node : m_services.canvas->nodes())
            if (!node.title.trimmed().isEmpty()) names.append(node.title);
        for (const QuillmereWorkspace& workspace : m_services.canvas->workspaces().workspaces())
            names.append(workspace.name);
        return names;
    });
    m_remote = std::make_unique<RemoteVoiceRelay>(*m_audio);
    m_conversation = std::make_unique<ToolConversationIdentity>(m_services.defaults);
    m_prewarm = std::make_unique<ComputerUsePrewarm>(
        m_clock, m_services,
        ComputerUsePrewarm::Queries{[this] { return m_isActive; }, [this] { return m_privacyPurgeInProgress; }});
    m_startChecks = std::make_unique<VoiceStartChecks>(
        VoiceStartChecks::Host{[this] { return apiKey(); },
                               [this](const QString& title, const QString& message) { postError(title, message); },
                               [this](const QString& title, const QString& message) { postInfo(title, message); }},
        m_state, m_services, *m_audio);
    m_directActions =
        std::make_unique<VoiceDirectActions>(static_cast<VoiceDirectActions::Host&>(*this), m_state, m_services,
                                             VoiceDirectActions::Parts{*m_tools, *m_receipts, *m_turns, *m_typed,
                                                                       *m_recovery, *m_live, *m_speech, *m_prewarm});
    m_speech->attach({m_bargeIn.get(), m_localSpeech.get(), m_turns.get(), m_caption.get(), m_typed.get(),
                      &m_directActions->actions()});
    wire();
}

void VoiceSession::wire() {
    wireNotices();
    VoiceSessionWiring(*this, {*m_live, *m_recovery, *m_bargeIn, *m_localSpeech, *m_turns, *m_caption, *m_speech,
                               *m_tools, *m_typed, *m_receiptLanguage, *m_captions, *m_audio, *m_transcriber, m_turn,
                               m_state, m_directActions->actions(), m_directActions->ownedComputerUse()})
        .wire();
    wireSessionEvents();
}

void VoiceSession::wireNotices() {
    // Any part may end the session or tell the user something; the session alone does either.
    const auto endsAndTells = [this](auto* part) {
        using Part = std::remove_pointer_t<decltype(part)>;
        if constexpr (requires { &Part::deactivationNeeded; })
            connect(part, &Part::deactivationNeeded, this, &VoiceSession::deactivate);
        if constexpr (requires { &Part::errorToShow; })
            connect(part, &Part::errorToShow, this, &VoiceSession::postError);
        if constexpr (requires { &Part::infoToShow; }) connect(part, &Part::infoToShow, this, &VoiceSession::postInfo);
    };
    endsAndTells(m_speech.get());
    endsAndTells(m_captions.get());
    endsAndTells(m_live.get());
    endsAndTells(m_localSpeech.get());
    endsAndTells(m_recovery.get());
    endsAndTells(m_typed.get());
    endsAndTells(m_bargeIn.get());
    endsAndTells(m_wake.get());
}

void VoiceSession::wireSessionEvents() {
    QPointer<VoiceSession> self(this);
    connect(this, &VoiceSession::toolDispatchTasksChanged, m_typed.get(), &TypedCommands::notifyTypedSubmissionGate);
    connect(this, &VoiceSession::isActiveChanged, m_typed.get(), &TypedCommands::notifyTypedSubmissionGate);
    connect(m_typed.get(), &TypedCommands::pendingConfirmationChanged, this,
            &VoiceSession::pendingTypedConfirmationChanged);
    connect(m_typed.get(), &TypedCommands::submissionGateChanged, this, &VoiceSession::typedSubmissionGateChanged);
    connect(m_speech.get(), &AssistantSpeech::assistantAudio, m_remote.get(), &RemoteVoiceRelay::forwardAudio);
    connect(m_speech.get(), &AssistantSpeech::assistantInterrupted, m_remote.get(),
            &RemoteVoiceRelay::speechInterrupted);
    if (m_services.traces) {
        connect(m_services.traces, &VoiceActionTraceStore::stageMarked, this,
                [this](const QUuid& id, VoiceActionTraceStage stage, double uptime) {
                    m_turns->handleTraceStage(id, stage, uptime);
                });
    }
    connect(m_caption.get(), &AssistantCaption::visibleTextShown, this,
            [this](quint64 userIntentEpoch, const QString& visibleText) {
                if (!m_services.confirmations.arm) return;
                m_services.confirmations.arm(m_conversation->id(), m_sessionGeneration, userIntentEpoch, visibleText,
                                             std::nullopt);
            });
    m_live->client().onEvent = [self](const GeminiLiveEvent::Event& event) {
        if (self) self->handle(event);
    };
    if (m_services.terminalTasks) {
        if (TerminalTaskRegistry* registry = m_services.terminalTasks()) {
            registry->addTransitionObserver([self](const TerminalTaskRegistry::TaskTransition& transition) {
                if (self && transition.kind == TerminalTaskTransition::Kind::finished)
                    self->m_announcements->handleFinishedTerminalTask(transition.task);
            });
        }
    }
}

void VoiceSession::beginVoiceSession() {
    m_live->cancelStartup();
    if (m_services.wakeListener) m_services.wakeListener->stop();
    m_receiptLanguage->resetReceiptLanguage();
    m_wake->publishWakeStatus(QStringLiteral("Paused while assistant is active"));
    publishActive(true);
    const qint64 generation = ++m_sessionGeneration;
    m_prewarm->schedule(std::chrono::milliseconds(300));
    const QString key = apiKey();
    setVoicePhase(VoicePhase::connecting());
    m_state.setActivityHint(QStringLiteral("Checking assistant compatibility…"));
    if (m_services.receiptSpeech) m_services.receiptSpeech->reset();
    m_receipts->beginSession();

    m_speech->beginSession();
    m_bargeIn->beginSession();
    m_caption->beginSession();
    m_turns->beginSession();
    m_tools->beginSession();
    m_tools->directPaths().retireAll();
    m_tools->directPaths().clearRetired();
    m_receipts->forgetToldTerminalReceipts();
    m_conversation->resume();
    m_turn = {};
    m_localSpeech->beginSession();
    m_live->begin(generation, key,
                  m_services.settings ? std::optional(m_services.settings->voiceName()) : std::nullopt);
}

bool VoiceSession::canStartSessionCapture() const {
    return m_isActive && !m_isTextOnlySession && m_live->pendingBelongsToCurrentGeneration() &&
           m_live->client().isCurrentConnectionGeneration(m_live->client().currentConnectionGeneration());
}

VoiceUserCaptionPresenter& VoiceSession::userCaptionPresenter() {
    if (!m_userCaptionPresenter) m_userCaptionPresenter = std::make_unique<VoiceUserCaptionPresenter>(m_state);
    return *m_userCaptionPresenter;
}

}  // namespace qm
