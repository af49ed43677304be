#include "Terminal/Sessions/TerminalSession.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

#include <QPointer>

#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/Toast.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Terminal/Sessions/Delivery/TerminalPointerInteractionPolicy.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInputPolicy.h"
#include "Terminal/Sessions/Launch/TerminalLaunchLog.h"
#include "Terminal/Sessions/Reading/ShellReadinessMarkerPolicy.h"
#include "Terminal/Sessions/Reading/TerminalComposerReader.h"
#include "Terminal/Sessions/Reading/TerminalPromptCycleRecoveryPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Vt/VtScreen.h"

namespace qm {
namespace {

// The terminal view's frame, in points.
constexpr QSizeF viewFrame(720, 440);
// Readiness is polled this often for the first attempts after a start, then slower.
constexpr int kFastPollAttempts = 80;
constexpr Nanoseconds kFastPollInterval = std::chrono::milliseconds(250);
constexpr Nanoseconds kSlowPollInterval = std::chrono::seconds(1);
constexpr std::chrono::milliseconds kAcceptancePollInterval{50};
constexpr std::chrono::milliseconds kErrorToastDuration{9000};

std::uint64_t nextCreatedSeq() {
    static std::atomic<std::uint64_t> seqCounter{0};
    return ++seqCounter;
}

}  // namespace

TerminalSession::TerminalSession(QUuid sessionID, AgentKind agentKind, std::optional<QString> executable,
                                 std::optional<QString> workingDirectory, std::optional<QString> cardTitle,
                                 TerminalAgentLaunchConfiguration configuration, bool startsProcess, Services services,
                                 QObject* parent)
    : QObject(parent),
      id(sessionID),
      agent(agentKind),
      directory(workingDirectory.value_or(services.homeDirectory)),
      executablePath(std::move(executable)),
      createdSeq(nextCreatedSeq()),
      shellReadinessToken(QUuid::createUuid().toString(QUuid::Id128).toUpper()),
      m_services(std::move(services)),
      m_launchConfiguration(std::move(configuration)),
      m_terminalView(std::make_unique<TranscriptTerminalView>(
          viewFrame,
          [self = QPointer<TerminalSession>(this)](int row, int column) {
              return self ? self->movePromptCursor(row, column) : false;
          },
          // The view goes with this session. Input into a child that is gone is dropped; its exit is reported.
          TranscriptTerminalView::Sinks{[this](QByteArrayView bytes) { receiveOutput(bytes); },
                                        [this](QByteArrayView bytes) { (void)sendInput(bytes); }})),
      m_title(cardTitle.value_or(displayName(agentKind))),
      m_pollTimer(*m_services.clock),
      m_drafts(draftContext()),
      m_launcher(
          agentKind, executablePath, shellReadinessToken,
          {m_services.environment, m_services.homeDirectory, m_services.temporaryDirectory, m_services.conversations,
           m_services.loginShell, m_services.shellStartupWrapper, m_services.agentSearchPath}),
      m_injector(agentKind, *m_services.clock, m_services.errors, *this),
      m_binder(binderContext(), m_launchConfiguration.boundConversation()) {
    connect(&m_drafts, &TerminalAuthoredDraftTracker::changed, this, &TerminalSession::authoredDraftChanged);
    connect(&m_injector, &TerminalPromptInjector::deliveryChanged, this, &TerminalSession::injectionDeliveryChanged);
    connect(&m_binder, &TerminalConversationBinder::conversationIDChanged, this,
            &TerminalSession::conversationIDChanged);

    TranscriptTerminalView& view = *m_terminalView;
    connect(&view, &TranscriptTerminalView::filesDropped, this, [this](const QList<QUrl>& urls) {
        if (m_services.handleFileDrop) m_services.handleFileDrop(id, urls);
    });
    connect(&view, &TranscriptTerminalView::fileDragHoverChanged, this, [this](bool hovering) {
        if (m_services.updateDropHover) m_services.updateDropHover(hovering ? std::optional<QUuid>(id) : std::nullopt);
    });
    view.setProcessDelegate(this);
    applyMouseRule();

    if (startsProcess) {
        m_isRunning = true;
        start();
    } else {
        m_isRunning = false;
        m_runtimeState = TerminalRuntimeState::exited;
    }
}

TerminalSession::~TerminalSession() {
    // The view goes first, so no callback of its child reaches a half-destroyed session.
    m_terminalView.reset();
}

// --- Parts --------------------------------------------------------------------
// The parts live and die with the session, so what they are handed may name it.

TerminalAuthoredDraftTracker::Context TerminalSession::draftContext() {
    return {
        .sessionID = sessionIdText(),
        .agent = agent,
        .clock = m_services.clock,
        .isRunning = [this] { return m_isRunning; },
        .outputRevision = [this] { return m_terminalOutputRevision; },
        .editorContentState = [this] { return interactionSnapshot().editorEvidence.contentState; },
        .composerCells =
            [this] {
                InteractionSnapshot snapshot = interactionSnapshot();
                return TerminalAuthoredDraftTracker::ComposerCells{std::move(snapshot.styledRows),
                                                                   std::move(snapshot.composerSpans)};
            },
    };
}

TerminalConversationBinder::Context TerminalSession::binderContext() {
    return {
        .sessionID = id,
        .agent = agent,
        .directory = directory,
        .clock = m_services.clock,
        .currentChild =
            [this] {
                return TerminalConversationBinder::Child{m_isRunning, m_terminalView->processId(),
                                                         m_launchGeneration.value()};
            },
        .search =
            [home = m_services.homeDirectory, run = m_services.runDiscoveryProcess,
             conversations = m_services.conversations](AgentKind searched, qint64 processID, QString folder) {
                return TerminalLiveConversationDiscovery::search(searched, processID, std::move(folder), home, run,
                                                                 conversations);
            },
        .adoptConversation =
            [this](const QString& conversationID) {
                adoptLaunchConfiguration(m_launchConfiguration.resuming(conversationID, agent));
            },
        .chatContinuityConversationId = m_services.chatContinuityConversationId,
        .rebindChatContinuity = m_services.rebindChatContinuity,
        .scheduleContinuityPersistence = m_services.scheduleContinuityPersistence,
    };
}

// --- Starting ---------------------------------------------------------------

void TerminalSession::start() {
    m_drafts.reset();
    m_editorGenerationAtLaunch = m_drafts.editorMutationGeneration();
    if (agent == AgentKind::shell) {
        if (!launchChild(m_launcher.shellCommand())) return;
    } else {
        const TerminalChildLauncher::AgentPlan plan = m_launcher.planAgent(m_launchConfiguration, directory);
        if (plan.startsNewConversation) {
            setLaunchConfiguration(plan.configuration);
            setConversationID(std::nullopt);
        }
        if (!plan.notice.isEmpty() && m_services.errors)
            m_services.errors->info(QStringLiteral("New conversation"), plan.notice);
        if (!launchChild(m_launcher.agentCommand(plan, m_title))) return;
    }
    pollForAgentReadiness(0);
}

bool TerminalSession::launchChild(
    const std::expected<TerminalChildLauncher::Command, TerminalChildLauncher::Failure>& command) {
    if (!command) {
        failStart(command.error());
        return false;
    }
    m_childLaunchGeneration = m_launchGeneration.value();
    const auto started = m_terminalView->startProcess(command->executable, command->arguments,
                                                      command->environment.toStringList(), directory);
    if (started) {
        m_childLaunchID = QUuid::createUuid();
        return true;
    }
    qCWarning(lcTerminalLaunch, "event=child_start_failed agent=%s error=%s", qUtf8Printable(rawValue(agent)),
              qUtf8Printable(describe(started.error())));
    failStart({QStringLiteral("Terminal couldn't start"), describe(started.error())});
    return false;
}

void TerminalSession::failStart(const TerminalChildLauncher::Failure& failure) {
    setIsRunning(false);
    setRuntimeState(TerminalRuntimeState::exited);
    if (!failure.title.isEmpty()) postErrorToast(failure.title, failure.message);
}

// --- Readiness --------------------------------------------------------------

TerminalComposerReader TerminalSession::composerReader() const {
    return {agent,
            m_terminalView->screen(),
            m_drafts,
            m_promptCycleGate,
            {m_isRunning, m_runtimeState, m_hasReachedReadyPrompt, m_reportedTerminalTitle}};
}

TerminalSession::InteractionSnapshot TerminalSession::interactionSnapshot() const {
    return composerReader().snapshot();
}

QString TerminalSession::sessionIdText() const { return id.toString(QUuid::WithoutBraces).toUpper(); }

TerminalComposerState TerminalSession::deliveryComposerState() const {
    if (agent == AgentKind::shell) {
        const bool ready =
            m_isRunning && m_runtimeState == TerminalRuntimeState::ready && !m_promptCycleGate.isAwaitingFreshPrompt;
        return ready ? TerminalComposerState::empty : TerminalComposerState::busyOrUnverified;
    }
    // Deliveries own the composer until they settle.
    if (!m_injector.queue().isIdle()) return TerminalComposerState::busyOrUnverified;
    return composerReader().verifiedState(false);
}

std::optional<QString> TerminalSession::composerPreview(int maxLength) const {
    if (agent == AgentKind::shell) return std::nullopt;
    return interactionSnapshot().composerText(maxLength);
}

TerminalReadinessDecision TerminalSession::currentReadinessDecision() {
    if (agent == AgentKind::shell) {
        const auto readiness = ShellReadinessMarkerPolicy::readiness(m_shellPromptSignal);
        recordActivity(readiness.activity);
        return readiness.decision;
    }
    const TerminalActivitySignal signal = TerminalReadinessPolicy::activity(
        interactionSnapshot().activityInput(agent, m_reportedTerminalTitle, m_hasReachedReadyPrompt));
    recordActivity(signal);
    return TerminalReadinessPolicy::decision(signal);
}

std::optional<TerminalModalChoice> TerminalSession::pendingModalChoice() {
    if (agent == AgentKind::shell || !m_isRunning) return std::nullopt;
    return TerminalReadinessPolicy::modalChoice(
        interactionSnapshot().activityInput(agent, m_reportedTerminalTitle, m_hasReachedReadyPrompt));
}

void TerminalSession::recordActivity(const TerminalActivitySignal& signal) {
    if (m_promptCycleGate.isAwaitingFreshPrompt) m_submission.observe(signal.kind());
    if (m_activity.record(signal, m_hasReachedReadyPrompt)) Q_EMIT activitySignalChanged();
}

void TerminalSession::applyReadinessDecision(TerminalReadinessDecision decision, bool flushIfReady) {
    if (!m_isRunning || m_runtimeState == TerminalRuntimeState::exited) return;
    if (agent != AgentKind::shell && m_promptCycleGate.isAwaitingFreshPrompt) {
        bool verified = false;
        if (decision.isReady()) {
            verified = TerminalPromptCycleRecoveryPolicy::hasVerifiedReadyTarget(
                agent, decision,
                interactionSnapshot().editorEvidence.contentState == TerminalEditorContentState::empty);
        }
        const TerminalReadinessDecision admitted =
            m_promptCycleGate.admit(decision, m_terminalOutputRevision, verified, m_services.clock->uptime());
        if (decision.isReady() && !admitted.isReady()) {
            // The prompt on screen may still be the one the submission left.
            setRuntimeState(TerminalRuntimeState::waitingForPrompt);
            setAttentionMessage(std::nullopt);
            return;
        }
        decision = admitted;
    }
    applyPlainDecision(decision, flushIfReady);
}

void TerminalSession::applyPlainDecision(const TerminalReadinessDecision& decision, bool flushIfReady) {
    switch (decision.kind()) {
    case TerminalReadinessDecision::Kind::waiting:
        setRuntimeState(m_hasReachedReadyPrompt ? TerminalRuntimeState::waitingForPrompt
                                                : TerminalRuntimeState::launching);
        setAttentionMessage(std::nullopt);
        break;
    case TerminalReadinessDecision::Kind::ready: transitionToReadyAndFlush(flushIfReady); break;
    case TerminalReadinessDecision::Kind::blocked:
        setRuntimeState(TerminalRuntimeState::needsAttention);
        setAttentionMessage(decision.reason());
        break;
    }
}

void TerminalSession::transitionToReadyAndFlush(bool flush) {
    if (!m_isRunning || m_runtimeState == TerminalRuntimeState::exited) return;
    m_hasReachedReadyPrompt = true;
    setRuntimeState(TerminalRuntimeState::ready);
    setAttentionMessage(std::nullopt);
    discoverLiveConversationIfNeeded(false);
    if (flush) m_injector.queue().deliverNext();
}

void TerminalSession::pollForAgentReadiness(int attempt) {
    const std::uint64_t generation = ++m_readinessPollGeneration;
    const Nanoseconds delay = attempt < kFastPollAttempts ? kFastPollInterval : kSlowPollInterval;
    const QPointer<TerminalSession> self(this);
    m_pollTimer.start(delay, [self, generation, attempt] {
        if (!self || !self->m_isRunning || self->m_runtimeState == TerminalRuntimeState::exited ||
            self->m_readinessPollGeneration != generation) {
            return;
        }
        self->applyReadinessDecision(self->currentReadinessDecision(), true);
        if (self) self->pollForAgentReadiness(attempt + 1);
    });
}

void TerminalSession::receiveOutput(QByteArrayView bytes) {
    m_transcript.ingest(bytes);
    ++m_terminalOutputRevision;
    m_drafts.reconcileAfterOutput();
    // A draft the shell could not announce, taken back to an empty line: its prompt is ready again.
    if (m_shellPromptSignal == ShellPromptSignal::draft && !m_launcher.shellAnnouncesDrafts() &&
        ShellDraftPolicy::lineIsEmptyAgain(m_terminalView->screen(), m_shellDraftAnchor)) {
        m_shellPromptSignal = ShellPromptSignal::ready;
        applyReadinessDecision(TerminalReadinessDecision::ready(), true);
    }
    if (agent != AgentKind::shell && m_promptCycleGate.isAwaitingFreshPrompt) {
        // Output alone never flushes: queued prompts go out on a poll tick.
        applyReadinessDecision(currentReadinessDecision(), false);
    }
}

// --- Process delegate -------------------------------------------------------

void TerminalSession::setTerminalTitle(TranscriptTerminalView&, const QString& title) {
    if (agent == AgentKind::shell) {
        const bool holdsDraft = m_shellPromptSignal == ShellPromptSignal::draft && !m_launcher.shellAnnouncesDrafts();
        if (const auto signal = ShellReadinessMarkerPolicy::signal(title, shellReadinessToken, holdsDraft)) {
            m_shellPromptSignal = *signal;
            applyReadinessDecision(ShellReadinessMarkerPolicy::readiness(*signal).decision, true);
            return;
        }
    }
    m_reportedTerminalTitle = title;
}

void TerminalSession::processTerminated(TranscriptTerminalView&, std::optional<int> exitCode) {
    // An exit that follows a stop or relaunch belongs to a child already given up.
    if (m_launchGeneration.value() != m_childLaunchGeneration) return;

    m_drafts.reset();
    setIsRunning(false);
    setRuntimeState(TerminalRuntimeState::exited);
    // A resume of the folder's latest conversation can be refused as one of an exact one.
    using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;
    if (m_launchConfiguration.sessionMode == SessionMode::exact ||
        m_launchConfiguration.sessionMode == SessionMode::latest) {
        const QString tail = TranscriptBuffer::tail(m_transcript.text(), 30);
        std::optional<QString> failure =
            m_services.failedResumeMessage ? m_services.failedResumeMessage(tail) : std::nullopt;
        // Words of the agent's own that no rule knows still leave the card a way on.
        if (!failure && !m_hasReachedReadyPrompt && exitCode.value_or(0) != 0)
            failure = TerminalConversationRecoveryPolicy::unreadResumeFailure(exitCode);
        setResumeFailure(failure);
    }
    ++m_readinessPollGeneration;
    m_pollTimer.cancel();
    m_injector.queue().interrupt();
    m_promptCycleGate.reset();
    m_injector.failPending(TerminalDeliveryError::exitedWhileQueued(exitCode));
}

// --- Stopping and restarting -------------------------------------------------

void TerminalSession::stopChild(const TerminalDeliveryError& pendingFailureReason) {
    m_launchGeneration.increment();
    m_drafts.reset();
    setIsRunning(false);
    setRuntimeState(TerminalRuntimeState::exited);
    ++m_readinessPollGeneration;
    m_pollTimer.cancel();
    m_injector.queue().interrupt();
    m_promptCycleGate.reset();
    m_injector.failPending(pendingFailureReason);
}

void TerminalSession::terminate() {
    if (!m_isRunning) return;
    stopChild(TerminalDeliveryError::of(TerminalDeliveryError::Kind::closedWhileQueued));
    m_terminalView->terminateProcess();
}

void TerminalSession::suspendForChat() {
    if (!m_isRunning) return;
    const QPointer<TerminalSession> self(this);
    stopChild(TerminalDeliveryError::of(TerminalDeliveryError::Kind::switchedToChatWhileQueued));
    Q_EMIT relaunched();
    if (self && m_terminalView->isProcessRunning()) m_terminalView->terminateProcess();
}

void TerminalSession::relaunch(const TerminalAgentLaunchConfiguration& configuration) {
    if (agent == AgentKind::shell) return;
    m_launchGeneration.increment();
    ++m_readinessPollGeneration;
    m_pollTimer.cancel();
    m_injector.queue().interrupt();
    m_promptCycleGate.reset();
    m_hasReachedReadyPrompt = false;
    m_activity.forgetTurns();
    // The prompt being written was already reported; only the queued ones fail.
    m_injector.queue().dropActive();
    m_drafts.reset();
    m_injector.failPending(TerminalDeliveryError::of(TerminalDeliveryError::Kind::restartedWhileQueued));
    m_transcript.clear();
    ++m_terminalOutputRevision;
    m_reportedTerminalTitle.clear();
    setAttentionMessage(std::nullopt);
    setResumeFailure(std::nullopt);
    recordActivity(TerminalActivitySignal::indeterminate());
    setLaunchConfiguration(configuration);
    setConversationID(configuration.boundConversation());
    m_terminalView->resetEmulator();
    setIsRunning(true);
    setRuntimeState(TerminalRuntimeState::launching);
    // The next child starts once the last has gone: two agents on one saved conversation
    // write over each other's files (Gemini CLI then deletes the conversation).
    const QPointer<TerminalSession> self(this);
    const std::uint64_t generation = m_launchGeneration.value();
    m_terminalView->afterProcessExit(*m_services.clock, [self, generation] {
        if (self && self->m_launchGeneration.value() == generation) self->start();
    });
    if (self) Q_EMIT relaunched();
}

void TerminalSession::adoptLaunchConfiguration(const TerminalAgentLaunchConfiguration& configuration) {
    setLaunchConfiguration(configuration);
    if (const auto bound = configuration.boundConversation()) setConversationID(bound);
}

void TerminalSession::adoptLaunchConfigurationAndConversation(const TerminalAgentLaunchConfiguration& configuration) {
    setLaunchConfiguration(configuration);
    setConversationID(configuration.boundConversation());
}

// --- View and input -----------------------------------------------------------

void TerminalSession::toggleTextSelection() {
    m_isTextSelectionEnabled = !m_isTextSelectionEnabled;
    Q_EMIT isTextSelectionEnabledChanged();
    applyMouseRule();
}

void TerminalSession::applyMouseRule() {
    TranscriptTerminalView& view = *m_terminalView;
    view.setPersistentAgentMouseInteractionEnabled(!m_isTextSelectionEnabled);
    // A Shift-click selection in progress restores the switch itself when it ends.
    if (!view.isTemporarilySelectingOutput()) view.setAllowMouseReporting(!m_isTextSelectionEnabled);
}

QString TerminalSession::visibleOutput(int lines) const {
    const VtScreen& screen = m_terminalView->screen();
    return TranscriptBuffer::tail(screen.isAlternateScreen() ? screen.visibleText() : m_transcript.text(), lines);
}

// --- Live conversation discovery ----------------------------------------------

void TerminalSession::discoverLiveConversationIfNeeded(bool force) { m_binder.discoverIfNeeded(force); }

bool TerminalSession::movePromptCursor(int row, int column) {
    if (!m_isRunning || agent == AgentKind::shell) return false;
    const std::optional<QByteArray> keys =
        TerminalPointerInteractionPolicy::composerCursorKeys(interactionSnapshot(), {row, column});
    if (!keys) return false;
    // Keys for a child that is gone have nobody to reach; its exit is reported on its own.
    if (!keys->isEmpty()) (void)sendInput(*keys);
    return true;
}

// --- Delivery ------------------------------------------------------------------

std::expected<void, PseudoTerminalError> TerminalSession::sendInput(QByteArrayView bytes) {
    // One block: a prompt and its submit must not reach the agent as separate reads we chose.
    auto written = m_terminalView->writeToProcess(bytes);
    // Only bytes that reached the child edit the composer. The child's answer is read
    // from the event loop, so counting the edit after the write sees the same screen.
    if (written && !bytes.isEmpty()) m_drafts.recordEditorMutation();
    // A shell that cannot announce a draft may hold one from now until its next prompt.
    if (written && !bytes.isEmpty() && agent == AgentKind::shell && !m_launcher.shellAnnouncesDrafts() &&
        m_shellPromptSignal == ShellPromptSignal::ready) {
        m_shellPromptSignal = ShellPromptSignal::draft;
        m_shellDraftAnchor = ShellDraftPolicy::anchorAt(m_terminalView->screen());
        applyReadinessDecision(TerminalReadinessDecision::waiting(), false);
    }
    return written;
}

TerminalDeliveryTicket TerminalSession::inject(InjectionRequest request) {
    using Kind = TerminalDeliveryError::Kind;
    TerminalDeliveryTicket ticket;
    if (request.cancellationToken && request.cancellationToken->isCancelled()) {
        ticket.finishCancelled();
        return ticket;
    }
    const std::optional<QString> normalized = TerminalPromptInputPolicy::normalizedForDelivery(request.prompt);
    if (!normalized) {
        ticket.finishFailed(TerminalDeliveryError::of(Kind::controlCharacters));
        return ticket;
    }
    if (m_chatPromptRelay) {
        const QPointer<TerminalSession> self(this);
        if (!m_chatPromptRelay(*normalized, request.submit)) {
            ticket.finishFailed(TerminalDeliveryError::of(Kind::chatNotReady));
            return ticket;
        }
        if (self) markInjected();
        ticket.finishWritten();
        return ticket;
    }
    if (!m_isRunning || m_runtimeState == TerminalRuntimeState::exited) {
        ticket.finishFailed(TerminalDeliveryError::of(Kind::processExited));
        return ticket;
    }
    m_injector.accept(
        {*normalized, request.submit, request.composerRequirement, request.expectedDraftIdentity,
         request.allowsPromptCycleDraftInsertion, request.cancellationToken, ticket},
        {request.cognitionConfirmedEmpty, request.rejectIfNotImmediatelyDeliverable, request.awaitsReadyComposer});
    return ticket;
}

void TerminalSession::markInjected() {
    m_lastInjection = m_services.clock->now();
    Q_EMIT lastInjectionChanged();
}

void TerminalSession::refreshReadiness() { applyReadinessDecision(currentReadinessDecision(), false); }

bool TerminalSession::composerVerifiedEmpty() {
    return composerReader().verifiedState(false) == TerminalComposerState::empty;
}

void TerminalSession::takeShellPrompt() {
    m_shellPromptSignal = ShellPromptSignal::busy;
    applyReadinessDecision(TerminalReadinessDecision::waiting(), false);
}

void TerminalSession::promptSubmitted(const QString& prompt) {
    m_submission.submitted(prompt, m_activity.signal().kind());
    m_activity.noteSubmittedTurn();
    m_promptCycleGate.arm(m_terminalOutputRevision);
}

bool TerminalSession::acceptsBracketedPaste() const { return m_terminalView->screen().modes().bracketedPaste; }

QCoro::Task<bool> TerminalSession::awaitSubmittedPromptAcceptanceEvidence(std::chrono::duration<double> timeout,
                                                                          std::stop_token stop) {
    const QPointer<TerminalSession> self(this);
    Clock* const clock = m_services.clock;
    // Held within what a duration in nanoseconds can count.
    const double requested = timeout.count();
    const double seconds = requested > 0 ? std::min(requested, 9.0e9) : 0.0;
    const auto limit = std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds));
    const Nanoseconds deadline = saturatingAdd(clock->uptime(), limit);
    while (true) {
        if (!self || !self->m_isRunning || self->m_runtimeState == TerminalRuntimeState::exited) co_return false;
        // A prompt still standing in the composer was not taken, whatever else the screen did:
        // an agent may turn a Return into a new line of the draft. A busy screen counts only
        // when it came after the Return, an echo of the prompt only as the evidence reads it.
        const TerminalSubmissionEvidence& submission = self->m_submission;
        const bool taken = submission.shownTaken(self->m_promptCycleGate.isAwaitingFreshPrompt,
                                                 self->composerPreview(240), self->visibleOutput(submission.echoLines));
        const bool evidence =
            self->agent == AgentKind::shell
                ? self->m_shellPromptSignal != ShellPromptSignal::ready
                : (submission.seenWorking() || taken) && !self->composerReader().holdsDraftOutsidePromptCycle();
        if (evidence) co_return true;
        if (clock->uptime() >= deadline || stop.stop_requested()) co_return false;
        auto pause = clock->sleep(kAcceptancePollInterval, stop);
        co_await pause;
    }
}

