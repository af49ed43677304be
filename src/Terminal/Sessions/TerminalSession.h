#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QByteArrayView>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include "Foundation/Runtime/Clock.h"
#include "Terminal/ChatSession/AgentChatContinuity.h"
#include "Terminal/Pty/TerminalProcessDelegate.h"
#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftTracker.h"
#include "Terminal/Sessions/Delivery/TerminalInjectionComposerRequirement.h"
#include "Terminal/Sessions/Delivery/TerminalPromptDeliveryQueue.h"
#include "Terminal/Sessions/Launch/AgentKind.h"
#include "Terminal/Sessions/Launch/TerminalAgentLaunchConfiguration.h"
#include "Terminal/Sessions/Launch/TerminalLaunchGeneration.h"
#include "Terminal/Sessions/Reading/ShellPromptSignal.h"
#include "Terminal/Sessions/Reading/TerminalActivitySignal.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"
#include "Terminal/Sessions/Reading/TerminalEditorEvidence.h"
#include "Terminal/Sessions/Reading/TerminalPromptCycleGate.h"
#include "Terminal/Sessions/Reading/TerminalReadinessDecision.h"
#include "Terminal/Sessions/TerminalConversationBinder.h"
#include "Terminal/Sessions/TerminalLiveConversationDiscovery.h"
#include "Terminal/Sessions/TerminalRuntimeState.h"
#include "Terminal/Sessions/TranscriptBuffer.h"
#include "Terminal/Sessions/TranscriptTerminalView.h"

namespace qm {

class EffectCancellationToken;
class ErrorCenter;
class VtScreen;

// The live half of one terminal card: the child (a login zsh for the plain
// shell, the agent's command line through zsh otherwise) on its own terminal,
// its transcript, and what its screen says: a runtime state that gates prompt
// delivery and an activity signal. The delivery queue, the claim to a draft the
// application typed and the conversation binding are parts of their own that
// the session drives from what its screen says. Main thread only.
class TerminalSession : public QObject, private TerminalProcessDelegate {
    Q_OBJECT

public:
    // What the session uses of the rest of the application.
    struct Services {
        Clock* clock = &Clock::system();
        // Where failures to start are shown; none shows nothing.
        ErrorCenter* errors = nullptr;
        // The application's own environment, the base of every child's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString homeDirectory = QDir::homePath();
        // Where the shell's startup wrapper folder is made.
        QString temporaryDirectory = QDir::tempPath();
        // The message for a failed resume, read from the last lines of output.
        std::function<std::optional<QString>(const QString& output)> failedResumeMessage;
        // The canvas's handling of files dropped onto this card and of a drag over it.
        std::function<void(const QUuid& sessionID, const QList<QUrl>& urls)> handleFileDrop;
        std::function<void(const std::optional<QUuid>& hoveredSessionID)> updateDropHover;
        // The card's chat continuity as the canvas keeps it: none when the card
        // has no record, else the record's conversation id (which may be unset).
        std::function<std::optional<std::optional<QString>>(const QUuid& sessionID)> chatContinuityConversationID;
        // Binds the record to a conversation; with a context id, its queued
        // follow-ups are paused first and its queue takes that context.
        std::function<void(const QUuid& sessionID, const QString& conversationID,
                           const std::optional<QUuid>& newQueueContextID)>
            rebindChatContinuity;
        std::function<void(const QUuid& sessionID)> scheduleContinuityPersistence;
        // How the search for the running agent's conversation runs its programs.
        TerminalLiveConversationDiscovery::ProcessRun runDiscoveryProcess =
            TerminalLiveConversationDiscovery::boundedProcessRun();
        // What the agent's own records say about its conversations: the running
        // one, and before an exact resume, the saved one.
        AgentConversationService conversations = AgentConversationService::onDisk();
    };

