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
#include <QObject>
#include <QString>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatContinuity.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Foundation/Runtime/Clock.h"
#include "Terminal/Pty/TerminalProcessDelegate.h"
#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftTracker.h"
#include "Terminal/Sessions/Delivery/TerminalInjectionRequest.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInjector.h"
#include "Terminal/Sessions/Launch/TerminalChildLauncher.h"
#include "Terminal/Sessions/Launch/TerminalLaunchGeneration.h"
#include "Terminal/Sessions/Reading/ShellDraftPolicy.h"
#include "Terminal/Sessions/Reading/ShellPromptSignal.h"
#include "Terminal/Sessions/Reading/TerminalActivityRecord.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"
#include "Terminal/Sessions/Reading/TerminalInteractionSnapshot.h"
#include "Terminal/Sessions/Reading/TerminalPromptCycleGate.h"
#include "Terminal/Sessions/Reading/TerminalReadinessDecision.h"
#include "Terminal/Sessions/Reading/TerminalSubmissionEvidence.h"
#include "Terminal/Sessions/TerminalConversationBinder.h"
#include "Terminal/Sessions/TerminalRuntimeState.h"
#include "Terminal/Sessions/TerminalSessionServices.h"
#include "Terminal/Sessions/TranscriptBuffer.h"
#include "Terminal/Sessions/TranscriptTerminalView.h"

namespace qm {

class EffectCancellationToken;
class ErrorCenter;
class TerminalComposerReader;
class VtScreen;

// The live half of one terminal card: the child (the user's login shell for the
// plain shell, the agent's command line through that shell otherwise) on its own terminal,
// its transcript, and what its screen says: a runtime state that gates prompt
// delivery and an activity signal. How the child starts, the prompt delivery,
// the claim to a draft the application typed and the conversation binding are
// parts of their own that the session drives from what its screen says. Main
// thread only.
class TerminalSession : public QObject, private TerminalProcessDelegate, private TerminalPromptInjector::Target {
    Q_OBJECT

public:
    using Services = TerminalSessionServices;

    static constexpr std::uint64_t transcriptMaxBytes = 96'000;
    // How long the queue holds after a draft insert before it starts the next item.
    static constexpr std::chrono::milliseconds insertSettleDelay = TerminalPromptDeliveryQueue::insertSettleDelay;

    // What a prompt needs of the composer before it may be written; the expected
    // draft identity is the request's `expectedDraftIdentity`.
    using InjectionComposerRequirement = TerminalInjectionComposerRequirement;

    using InjectionRequest = TerminalInjectionRequest;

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
    [[nodiscard]] std::expected<void, PseudoTerminalError> sendInput(QByteArrayView bytes) override;

    // Writes a prompt now, queues it until the composer allows it, or refuses it.
    // The ticket comes back written (or relayed to the native chat), queued, or
    // already ended unwritten; a queued one ends later, exactly once and in the
    // order accepted. One that ends unwritten because the child ended under it,
    // with nobody awaiting its ticket, is shown as a toast.
    [[nodiscard]] TerminalDeliveryTicket inject(InjectionRequest request);
    // Whether the agent took the last submitted prompt: it showed itself working or
    // asking, or the prompt cycle completed, and the prompt no longer stands in its
    // composer. Polls until `timeout` (negative counts as 0) or `stop`.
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
    // The same for an insertion without submit, which may pass while the prompt cycle
    // waits for a fresh prompt.
    std::optional<QString> verifiedDraftIdentityForInsertion();
    // The authored identity while the application's own draft is intact and may be submitted now.
    std::optional<QString> verifiedAuthoredDraftIdentityForImmediateSubmission();
    // The verified draft on screen is the one the application typed, untouched since: false
    // for no draft, and for a draft the user typed or edited, which is theirs to send.
    bool verifiedDraftIsAuthored();

    // What the composer verifiably holds, as delivery decisions use it.
    TerminalComposerState deliveryComposerState() const override;
    // The composer's text, at most `maxLength` characters; none for the shell.
    std::optional<QString> composerPreview(int maxLength) const;
    // The plain output a model classifying the composer is shown.
    QString composerClassificationTail(int lines) const { return visibleOutput(lines); }