bool TerminalSession::submittedPromptStalledInComposer() {
    if (agent == AgentKind::shell || !m_isRunning || m_runtimeState == TerminalRuntimeState::exited ||
        !m_promptCycleGate.isAwaitingFreshPrompt || !m_injector.queue().isIdle()) {
        return false;
    }
    return composerReader().holdsDraftOutsidePromptCycle();
}

bool TerminalSession::emptyInsertNeedsCognition() {
    if (!agentProfile(agent).emptyInsertNeedsModelCheck) return false;
    if (!m_isRunning || m_runtimeState != TerminalRuntimeState::ready || !m_injector.queue().isIdle() ||
        m_promptCycleGate.isAwaitingFreshPrompt) {
        return false;
    }
    const TerminalComposerState state = deliveryComposerState();
    return state == TerminalComposerState::draft || state == TerminalComposerState::busyOrUnverified;
}

std::optional<QString> TerminalSession::currentVerifiedDraftIdentity(bool allowsPromptCycleDraftInsertion) {
    return composerReader().verifiedDraftIdentity(allowsPromptCycleDraftInsertion);
}

std::optional<QString> TerminalSession::verifiedDraftIdentity() {
    if (!m_injector.queue().isIdle()) return std::nullopt;
    return currentVerifiedDraftIdentity(false);
}

