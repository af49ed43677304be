#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include "Agents/Chat/Adapters/AgentChatConversationIntent.h"
#include "Agents/Chat/Session/AgentChatContinuity.h"
#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Agents/Kinds/TerminalLaunchError.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class AgentChatAdapter;
class AgentConversationCatalog;
class AgentChatTaskSink;
struct AgentChatLaunchContext;

// What became of a message sent to a native chat. The first three are success: test
// `isAccepted` (the outcome is at most `queued`).
enum class AgentChatSubmissionOutcome {
    delivered,  // the adapter accepted it as a new turn
    steered,    // it went into the running turn
    queued,     // it waits as a follow-up and goes out later (also after a restart-then-send)
    notSent,    // nothing sent, nothing queued: empty text, a changed draft, a chat not ready
    failed,     // sending was attempted and did not go through
};

inline bool isAccepted(AgentChatSubmissionOutcome outcome) { return outcome <= AgentChatSubmissionOutcome::queued; }

// A new, not yet started adapter for one start of a card's chat; none when the agent has
// no native chat protocol (the plain shell).
using AgentChatAdapterMaker = std::function<std::shared_ptr<AgentChatAdapter>(const AgentChatLaunchContext&)>;

// What a chat session uses of the rest of the application; the container fills it in.
// Every member may be left empty: no program lookup finds no program, no catalog knows
// no saved conversation, no task sink records no task, no clock is the system clock.
struct AgentChatServices {
    using ExecutableResult = std::expected<std::optional<QString>, TerminalLaunchError>;
    // The terminal manager's `prepareExecutable`: the agent's program, or none.
    using ExecutableLookup = std::function<QCoro::Task<ExecutableResult>(AgentKind)>;
    // Why another process holds the conversation now, or none.
    using ResumeBlockReason =
        std::function<std::optional<QString>(AgentKind, const QString& conversationID, const QString& home)>;

    AgentChatAdapterMaker makeAdapter;
    ExecutableLookup executable;
    const AgentConversationCatalog* catalog = nullptr;
    // Created on first use by the container, hence asked each time.
    std::function<AgentChatTaskSink*()> taskSink;
    Clock* clock = nullptr;
    QString homeDirectory;
    // The recovery policy's answer when empty.
    ResumeBlockReason resumeBlockReason;
};

// What the canvas needs to make a chat session for a card.
struct AgentChatSessionSettings {
    QUuid id;
    AgentKind agent = AgentKind::claude;
    QString directory;
    QString title;
    TerminalAgentLaunchConfiguration launchConfiguration;
    std::optional<QString> conversationID;
};

// An agent card's native chat: the agent run headless behind a chat adapter, the card's
// transcript, launch settings and continuity (draft, attachments, follow-up queue). It
// starts, resumes and stops the adapter, reduces its events into the transcript (streaming
// text at most every 1/30 s on the clock), sends, queues, steers and interrupts. Every
// asynchronous step captures `startGeneration` and drops itself when a start, stop or
// resume fallback came in between. Main thread only.
//
// The operations are virtual only so the canvas tests' scripted session can stand in.
class AgentChatSession : public QObject {
    Q_OBJECT

public:
    using LaunchChange = std::function<void(TerminalAgentLaunchConfiguration&)>;

    static constexpr Nanoseconds flushInterval = std::chrono::nanoseconds(33'333'333);
    static constexpr Nanoseconds resumeBlockPollInterval = std::chrono::milliseconds(100);
    static constexpr int resumeBlockPolls = 8;

    explicit AgentChatSession(AgentChatSessionSettings settings, AgentChatServices services = {},
                              QObject* parent = nullptr);
    // For readers that only need a session's fields (tests of the task registry).
    explicit AgentChatSession(QUuid sessionID, QObject* parent = nullptr);
    ~AgentChatSession() override;

    const QUuid id;
    AgentKind agent = AgentKind::claude;
    QString directory;
    QString title;
    TerminalAgentLaunchConfiguration launchConfiguration;