    using InteractionSnapshot = TerminalInteractionSnapshot;
    static InteractionSnapshot readInteractionSnapshot(const VtScreen& screen, AgentKind agent) {
        return TerminalInteractionSnapshot::read(screen, agent);
    }
    static TerminalIndexRange styledEditorRowRange(const VtScreen& screen, int cursorRow) {
        return TerminalInteractionSnapshot::styledEditorRowRange(screen, cursorRow);
    }

    // The child's environment built from the application's.
    static QProcessEnvironment childEnvironment(const QProcessEnvironment& application) {
        return TerminalChildLauncher::childEnvironment(application);
    }

    // --- State ------------------------------------------------------------
    const TerminalAgentLaunchConfiguration& launchConfiguration() const { return m_launchConfiguration; }
    const std::optional<QString>& conversationID() const { return m_binder.conversationID(); }
    const QString& title() const override { return m_title; }
    void setTitle(const QString& title);
    const QString& taskSummary() const { return m_taskSummary; }
    void setTaskSummary(const QString& summary);
    bool isRunning() const override { return m_isRunning; }
    TerminalRuntimeState runtimeState() const override { return m_runtimeState; }
    const std::optional<QString>& resumeFailure() const { return m_resumeFailure; }
    const std::optional<QString>& attentionMessage() const override { return m_attentionMessage; }
    const std::optional<QDateTime>& lastInjection() const { return m_lastInjection; }
    bool isTextSelectionEnabled() const { return m_isTextSelectionEnabled; }
    const TerminalActivitySignal& activitySignal() const { return m_activity.signal(); }
    std::uint64_t activityRevision() const { return m_activity.revision(); }
    bool hasObservedAgentTurn() const { return m_activity.hasObservedAgentTurn(); }
    bool busySinceIdlePrompt() const { return m_activity.busySinceIdlePrompt(); }
    // The card's chat continuity while no native chat holds it; saved with the card.
    const std::optional<AgentChatContinuity>& chatContinuity() const { return m_chatContinuity; }
    void setChatContinuity(std::optional<AgentChatContinuity> continuity) { m_chatContinuity = std::move(continuity); }
    bool hasReachedReadyPrompt() const { return m_hasReachedReadyPrompt; }
    std::uint64_t editorGenerationAtLaunch() const { return m_editorGenerationAtLaunch; }
    std::uint64_t editorMutationGeneration() const { return m_drafts.editorMutationGeneration(); }
    const QString& draftIdentitySalt() const { return m_drafts.identitySalt(); }
    std::uint64_t readinessPollGeneration() const { return m_readinessPollGeneration; }
    std::uint64_t injectionDeliveryGeneration() const { return m_injector.queue().generation(); }
    std::uint64_t terminalOutputRevision() const { return m_terminalOutputRevision; }
    std::uint64_t launchGeneration() const { return m_launchGeneration.value(); }
    // Names the child started last: drawn afresh at every start and never reused, in
    // this run or another, so that a record of what one child took tells it from a
    // later one on the same card. Null before the first start.
    const QUuid& childLaunchID() const { return m_childLaunchID; }
    bool conversationDiscoveryInFlight() const { return m_binder.discoveryInFlight(); }
    // Uptime when the last search started, and again when it finished; 0 before any.
    Nanoseconds lastConversationDiscoveryAt() const { return m_binder.lastDiscoveryAt().value_or(Nanoseconds{0}); }
    const TerminalPromptCycleGate& promptCycleGate() const { return m_promptCycleGate; }
    ShellPromptSignal shellPromptSignal() const override { return m_shellPromptSignal; }
    // The program the plain shell runs in the foreground, asked of its terminal now.
    std::optional<QString> foregroundJob() const { return m_terminalView->foregroundJob(); }
    const QString& reportedTerminalTitle() const { return m_reportedTerminalTitle; }
    TranscriptTerminalView& terminalView() const { return *m_terminalView; }
    // The session's clock, for what its views date (a dropped image's file name).
    Clock& clock() const { return *m_services.clock; }
    const TranscriptBuffer& transcript() const { return m_transcript; }
    const TerminalAuthoredDraftCapabilityState& authoredDraftCapability() const { return m_drafts.capability(); }
    const TerminalAuthoredDraftRenderBindingState& authoredDraftRenderBinding() const {
        return m_drafts.renderBinding();
    }
    qsizetype queuedInjectionCount() const { return m_injector.queue().queuedCount(); }
    bool hasActiveInjection() const { return m_injector.queue().hasActive(); }
    bool injectionDeliveryInFlight() const { return m_injector.queue().isInFlight(); }
    // The session's id as draft identities name it: upper-case, without braces.
    QString sessionIdText() const;