    static constexpr std::uint64_t transcriptMaxBytes = 96'000;
    static constexpr int fastPollAttempts = 80;
    static constexpr Nanoseconds fastPollInterval = std::chrono::milliseconds(250);
    static constexpr Nanoseconds slowPollInterval = std::chrono::seconds(1);
    static constexpr std::chrono::milliseconds errorToastDuration{9000};
    static constexpr std::chrono::milliseconds deliveryToastDuration{6000};
    // How long the queue holds after a write before it starts the next item.
    static constexpr std::chrono::milliseconds submitSettleDelay = TerminalPromptDeliveryQueue::submitSettleDelay;
    static constexpr std::chrono::milliseconds insertSettleDelay = TerminalPromptDeliveryQueue::insertSettleDelay;
    // An empty composer must persist this long at one output revision to revoke
    // the application's claim to the draft; the recheck after output comes later.
    static constexpr std::chrono::milliseconds authoredDraftContradictionWindow =
        TerminalAuthoredDraftTracker::contradictionWindow;
    static constexpr std::chrono::milliseconds authoredDraftRecheckDelay = TerminalAuthoredDraftTracker::recheckDelay;
    static constexpr std::chrono::milliseconds acceptancePollInterval{50};

    // What a prompt needs of the composer before it may be written; the expected
    // draft identity is the request's `expectedDraftIdentity`.
    using InjectionComposerRequirement = TerminalInjectionComposerRequirement;

    // One prompt for `inject`.
    struct InjectionRequest {
        QString prompt;
        bool submit = false;
        InjectionComposerRequirement composerRequirement = InjectionComposerRequirement::empty;
        std::optional<QString> expectedDraftIdentity;
        // A draft insertion without submit may pass while the prompt-cycle gate waits.
        bool allowsPromptCycleDraftInsertion = false;
        // The caller's model check judged the composer empty.
        bool cognitionConfirmedEmpty = false;
        std::shared_ptr<EffectCancellationToken> cancellationToken;
        // Refuse instead of queueing.
        bool rejectIfNotImmediatelyDeliverable = false;
        // False: a live agent is written to at once, without the composer checks.
        bool awaitsReadyComposer = true;
    };

    TerminalSession(QUuid id, AgentKind agent, std::optional<QString> executablePath, std::optional<QString> directory,
                    std::optional<QString> title, TerminalAgentLaunchConfiguration launchConfiguration,
                    bool startsProcess, Services services, QObject* parent = nullptr);
    ~TerminalSession() override;

    const QUuid id;
    const AgentKind agent;
    const QString directory;
    const std::optional<QString> executablePath;
    const std::uint64_t createdSeq;
    // Names this session in the shell's title markers: 32 upper-case hex digits.
    const QString shellReadinessToken;

    // --- Operations -------------------------------------------------------
    // Stops the child for good (the card was closed).
    void terminate();
    // Stops the child because the card switched to its native chat.
    void suspendForChat();
    // Restarts the agent with new launch settings; the shell is never relaunched.
    void relaunch(const TerminalAgentLaunchConfiguration& configuration);
    // Records new launch settings without restarting.
    void adoptLaunchConfiguration(const TerminalAgentLaunchConfiguration& configuration);
    // The same, and the conversation becomes the one the settings name: none for
    // latest, picker, or a new conversation without a preset identifier.
    void adoptLaunchConfigurationAndConversation(const TerminalAgentLaunchConfiguration& configuration);
    void toggleTextSelection();
    // Learns which conversation a running Claude Code or Codex child holds and
    // binds the card to it. Throttled unless forced; one search at a time.
    void discoverLiveConversationIfNeeded(bool force);
    // The last `lines` lines of output: of the screen while the alternate
    // screen shows, of the transcript otherwise.
    QString visibleOutput(int lines) const;
    // The one way input reaches the child: keys, pastes, mouse and wheel reports,
    // and the prompts the application types. Each send counts as an edit of the
    // composer once the bytes are written; they go out in one write, so a prompt
    // and its submit reach the program together. Fails, recording nothing, when
    // the child has ended or its terminal is not open.
    [[nodiscard]] std::expected<void, PseudoTerminalError> sendInput(QByteArrayView bytes);