std::optional<QString> TerminalSession::verifiedDraftIdentityForInsertion() {
    if (!m_injector.queue().isIdle()) return std::nullopt;
    return currentVerifiedDraftIdentity(true);
}

std::optional<QString> TerminalSession::verifiedAuthoredDraftIdentityForImmediateSubmission() {
    if (!m_injector.queue().isIdle()) return std::nullopt;
    return submittableAuthoredDraftIdentity();
}

bool TerminalSession::verifiedDraftIsAuthored() {
    const auto& claim = m_drafts.capability().binding;
    if (!claim) return false;
    // A copy: reading the screen may revoke the claim.
    const QString claimed = claim->opaqueIdentity;
    return verifiedDraftIdentity() == claimed;
}

std::optional<QString> TerminalSession::submittableAuthoredDraftIdentity() {
    return composerReader().submittableAuthoredDraftIdentity();
}

// --- Published state --------------------------------------------------------

void TerminalSession::setTitle(const QString& title) {
    if (m_title == title) return;
    m_title = title;
    Q_EMIT titleChanged();
}

void TerminalSession::setTaskSummary(const QString& summary) {
    if (m_taskSummary == summary) return;
    m_taskSummary = summary;
    Q_EMIT taskSummaryChanged();
}

void TerminalSession::setLaunchConfiguration(const TerminalAgentLaunchConfiguration& configuration) {
    if (m_launchConfiguration == configuration) return;
    m_launchConfiguration = configuration;
    Q_EMIT launchConfigurationChanged();
}

void TerminalSession::setConversationID(const std::optional<QString>& conversationID) {
    m_binder.setConversationID(conversationID);
}

void TerminalSession::setIsRunning(bool running) {
    if (m_isRunning == running) return;
    m_isRunning = running;
    Q_EMIT isRunningChanged();
}

void TerminalSession::setRuntimeState(TerminalRuntimeState state) {
    if (m_runtimeState == state) return;
    m_runtimeState = state;
    Q_EMIT runtimeStateChanged();
}

void TerminalSession::setAttentionMessage(const std::optional<QString>& message) {
    if (m_attentionMessage == message) return;
    m_attentionMessage = message;
    Q_EMIT attentionMessageChanged();
}

void TerminalSession::setResumeFailure(const std::optional<QString>& failure) {
    if (m_resumeFailure == failure) return;
    m_resumeFailure = failure;
    Q_EMIT resumeFailureChanged();
}

void TerminalSession::postErrorToast(const QString& title, const QString& message) {
    if (!m_services.errors) return;
    Toast toast;
    toast.style = ToastStyle::error;
    toast.title = title;
    toast.message = message;
    m_services.errors->post(std::move(toast), kErrorToastDuration);
}

}  // namespace qm