    // Installed while the card shows its native chat: takes a prompt and whether to submit it.
    using ChatPromptRelay = std::function<bool(const QString& prompt, bool submit)>;
    const ChatPromptRelay& chatPromptRelay() const { return m_chatPromptRelay; }
    void setChatPromptRelay(ChatPromptRelay relay) { m_chatPromptRelay = std::move(relay); }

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
    // After a relaunch, and when the card parks for its chat.
    void relaunched();

private:
    void setTerminalTitle(TranscriptTerminalView& source, const QString& title) override;
    void processTerminated(TranscriptTerminalView& source, std::optional<int> exitCode) override;

    void start();
    bool launchChild(const std::expected<TerminalChildLauncher::Command, TerminalChildLauncher::Failure>& command);
    void failStart(const TerminalChildLauncher::Failure& failure);
    void stopChild(const TerminalDeliveryError& pendingFailureReason);

    TerminalComposerReader composerReader() const;
    InteractionSnapshot interactionSnapshot() const;
    TerminalReadinessDecision currentReadinessDecision();
    void applyReadinessDecision(TerminalReadinessDecision decision, bool flushIfReady);
    void applyPlainDecision(const TerminalReadinessDecision& decision, bool flushIfReady);
    void transitionToReadyAndFlush(bool flush);
    void recordActivity(const TerminalActivitySignal& signal);
    void pollForAgentReadiness(int attempt);
    void receiveOutput(QByteArrayView bytes);

    TerminalAuthoredDraftTracker::Context draftContext();
    TerminalConversationBinder::Context binderContext();

    // What prompt delivery asks of the session.
    void refreshReadiness() override;
    bool composerVerifiedEmpty() override;
    std::optional<QString> currentVerifiedDraftIdentity(bool allowsPromptCycleDraftInsertion) override;
    std::optional<QString> submittableAuthoredDraftIdentity() override;
    bool promptCycleAwaitingFreshPrompt() const override { return m_promptCycleGate.isAwaitingFreshPrompt; }
    void takeShellPrompt() override;
    void promptSubmitted(const QString& prompt) override;
    void promptCycleDraftInserted() override { m_promptCycleGate.reset(); }
    bool acceptsBracketedPaste() const override;
    std::optional<TerminalModalChoice> pendingModalChoice() override;
    TerminalAuthoredDraftTracker& drafts() override { return m_drafts; }
    void markInjected() override;

    bool movePromptCursor(int row, int column);
    void applyMouseRule();

    void setLaunchConfiguration(const TerminalAgentLaunchConfiguration& configuration);
    void setConversationID(const std::optional<QString>& conversationID);
    void setIsRunning(bool running);
    void setRuntimeState(TerminalRuntimeState state);
    void setAttentionMessage(const std::optional<QString>& message);
    void setResumeFailure(const std::optional<QString>& failure);
    void postErrorToast(const QString& title, const QString& message);

    Services m_services;
    ChatPromptRelay m_chatPromptRelay;
    TerminalAgentLaunchConfiguration m_launchConfiguration;
    TerminalLaunchGeneration m_launchGeneration;
    // The launch generation the current child was started under.
    std::uint64_t m_childLaunchGeneration = 0;
    QUuid m_childLaunchID;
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
    TerminalActivityRecord m_activity;
    std::uint64_t m_editorGenerationAtLaunch = 0;
    std::uint64_t m_readinessPollGeneration = 0;
    bool m_hasReachedReadyPrompt = false;
    TerminalPromptCycleGate m_promptCycleGate;
    TerminalSubmissionEvidence m_submission;
    std::uint64_t m_terminalOutputRevision = 0;
    ShellPromptSignal m_shellPromptSignal = ShellPromptSignal::unknown;
    ShellDraftPolicy::Anchor m_shellDraftAnchor;  // where a draft the shell cannot announce began
    QString m_reportedTerminalTitle;
    ScopedTimer m_pollTimer;
    TerminalAuthoredDraftTracker m_drafts;
    TerminalChildLauncher m_launcher;
    TerminalPromptInjector m_injector;
    TerminalConversationBinder m_binder;
};

}  // namespace qm