    // Writes a prompt now, queues it until the composer allows it, or refuses it.
    // The ticket comes back written (or relayed to the native chat), queued, or
    // already ended unwritten; a queued one ends later, exactly once and in the
    // order accepted. One that ends unwritten because the child ended under it,
    // with nobody awaiting its ticket, is shown as a toast.
    [[nodiscard]] TerminalDeliveryTicket inject(InjectionRequest request);
    // Whether the agent took the last submitted prompt: it left its prompt, or the
    // prompt cycle completed. Polls until `timeout` (negative counts as 0) or `stop`.
    QCoro::Task<bool> awaitSubmittedPromptAcceptanceEvidence(std::chrono::duration<double> timeout,
                                                             std::stop_token stop = {});
    // A submitted prompt still sits in the composer with nothing left to deliver.
    bool submittedPromptStalledInComposer();
    // An insert into a Claude Code or Codex composer that does not read as empty
    // needs the caller's model check first.
    bool emptyInsertNeedsCognition();

    // The identity of the draft on screen, for callers that approve drafts; none
    // while a delivery is queued, active or in flight.
    std::optional<QString> verifiedDraftIdentity();
    // The authored identity while the application's own draft is intact and may be submitted now.
    std::optional<QString> verifiedAuthoredDraftIdentityForImmediateSubmission();

    // What the composer verifiably holds, as delivery decisions use it.
    TerminalComposerState deliveryComposerState() const;
    // The composer's text, at most `maxLength` characters; none for the shell.
    std::optional<QString> composerPreview(int maxLength) const;
    // The plain output a model classifying the composer is shown.
    QString composerClassificationTail(int lines) const { return visibleOutput(lines); }

    // One reading of a terminal screen that feeds every composer decision.
    struct InteractionSnapshot {
        QString visibleText;
        // The rows with the composer's cells left out.
        QStringList statusEvidenceRows;
        QList<TerminalStyledRow> styledRows;
        QList<TerminalStyledRow> editorRows;
        TerminalEditorEvidence editorEvidence;
        QList<TerminalComposerCellSpan> composerSpans;
        int cursorRow = 0;
        int cursorColumn = 0;
        bool usesAlternateBuffer = false;
        bool acceptsBracketedPaste = false;
    };
    // Reads `screen` as a session of `agent` does.
    static InteractionSnapshot readInteractionSnapshot(const VtScreen& screen, AgentKind agent);
    // The editor window widened up to the first row of the cursor's soft-wrapped line.
    static TerminalIndexRange styledEditorRowRange(const VtScreen& screen, int cursorRow);

    // "The terminal process exited" and the exit code when known, as queued
    // prompts are told when the child ends under them.
    static QString processExitReason(std::optional<int> exitCode);
    // The child's environment built from the application's.
    static QProcessEnvironment childEnvironment(const QProcessEnvironment& application);

