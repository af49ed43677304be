#include "Terminal/Sessions/TerminalSession.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

#include <QHash>
#include <QPointer>

#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/Toast.h"
#include "Terminal/Sessions/Delivery/TerminalPointerInteractionPolicy.h"
#include "Terminal/Sessions/Launch/AgentProfile.h"
#include "Terminal/Sessions/Launch/ShellStartupWrapper.h"
#include "Terminal/Sessions/Launch/TerminalLaunchLog.h"
#include "Terminal/Sessions/Reading/ShellReadinessMarkerPolicy.h"
#include "Terminal/Sessions/Reading/TerminalComposerPreviewPolicy.h"
#include "Terminal/Sessions/Reading/TerminalEditorStylePolicy.h"
#include "Terminal/Sessions/Reading/TerminalPromptCycleRecoveryPolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalScreenReading.h"
#include "Terminal/Sessions/Reading/TerminalStatusEvidencePolicy.h"
#include "Terminal/Sessions/Reading/TerminalStyledRowWindowPolicy.h"
#include "Vt/VtScreen.h"

namespace qm {
namespace {

const QString zsh = QStringLiteral("/bin/zsh");
// The terminal view's frame, in points.
constexpr QSizeF viewFrame(720, 440);

std::uint64_t nextCreatedSeq() {
    static std::atomic<std::uint64_t> seqCounter{0};
    return ++seqCounter;
}

// The conversation a configuration names: the preset identifier of a new one,
// the selector of an exact one, none for latest and picker.
std::optional<QString> boundConversation(const TerminalAgentLaunchConfiguration& configuration) {
    switch (configuration.sessionMode) {
    case TerminalAgentLaunchConfiguration::SessionMode::new_: return configuration.newSessionID;
    case TerminalAgentLaunchConfiguration::SessionMode::exact: return configuration.sessionSelector;
    case TerminalAgentLaunchConfiguration::SessionMode::latest:
    case TerminalAgentLaunchConfiguration::SessionMode::picker: return std::nullopt;
    }
    return std::nullopt;
}

// The canonical hyphenated form only, in either letter case.
bool isUuidText(const QString& text) { return text.size() == 36 && !QUuid::fromString(text).isNull(); }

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
      m_terminalView(std::make_unique<TranscriptTerminalView>(viewFrame)),
      m_title(cardTitle.value_or(displayName(agentKind))),
      m_pollTimer(*m_services.clock),
      m_drafts(draftContext()),
      m_queue(*m_services.clock, deliveryHooks()),
      m_binder(binderContext(), boundConversation(m_launchConfiguration)) {
    connect(&m_drafts, &TerminalAuthoredDraftTracker::changed, this, &TerminalSession::authoredDraftChanged);
    connect(&m_queue, &TerminalPromptDeliveryQueue::deliveryChanged, this, &TerminalSession::injectionDeliveryChanged);
    connect(&m_binder, &TerminalConversationBinder::conversationIDChanged, this,
            &TerminalSession::conversationIDChanged);

    const QPointer<TerminalSession> self(this);
    TranscriptTerminalView& view = *m_terminalView;
    view.userInputSink = [self](QByteArrayView bytes) {
        // A paste or wheel turn into a child that is gone has nowhere to go; its exit is reported.
        if (self) (void)self->sendInput(bytes);
    };
    view.onPromptClick = [self](int row, int column) { return self ? self->movePromptCursor(row, column) : false; };
    view.transcriptSink = [self](QByteArrayView bytes) {
        if (self) self->receiveOutput(bytes);
    };
    view.onFileDrop = [self](const QList<QUrl>& urls) {
        if (self && self->m_services.handleFileDrop) self->m_services.handleFileDrop(self->id, urls);
    };
    view.onFileDragHover = [self](bool hovering) {
        if (!self || !self->m_services.updateDropHover) return;
        self->m_services.updateDropHover(hovering ? std::optional<QUuid>(self->id) : std::nullopt);
    };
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
    cleanupShellStartupWrapper();
}

// --- Parts --------------------------------------------------------------------
// The parts live and die with the session, so what they are handed may name it.

TerminalAuthoredDraftTracker::Context TerminalSession::draftContext() {
    return {
        .sessionID = sessionIDText(),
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

TerminalPromptDeliveryQueue::Hooks TerminalSession::deliveryHooks() {
    return {
        .isLive = [this] { return m_isRunning; },
        .judgeHead = [this](const QueuedInjection& head) { return judgeQueueHead(head); },
        .perform = [this](const QueuedInjection& item, std::uint64_t generation) { performInject(item, generation); },
        .refresh = [this] { applyReadinessDecision(currentReadinessDecision(), false); },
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
        .chatContinuityConversationID = m_services.chatContinuityConversationID,
        .rebindChatContinuity = m_services.rebindChatContinuity,
        .scheduleContinuityPersistence = m_services.scheduleContinuityPersistence,
    };
}

// --- Starting ---------------------------------------------------------------

QProcessEnvironment TerminalSession::childEnvironment(const QProcessEnvironment& application) {
    QProcessEnvironment environment = application;
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    environment.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    environment.insert(QStringLiteral("LC_TERMINAL"), QStringLiteral("Quillmere"));
    // An agent started from inside another agent's session must not take it
    // for its own parent.
    for (const QString& key : environment.keys()) {
        const bool agentSession = key == QStringLiteral("CLAUDECODE") ||
                                  key.startsWith(QStringLiteral("CLAUDE_CODE_")) ||
                                  (key.startsWith(QStringLiteral("CODEX_")) && key != QStringLiteral("CODEX_HOME"));
        if (agentSession) environment.remove(key);
    }
    environment.insert(QStringLiteral("AGENT_CLI_HIDE_HEADER"), QStringLiteral("false"));
    return environment;
}

void TerminalSession::start() {
    m_drafts.reset();
    m_editorGenerationAtLaunch = m_drafts.editorMutationGeneration();
    QProcessEnvironment environment = childEnvironment(m_services.environment);
    if (agent == AgentKind::shell)
        startShell(std::move(environment));
    else
        startAgent(std::move(environment));
}

void TerminalSession::startAgent(QProcessEnvironment environment) {
    QString prefix;
    const auto& selector = m_launchConfiguration.sessionSelector;
    const char* unarchive = agentProfile(agent).conversation.unarchiveSubcommand;
    if (unarchive && m_services.conversations.savedState &&
        m_launchConfiguration.sessionMode == TerminalAgentLaunchConfiguration::SessionMode::exact && selector &&
        isUuidText(*selector)) {
        using SavedState = AgentConversationService::SavedState;
        switch (m_services.conversations.savedState(agent, *selector, m_services.homeDirectory)) {
        case SavedState::live: break;
        case SavedState::archived:
            qCInfo(lcTerminalLaunch, "%s conversation %s is archived; unarchiving before resume",
                   qUtf8Printable(displayName(agent)), qUtf8Printable(*selector));
            if (executablePath) {
                prefix = ShellStartupWrapper::quoted(*executablePath) + QLatin1Char(' ') +
                         QString::fromLatin1(unarchive) + QLatin1Char(' ') + ShellStartupWrapper::quoted(*selector) +
                         QStringLiteral(" </dev/null >/dev/null 2>&1; ");
            }
            break;
        case SavedState::missing:
            qCInfo(lcTerminalLaunch, "%s conversation %s is not saved; starting a new chat",
                   qUtf8Printable(displayName(agent)), qUtf8Printable(*selector));
            setLaunchConfiguration(m_launchConfiguration.startingNewConversation(agent));
            setConversationID(std::nullopt);
            break;
        }
    }

    if (!executablePath) {
        failStart({}, {});
        return;
    }
    const auto command = m_launchConfiguration.launchCommand(agent, *executablePath, m_title);
    if (!command) {
        failStart(QStringLiteral("Agent couldn't start with that configuration"), describe(command.error()));
        return;
    }
    if (!*command) {
        failStart({}, {});
        return;
    }
    if (!launchChild(zsh, {QStringLiteral("-ilc"), prefix + QStringLiteral("exec ") + **command}, environment)) return;
    pollForAgentReadiness(0);
}

void TerminalSession::startShell(QProcessEnvironment environment) {
    std::optional<QString> originalZDOTDIR;
    if (environment.contains(QStringLiteral("ZDOTDIR"))) originalZDOTDIR = environment.value(QStringLiteral("ZDOTDIR"));
    const auto wrapper = ShellStartupWrapper::create(shellReadinessToken, originalZDOTDIR, m_services.homeDirectory,
                                                     m_services.temporaryDirectory);
    if (!wrapper) {
        failStart(QStringLiteral("Terminal couldn't start safely"),
                  QStringLiteral("Quillmere couldn't install its shell prompt guard: ") + describe(wrapper.error()));
        return;
    }
    m_shellStartupDirectory = *wrapper;
    environment.insert(QStringLiteral("ZDOTDIR"), *wrapper);
    if (!launchChild(zsh, {QStringLiteral("-il")}, environment)) {
        cleanupShellStartupWrapper();
        return;
    }
    pollForAgentReadiness(0);
}

bool TerminalSession::launchChild(const QString& executable, const QStringList& arguments,
                                  const QProcessEnvironment& environment) {
    m_childLaunchGeneration = m_launchGeneration.value();
    const auto started = m_terminalView->startProcess(executable, arguments, environment.toStringList(), directory);
    if (started) return true;
    qCWarning(lcTerminalLaunch, "event=child_start_failed agent=%s error=%s", qUtf8Printable(rawValue(agent)),
              qUtf8Printable(describe(started.error())));
    failStart(QStringLiteral("Terminal couldn't start"), describe(started.error()));
    return false;
}

void TerminalSession::failStart(const QString& toastTitle, const QString& toastMessage) {
    setIsRunning(false);
    setRuntimeState(TerminalRuntimeState::exited);
    if (!toastTitle.isEmpty()) postErrorToast(toastTitle, toastMessage);
}

// --- Readiness --------------------------------------------------------------

TerminalIndexRange TerminalSession::styledEditorRowRange(const VtScreen& screen, int cursorRow) {
    const TerminalIndexRange window = TerminalStyledRowWindowPolicy::rowsToInspect(screen.rows(), cursorRow);
    if (screen.rows() < 1) return window;
    int first = std::min(screen.rows() - 1, std::max(0, cursorRow));
    while (first >= 1 && TerminalScreenReading::continuesRowAbove(screen, first)) --first;
    return {std::min(first, window.lower), screen.rows()};
}

TerminalSession::InteractionSnapshot TerminalSession::readInteractionSnapshot(const VtScreen& screen, AgentKind agent) {
    InteractionSnapshot snapshot;
    snapshot.cursorRow = screen.cursorRow();
    snapshot.cursorColumn = screen.cursorColumn();
    TerminalScreenReading::StyledScreen styled = TerminalScreenReading::styledScreen(screen);
    snapshot.styledRows = std::move(styled.rows);
    const TerminalIndexRange editor = styledEditorRowRange(screen, snapshot.cursorRow);
    for (const TerminalStyledRow& row : snapshot.styledRows) {
        if (editor.contains(row.row)) snapshot.editorRows.append(row);
    }
    if (agent != AgentKind::shell) {
        snapshot.editorEvidence =
            TerminalEditorStylePolicy::evidence(agent, snapshot.editorRows, snapshot.cursorRow, snapshot.cursorColumn);
        snapshot.composerSpans = snapshot.editorEvidence.composerSpans;
    }
    snapshot.visibleText = styled.renderedRows.join(QLatin1Char('\n'));
    snapshot.statusEvidenceRows =
        TerminalStatusEvidencePolicy::renderedRows(snapshot.styledRows, snapshot.composerSpans, styled.renderedRows);
    snapshot.usesAlternateBuffer = screen.isAlternateScreen();
    snapshot.acceptsBracketedPaste = screen.modes().bracketedPaste;
    return snapshot;
}

TerminalSession::InteractionSnapshot TerminalSession::interactionSnapshot() const {
    InteractionSnapshot snapshot = readInteractionSnapshot(m_terminalView->screen(), agent);
    if (agent != AgentKind::codex || !snapshot.composerSpans.isEmpty()) return snapshot;
    // A multi-row Codex draft the style rules cannot delimit is still provable
    // when the application typed it and recorded what it should look like.
    const auto spans = m_drafts.codexComposerSpans(snapshot.styledRows, snapshot.cursorRow, snapshot.cursorColumn);
    if (spans) {
        snapshot.composerSpans = *spans;
        snapshot.statusEvidenceRows = TerminalStatusEvidencePolicy::renderedRows(snapshot.styledRows, *spans);
    }
    return snapshot;
}

QString TerminalSession::sessionIDText() const { return id.toString(QUuid::WithoutBraces).toUpper(); }

TerminalComposerState TerminalSession::verifiedComposerState(const std::optional<InteractionSnapshot>& given,
                                                             const std::optional<QString>& boundAuthoredDraftIdentity,
                                                             bool allowsPromptCycleDraftInsertion) const {
    if (!m_isRunning || m_runtimeState == TerminalRuntimeState::exited || agent == AgentKind::shell)
        return TerminalComposerState::busyOrUnverified;
    const InteractionSnapshot snapshot = given ? *given : interactionSnapshot();
    const bool bound = boundAuthoredDraftIdentity && !boundAuthoredDraftIdentity->isEmpty();
    bool gateArmed = m_promptCycleGate.isAwaitingFreshPrompt;
    if (allowsPromptCycleDraftInsertion) {
        if (snapshot.editorEvidence.contentState != TerminalEditorContentState::nonEmpty && !bound)
            return TerminalComposerState::busyOrUnverified;
        gateArmed = false;
    }
    return composerStateOf(snapshot, gateArmed, bound);
}

TerminalComposerState TerminalSession::deliveryComposerState() const {
    if (agent == AgentKind::shell) {
        const bool ready =
            m_isRunning && m_runtimeState == TerminalRuntimeState::ready && !m_promptCycleGate.isAwaitingFreshPrompt;
        return ready ? TerminalComposerState::empty : TerminalComposerState::busyOrUnverified;
    }
    // Deliveries own the composer until they settle.
    if (!m_queue.isIdle()) return TerminalComposerState::busyOrUnverified;
    const InteractionSnapshot snapshot = interactionSnapshot();
    const auto bound = m_drafts.reconciledIdentity(snapshot.editorEvidence.contentState);
    return verifiedComposerState(snapshot, bound, false);
}

std::optional<QString> TerminalSession::composerPreview(int maxLength) const {
    if (agent == AgentKind::shell) return std::nullopt;
    const InteractionSnapshot snapshot = interactionSnapshot();
    if (snapshot.composerSpans.isEmpty()) return QString();
    QHash<int, const TerminalStyledRow*> rowsByNumber;
    for (const TerminalStyledRow& row : snapshot.styledRows) rowsByNumber.insert(row.row, &row);
    QList<TerminalComposerCellSpan> spans = snapshot.composerSpans;
    std::stable_sort(spans.begin(), spans.end(),
                     [](const TerminalComposerCellSpan& a, const TerminalComposerCellSpan& b) {
                         return a.row != b.row ? a.row < b.row : a.columns.lower < b.columns.lower;
                     });
    QList<TerminalComposerPreviewPart> parts;
    std::optional<int> previousRow;
    for (const TerminalComposerCellSpan& span : spans) {
        const TerminalStyledRow* row = rowsByNumber.value(span.row);
        if (!row || row->cells.isEmpty()) continue;
        const int lower = std::clamp(span.columns.lower, 0, int(row->cells.size()));
        const int upper = std::clamp(span.columns.upper, 0, int(row->cells.size()));
        if (lower >= upper) continue;
        QString text;
        for (int column = lower; column < upper; ++column) text.append(row->cells[column].character);
        const bool continues = previousRow && *previousRow != span.row && row->isWrappedContinuation;
        parts.append({text, continues});
        previousRow = span.row;
    }
    return TerminalComposerPreviewPolicy::join(parts).left(std::max(0, maxLength));
}

TerminalReadinessDecision TerminalSession::currentReadinessDecision() {
    if (agent == AgentKind::shell) {
        const auto readiness = ShellReadinessMarkerPolicy::readiness(m_shellPromptSignal);
        recordActivity(readiness.activity);
        return readiness.decision;
    }
    const InteractionSnapshot snapshot = interactionSnapshot();
    const TerminalActivitySignal signal = TerminalReadinessPolicy::activity({
        .agent = agent,
        .visibleText = snapshot.visibleText,
        .statusEvidenceRows = snapshot.statusEvidenceRows,
        .reportedTitle = m_reportedTerminalTitle,
        .usesAlternateBuffer = snapshot.usesAlternateBuffer,
        .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
        .identityPreviouslyVerified = m_hasReachedReadyPrompt,
        .emptyEditorIsStyleVerified = snapshot.editorEvidence.contentState == TerminalEditorContentState::empty,
    });
    recordActivity(signal);
    return TerminalReadinessPolicy::decision(signal);
}

void TerminalSession::recordActivity(const TerminalActivitySignal& signal) {
    if (signal.kind() == TerminalActivitySignal::Kind::idlePrompt) m_busySinceIdlePrompt = false;
    if (signal.kind() == TerminalActivitySignal::Kind::busy) {
        m_busySinceIdlePrompt = true;
        if (m_hasReachedReadyPrompt) m_hasObservedAgentTurn = true;
    }
    if (signal == m_activitySignal) return;
    m_activitySignal = signal;
    ++m_activityRevision;
    Q_EMIT activitySignalChanged();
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
    if (flush) m_queue.deliverNext();
}

void TerminalSession::pollForAgentReadiness(int attempt) {
    const std::uint64_t generation = ++m_readinessPollGeneration;
    const Nanoseconds delay = attempt < fastPollAttempts ? fastPollInterval : slowPollInterval;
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
    if (agent != AgentKind::shell && m_promptCycleGate.isAwaitingFreshPrompt) {
        // Output alone never flushes: queued prompts go out on a poll tick.
        applyReadinessDecision(currentReadinessDecision(), false);
    }
}

// --- Process delegate -------------------------------------------------------

void TerminalSession::setTerminalTitle(TranscriptTerminalView&, const QString& title) {
    if (agent == AgentKind::shell) {
        if (const auto signal = ShellReadinessMarkerPolicy::signal(title, shellReadinessToken)) {
            m_shellPromptSignal = *signal;
            if (*signal == ShellPromptSignal::ready) cleanupShellStartupWrapper();
            applyReadinessDecision(*signal == ShellPromptSignal::ready ? TerminalReadinessDecision::ready()
                                                                       : TerminalReadinessDecision::waiting(),
                                   true);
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
    if (m_launchConfiguration.sessionMode == TerminalAgentLaunchConfiguration::SessionMode::exact) {
        const QString tail = TranscriptBuffer::tail(m_transcript.text(), 30);
        setResumeFailure(m_services.failedResumeMessage ? m_services.failedResumeMessage(tail) : std::nullopt);
    }
    ++m_readinessPollGeneration;
    m_pollTimer.cancel();
    m_queue.interrupt();
    m_promptCycleGate.reset();
    failPendingInjections(TerminalDeliveryError::exitedWhileQueued(exitCode));
    cleanupShellStartupWrapper();
}

QString TerminalSession::processExitReason(std::optional<int> exitCode) {
    return describe(TerminalDeliveryError::exitedWhileQueued(exitCode));
}

// --- Stopping and restarting -------------------------------------------------

void TerminalSession::stopChild(const TerminalDeliveryError& pendingFailureReason) {
    m_launchGeneration.increment();
    m_drafts.reset();
    setIsRunning(false);
    setRuntimeState(TerminalRuntimeState::exited);
    ++m_readinessPollGeneration;
    m_pollTimer.cancel();
    m_queue.interrupt();
    m_promptCycleGate.reset();
    failPendingInjections(pendingFailureReason);
    cleanupShellStartupWrapper();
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
    if (onRelaunch) onRelaunch(*this);
    if (self && m_terminalView->isProcessRunning()) m_terminalView->terminateProcess();
}

void TerminalSession::relaunch(const TerminalAgentLaunchConfiguration& configuration) {
    if (agent == AgentKind::shell) return;
    m_launchGeneration.increment();
    ++m_readinessPollGeneration;
    m_pollTimer.cancel();
    m_queue.interrupt();
    m_promptCycleGate.reset();
    m_hasReachedReadyPrompt = false;
    m_hasObservedAgentTurn = false;
    m_busySinceIdlePrompt = false;
    // The prompt being written was already reported; only the queued ones fail.
    m_queue.dropActive();
    m_drafts.reset();
    failPendingInjections(TerminalDeliveryError::of(TerminalDeliveryError::Kind::restartedWhileQueued));
    if (m_terminalView->isProcessRunning()) m_terminalView->terminateProcess();
    m_transcript.clear();
    ++m_terminalOutputRevision;
    m_reportedTerminalTitle.clear();
    setAttentionMessage(std::nullopt);
    setResumeFailure(std::nullopt);
    recordActivity(TerminalActivitySignal::indeterminate());
    setLaunchConfiguration(configuration);
    setConversationID(boundConversation(configuration));
    m_terminalView->resetEmulator();
    setIsRunning(true);
    setRuntimeState(TerminalRuntimeState::launching);
    const QPointer<TerminalSession> self(this);
    start();
    if (self && onRelaunch) onRelaunch(*this);
}

void TerminalSession::adoptLaunchConfiguration(const TerminalAgentLaunchConfiguration& configuration) {
    setLaunchConfiguration(configuration);
    if (const auto bound = boundConversation(configuration)) setConversationID(bound);
}

void TerminalSession::adoptLaunchConfigurationAndConversation(const TerminalAgentLaunchConfiguration& configuration) {
    setLaunchConfiguration(configuration);
    setConversationID(boundConversation(configuration));
}

// --- View and input -----------------------------------------------------------

void TerminalSession::toggleTextSelection() {
    m_isTextSelectionEnabled = !m_isTextSelectionEnabled;
    Q_EMIT isTextSelectionEnabledChanged();
    applyMouseRule();
}

void TerminalSession::applyMouseRule() {
    TranscriptTerminalView& view = *m_terminalView;
    view.persistentAgentMouseInteractionEnabled = !m_isTextSelectionEnabled;
    // A Shift-click selection in progress restores the switch itself when it ends.
    if (!view.isTemporarilySelectingOutput) view.allowMouseReporting = !m_isTextSelectionEnabled;
}

QString TerminalSession::visibleOutput(int lines) const {
    const VtScreen& screen = m_terminalView->screen();
    return TranscriptBuffer::tail(screen.isAlternateScreen() ? screen.visibleText() : m_transcript.text(), lines);
}

// --- Live conversation discovery ----------------------------------------------

void TerminalSession::discoverLiveConversationIfNeeded(bool force) { m_binder.discoverIfNeeded(force); }

TerminalComposerState TerminalSession::composerStateOf(const InteractionSnapshot& snapshot, bool promptCycleArmed,
                                                       bool hasBoundAuthoredDraft) const {
    return TerminalReadinessPolicy::composerState({
        .agent = agent,
        .visibleText = snapshot.visibleText,
        .statusEvidenceRows = snapshot.statusEvidenceRows,
        .reportedTitle = m_reportedTerminalTitle,
        .usesAlternateBuffer = snapshot.usesAlternateBuffer,
        .acceptsBracketedPaste = snapshot.acceptsBracketedPaste,
        .identityPreviouslyVerified = m_hasReachedReadyPrompt,
        .editorContentState = snapshot.editorEvidence.contentState,
        .promptCycleAwaitingFreshPrompt = promptCycleArmed,
        .hasBoundAuthoredDraftCapability = hasBoundAuthoredDraft,
        .processIsRunning = m_isRunning,
    });
}

bool TerminalSession::movePromptCursor(int row, int column) {
    if (!m_isRunning || agent == AgentKind::shell) return false;
    const InteractionSnapshot snapshot = interactionSnapshot();
    using Cell = TerminalPointerInteractionPolicy::Cell;
    QList<Cell> composerCells;
    for (const TerminalComposerCellSpan& span : snapshot.composerSpans) {
        for (int cell = span.columns.lower; cell < span.columns.upper; ++cell) composerCells.append({span.row, cell});
    }
    const std::optional<int> movement = TerminalPointerInteractionPolicy::horizontalComposerMovement(
        {snapshot.cursorRow, snapshot.cursorColumn}, {row, column}, composerCells);
    if (!movement) return false;
    if (*movement != 0) {
        // More presses than any composer holds cells would only flood the agent.
        constexpr int maximumKeys = 4096;
        const QByteArray key = *movement > 0 ? QByteArrayLiteral("\x1b[C") : QByteArrayLiteral("\x1b[D");
        (void)sendInput(key.repeated(std::min(std::abs(*movement), maximumKeys)));
    }
    return true;
}

void TerminalSession::cleanupShellStartupWrapper() {
    if (!m_shellStartupDirectory) return;
    const QString folder = *m_shellStartupDirectory;
    m_shellStartupDirectory.reset();
    ShellStartupWrapper::remove(folder);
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
    m_services.errors->post(std::move(toast), errorToastDuration);
}

}  // namespace qm