    AgentChatTranscript transcript;
    // Changed through the session's operations only.
    AgentChatContinuity continuity;
    // A start is under way.
    bool isConnecting = false;
    // An adapter send or steer is in flight.
    bool isSending = false;
    // An interrupt was asked for and the agent has not confirmed it yet.
    bool isInterrupting = false;
    bool supportsLiveModelSwitch = false;
    bool supportsLivePermissionSwitch = false;
    std::optional<QString> gitBranch;
    bool gitDirty = false;
    // Only grows: every start, stop and resume fallback adds one.
    std::uint64_t startGeneration = 0;
    // The task the last send recorded for a message it handed to the agent; none after a
    // send that queued the message or sent nothing.
    std::optional<QUuid> lastDeliveryTaskID;
    // How long an interrupt may stay unconfirmed.
    Nanoseconds interruptTimeout = std::chrono::seconds(15);

    // An adapter exists and runs, and the transcript has not exited.
    virtual bool isRunning() const;
    const QList<AgentChatQuestionRequest>& pendingQuestions() const { return transcript.pendingQuestions; }
    // Reported beside the pending questions, so an answer can be tied to the run
    // that asked them.
    std::uint64_t questionGeneration() const { return startGeneration; }
    // A running turn can take a follow-up as input now.
    bool canSteerLiveTurn() const;
    // The adapter of the current start; none before the first and after a stop.
    const std::shared_ptr<AgentChatAdapter>& adapter() const { return m_adapter; }

    const QString& draft() const { return continuity.draft; }
    // Replaces the continuity's draft and gives a changed draft a fresh identity, saving
    // after each of the two.
    void setDraft(const QString& draft);
    // A new draft identity: an upper-case UUID.
    static QString freshDraftIdentity();

    // Called after every change of the continuity; the canvas installs it.
    std::function<void(AgentChatSession&)> onContinuityChange;

    // Makes the continuity the session's, pausing every queued follow-up when asked,
    // and takes its conversation into the transcript when it names one.
    void restoreContinuity(AgentChatContinuity restored, bool pauseQueue);
    // Adds files as pending attachments, each path once; a missing file is attached as
    // failed, one attached while the agent starts or has exited as queued.
    void attach(const QList<QUrl>& urls);
    void removeAttachment(const QString& attachmentID);

    // Starts (or resumes) the agent for the session's conversation; failures show in the
    // transcript. A second start with the same settings while one connects does nothing.
    virtual QCoro::Task<> start();
    // Stores the settings and starts again with them, with a notice of what changed.
    virtual QCoro::Task<> restart(TerminalAgentLaunchConfiguration configuration);
    // Applies a settings change to the running agent without a restart; false when it
    // cannot, and the caller restarts.
    virtual QCoro::Task<bool> applyLive(LaunchChange change);
    // Delivers, steers or queues the message, or restarts the agent to send it.
    virtual QCoro::Task<AgentChatSubmissionOutcome> send(QString text);
    // Sends the draft the caller saw, and only that one: `notSent` when the draft's
    // identity is no longer `expectedIdentity`. A sent draft nobody edited meanwhile is cleared.
    QCoro::Task<AgentChatSubmissionOutcome> submitDraft(QString expectedIdentity);
    // Takes the adapter down; the session stays and can start again.
    virtual void stop();

    // The send-next control of a queued follow-up is available.
    bool canSteerQueuedFollowUp() const;
    // Sends a queued follow-up next: into the running turn, as a new turn, or after
    // stopping a turn that takes no input. The rest of the queue stays paused.
    void steerQueuedFollowUp(const QString& followUpID);
    // Takes a queued follow-up back into the composer with its attachments.
    void cancelQueuedFollowUp(const QString& followUpID);
    // A turn is working or awaiting an approval, and the agent can be asked to stop it.
    virtual bool canInterrupt() const;
    // Pauses the queued follow-ups and asks the agent to stop its turn; nothing when no
    // turn can be interrupted.
    virtual void interrupt();
    // Hands the user's answers (field id to values), or a cancel, to the agent's pending
    // `question`; false when the agent cannot take it.
    virtual bool respond(const AgentChatQuestionRequest& question, const QHash<QString, QStringList>& answers,
                         bool cancelled);
    // Hands the user's choice to the running adapter, only while `request` is still
    // pending in the transcript and `option` is one of its own (matched by id); false,
    // and nothing sent, otherwise. A second press, or one after a restart, answers nothing.
    bool respond(const AgentPermissionRequest& request, const AgentPermissionOption& option);
    // Reads the project's git branch and whether tracked files changed, in the background;
    // a newer refresh or a stop makes an older one publish nothing more.
    void refreshGit();
    // The branch of the repository holding `folder` (searched up to 11 folders up), or the
    // first 8 characters of a detached HEAD; none without a repository or a readable HEAD.
    // Blocking file reads: call off the main thread.
    static std::optional<QString> currentBranch(const QString& folder);