    // --- State ------------------------------------------------------------
    const TerminalAgentLaunchConfiguration& launchConfiguration() const { return m_launchConfiguration; }
    const std::optional<QString>& conversationID() const { return m_binder.conversationID(); }
    const QString& title() const { return m_title; }
    void setTitle(const QString& title);
    const QString& taskSummary() const { return m_taskSummary; }
    void setTaskSummary(const QString& summary);
    bool isRunning() const { return m_isRunning; }
    TerminalRuntimeState runtimeState() const { return m_runtimeState; }
    const std::optional<QString>& resumeFailure() const { return m_resumeFailure; }
    const std::optional<QString>& attentionMessage() const { return m_attentionMessage; }
    const std::optional<QDateTime>& lastInjection() const { return m_lastInjection; }
    bool isTextSelectionEnabled() const { return m_isTextSelectionEnabled; }
    const TerminalActivitySignal& activitySignal() const { return m_activitySignal; }
    std::uint64_t activityRevision() const { return m_activityRevision; }
    bool hasObservedAgentTurn() const { return m_hasObservedAgentTurn; }
    bool busySinceIdlePrompt() const { return m_busySinceIdlePrompt; }
    // The card's chat continuity while no native chat holds it; saved with the card.
    const std::optional<AgentChatContinuity>& chatContinuity() const { return m_chatContinuity; }
    void setChatContinuity(std::optional<AgentChatContinuity> continuity) { m_chatContinuity = std::move(continuity); }
    bool hasReachedReadyPrompt() const { return m_hasReachedReadyPrompt; }
    std::uint64_t editorGenerationAtLaunch() const { return m_editorGenerationAtLaunch; }
    std::uint64_t editorMutationGeneration() const { return m_drafts.editorMutationGeneration(); }
    const QString& draftIdentitySalt() const { return m_drafts.identitySalt(); }
    std::uint64_t readinessPollGeneration() const { return m_readinessPollGeneration; }
    std::uint64_t injectionDeliveryGeneration() const { return m_queue.generation(); }
    std::uint64_t terminalOutputRevision() const { return m_terminalOutputRevision; }
    std::uint64_t launchGeneration() const { return m_launchGeneration.value(); }
    bool conversationDiscoveryInFlight() const { return m_binder.discoveryInFlight(); }
    // Uptime when the last search started, and again when it finished; 0 before any.
    Nanoseconds lastConversationDiscoveryAt() const { return m_binder.lastDiscoveryAt().value_or(Nanoseconds{0}); }
    const TerminalPromptCycleGate& promptCycleGate() const { return m_promptCycleGate; }
    ShellPromptSignal shellPromptSignal() const { return m_shellPromptSignal; }
    const std::optional<QString>& shellStartupDirectory() const { return m_shellStartupDirectory; }
    const QString& reportedTerminalTitle() const { return m_reportedTerminalTitle; }
    TranscriptTerminalView& terminalView() const { return *m_terminalView; }
    const TranscriptBuffer& transcript() const { return m_transcript; }
    const TerminalAuthoredDraftCapabilityState& authoredDraftCapability() const { return m_drafts.capability(); }
    const TerminalAuthoredDraftRenderBindingState& authoredDraftRenderBinding() const {
        return m_drafts.renderBinding();
    }
    qsizetype queuedInjectionCount() const { return m_queue.queuedCount(); }
    bool hasActiveInjection() const { return m_queue.hasActive(); }
    bool injectionDeliveryInFlight() const { return m_queue.isInFlight(); }
    // The session's id as draft identities name it: upper-case, without braces.
    QString sessionIDText() const;

    // Installed by the manager: called after a relaunch and when the card parks for its chat.
    std::function<void(TerminalSession&)> onRelaunch;
    // Installed while the card shows its native chat: takes a prompt and whether to submit it.
    std::function<bool(const QString& prompt, bool submit)> chatPromptRelay;

Q_SIGNALS:
    void launchConfigurationChanged();
    void conversationIDChanged();
    void titleChanged();
    void taskSummaryChanged();
    void isRunningChanged();
    void runtimeStateChanged();
    void resumeFailureChanged();
    void attentionMessageChanged();
    void lastInjectionChanged();
    void isTextSelectionEnabledChanged();
    void activitySignalChanged();
    // The application's claim to the composer's draft was made, changed or dropped.
    void authoredDraftChanged();
    // A prompt was queued, or a delivery finished and the queue may move.
    void injectionDeliveryChanged();

private:
    TerminalComposerState composerStateOf(const InteractionSnapshot& snapshot, bool promptCycleArmed,
                                          bool hasBoundAuthoredDraft) const;
    void setTerminalTitle(TranscriptTerminalView& source, const QString& title) override;
    void processTerminated(TranscriptTerminalView& source, std::optional<int> exitCode) override;

    void start();
    void startAgent(QProcessEnvironment environment);
    void startShell(QProcessEnvironment environment);
    bool launchChild(const QString& executable, const QStringList& arguments, const QProcessEnvironment& environment);
    void failStart(const QString& toastTitle, const QString& toastMessage);
    void stopChild(const TerminalDeliveryError& pendingFailureReason);

    InteractionSnapshot interactionSnapshot() const;
    TerminalComposerState verifiedComposerState(const std::optional<InteractionSnapshot>& snapshot,
                                                const std::optional<QString>& boundAuthoredDraftIdentity,
                                                bool allowsPromptCycleDraftInsertion) const;
    TerminalReadinessDecision currentReadinessDecision();
    void applyReadinessDecision(TerminalReadinessDecision decision, bool flushIfReady);
    void applyPlainDecision(const TerminalReadinessDecision& decision, bool flushIfReady);
    void transitionToReadyAndFlush(bool flush);
    void recordActivity(const TerminalActivitySignal& signal);
    void pollForAgentReadiness(int attempt);
    void receiveOutput(QByteArrayView bytes);

    using QueuedInjection = TerminalPromptDeliveryQueue::Item;
    using HeadVerdict = TerminalPromptDeliveryQueue::HeadVerdict;

    TerminalPromptDeliveryQueue::Hooks deliveryHooks();
    TerminalAuthoredDraftTracker::Context draftContext();
    TerminalConversationBinder::Context binderContext();

    void failPendingInjections(const TerminalDeliveryError& reason);
    // Whether the queue's head may be written now, as the screen shows it.
    HeadVerdict judgeQueueHead(const QueuedInjection& head);
    void performInject(const QueuedInjection& item, std::uint64_t generation);
    std::expected<void, TerminalDeliveryError> performWriteStep(const QueuedInjection& item, const QString& normalized,
                                                                const QString& bytes, bool hasPromptText);
    bool composerStillMatches(const QueuedInjection& item);
    void postDeliveryWarning(const QString& title, const QString& message);
    void markInjected();

    std::optional<QString> currentVerifiedDraftIdentity(bool allowsPromptCycleDraftInsertion);
    // The authored identity the screen allows submitting, whatever the queue holds:
    // the queue asks it about its own head.
    std::optional<QString> submittableAuthoredDraftIdentity();
    bool movePromptCursor(int row, int column);
    void cleanupShellStartupWrapper();
    void applyMouseRule();

    void setLaunchConfiguration(const TerminalAgentLaunchConfiguration& configuration);
    void setConversationID(const std::optional<QString>& conversationID);
    void setIsRunning(bool running);
    void setRuntimeState(TerminalRuntimeState state);
    void setAttentionMessage(const std::optional<QString>& message);
    void setResumeFailure(const std::optional<QString>& failure);
    void postErrorToast(const QString& title, const QString& message);

    Services m_services;
    TerminalAgentLaunchConfiguration m_launchConfiguration;
    TerminalLaunchGeneration m_launchGeneration;
    // The launch generation the current child was started under.
    std::uint64_t m_childLaunchGeneration = 0;
    std::unique_ptr<TranscriptTerminalView> m_terminalView;
    TranscriptBuffer m_transcript{transcriptMaxBytes};
    QString m_title;
    QString m_taskSummary;
    std::optional<AgentChatContinuity> m_chatContinuity;
    bool m_isRunning = false;
    TerminalRuntimeState m_runtimeState = TerminalRuntimeState::launching;
    std::optional<QString> m_resumeFailure;
    std::optional<QString> m_attentionMessage;
    std::optional<QDateTime> m_lastInjection;
    bool m_isTextSelectionEnabled = false;
    TerminalActivitySignal m_activitySignal = TerminalActivitySignal::indeterminate();
    std::uint64_t m_activityRevision = 0;
    bool m_hasObservedAgentTurn = false;
    bool m_busySinceIdlePrompt = false;
    std::uint64_t m_editorGenerationAtLaunch = 0;
    std::uint64_t m_readinessPollGeneration = 0;
    bool m_hasReachedReadyPrompt = false;
    TerminalPromptCycleGate m_promptCycleGate;
    std::uint64_t m_terminalOutputRevision = 0;
    ShellPromptSignal m_shellPromptSignal = ShellPromptSignal::unknown;
    std::optional<QString> m_shellStartupDirectory;
    QString m_reportedTerminalTitle;
    ScopedTimer m_pollTimer;
    TerminalAuthoredDraftTracker m_drafts;
    TerminalPromptDeliveryQueue m_queue;
    TerminalConversationBinder m_binder;
};

}  // namespace qm