    // Which conversation a start opens. Reads the agent's files through the catalog.
    static AgentChatConversationIntent conversationIntent(const TerminalAgentLaunchConfiguration& configuration,
                                                          const std::optional<QString>& knownConversationID,
                                                          AgentKind agent, const QString& directory,
                                                          const AgentConversationCatalog* catalog);
    // The short reason a failed resume is shown with.
    static QString friendlyResumeFailure(const QString& reason);
    // A chat message identifier: "local-" and an upper-case UUID.
    static QString newMessageID();

Q_SIGNALS:
    // Any field above changed.
    void changed();
    void gitBranchChanged();
    void gitDirtyChanged();

protected:
    // Writes nothing itself: tells the owner the continuity changed (callback, then `changed`).
    void continuityChanged();

private:
    enum class LiveSteerResult { steered, requeued, stale };

    Clock& clock() const;
    AgentChatTimestamp now() const;
    // The services' home folder, else the user's.
    QString homeFolder() const;
    AgentChatTaskSink* taskSink() const;
    void publish() { Q_EMIT changed(); }

    // Events.
    void apply(const AgentChatEvent& event);
    void scheduleFlush();
    void flushPendingEvents();
    void reduce(const AgentChatEvent& event);
    void installEvents(const std::shared_ptr<AgentChatAdapter>& adapter, std::uint64_t generation);

    // Starting.
    QCoro::Task<> connectAdapter(std::uint64_t generation);
    // Stops the adapter and lets it go.
    void retireAdapter();
    QCoro::Task<AgentChatConversationIntent> refineIntentFromHistory(AgentChatConversationIntent intent);
    void endStart(std::uint64_t generation);
    void failStart(const QString& message);

    // Sending.
    QCoro::Task<AgentChatSubmissionOutcome> deliver(QString text, QList<AgentChatAttachment> attachments,
                                                    QString messageID);
    QCoro::Task<AgentChatSubmissionOutcome> reconnectThenSend(QString text, QList<AgentChatAttachment> attachments,
                                                              QString messageID);
    void releaseSendWhenReady(bool connected);
    QList<AgentChatAttachment> takePendingAttachments();

    // Follow-ups.
    bool hasWaitingFollowUps() const;
    void scheduleQueuedFollowUpIfPossible();
    QCoro::Task<> dispatchFollowUp(std::uint64_t generation, AgentChatQueuedFollowUp followUp);
    QCoro::Task<LiveSteerResult> steerLiveTurn(AgentChatQueuedFollowUp followUp);
    void finishInterruptRequest();
    // The agent did not confirm the interrupt in time.
    void interruptAcknowledgementTimedOut();

    // Attachments.
    AgentChatAttachment::State attachmentState(const QString& path) const;
    void restoreAttachments(const QList<AgentChatAttachment>& attachments);
    void settlePendingAttachments();

    // Resume failures and history.
    void failResumePreservingConversation(const QString& reason);
    void hydrateFromLocalHistory(const std::optional<QString>& conversationID);
    QCoro::Task<> hydrate(std::uint64_t generation, QString conversationID);

    // Git status.
    QCoro::Task<> readGitStatus(std::uint64_t refresh, QString folder);
    void setGitBranch(const std::optional<QString>& branch);
    void setGitDirty(bool dirty);

    AgentChatServices m_services;
    std::shared_ptr<AgentChatAdapter> m_adapter;
    std::shared_ptr<AgentChatAdapter> m_retiredAdapter;
    std::optional<TerminalAgentLaunchConfiguration> m_connectingConfiguration;
    bool m_resumeAttempted = false;
    QList<AgentChatEvent> m_pendingEvents;
    bool m_flushScheduled = false;
    TimerId m_flushTimer = 0;
    std::optional<QString> m_pendingSteerID;
    bool m_drainingQueuedFollowUp = false;
    std::optional<QString> m_pendingBanner;
    bool m_liveSteerRefusedThisTurn = false;
    QSet<QString> m_sendWhenReady;
    bool m_resumeFallbackArmed = false;
    // The pending interrupt-acknowledgement timeout on the clock; 0 when none.
    TimerId m_interruptTimer = 0;
    // Only the refresh holding the latest value publishes.
    std::uint64_t m_gitRefresh = 0;
};

}  // namespace qm
