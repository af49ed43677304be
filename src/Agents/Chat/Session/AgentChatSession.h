#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Agents/Chat/Session/AgentChatAttachments.h"
#include "Agents/Chat/Session/AgentChatContinuity.h"
#include "Agents/Chat/Session/AgentChatFollowUpHost.h"
#include "Agents/Chat/Session/AgentChatHistoryReaders.h"
#include "Agents/Chat/Session/AgentChatLifecycleHost.h"
#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Session/AgentChatServices.h"
#include "Agents/Chat/Session/AgentChatSessionSettings.h"
#include "Agents/Chat/Session/AgentChatStreamBuffer.h"
#include "Agents/Chat/Session/AgentChatSubmissionOutcome.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Foundation/Runtime/Clock.h"

class QUrl;

namespace qm {

class AgentChatAdapter;
class AgentChatAdapterLifecycle;
class AgentChatFollowUps;
class AgentChatGitStatus;

// An agent card's native chat: the agent run headless behind a chat adapter, the card's
// transcript, launch settings and continuity (draft, attachments, follow-up queue). It
// starts, resumes and stops the adapter, reduces its events into the transcript (streaming
// text at most every 1/30 s on the clock), sends, queues, steers and interrupts. Every
// asynchronous step captures the start generation and drops itself when a start, stop or
// resume fallback came in between. The adapter lifecycle, the attachments, the follow-up
// queue, the streamed-event buffer and the git status are collaborators owning their own
// state. Main thread only.
//
// The operations are virtual only so the canvas tests' scripted session can stand in.
class AgentChatSession : public QObject, private AgentChatFollowUpHost, private AgentChatLifecycleHost {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString directory READ directory NOTIFY changed)
    Q_PROPERTY(QString draft READ draft NOTIFY changed)
    Q_PROPERTY(bool connecting READ isConnecting NOTIFY changed)
    Q_PROPERTY(bool sending READ isSending NOTIFY changed)
    Q_PROPERTY(bool interrupting READ isInterrupting NOTIFY changed)
    Q_PROPERTY(bool supportsLiveModelSwitch READ supportsLiveModelSwitch NOTIFY changed)
    Q_PROPERTY(bool supportsLivePermissionSwitch READ supportsLivePermissionSwitch NOTIFY changed)
    Q_PROPERTY(QString gitBranch READ gitBranchName NOTIFY gitBranchChanged)
    Q_PROPERTY(bool gitDirty READ gitDirty NOTIFY gitDirtyChanged)

public:
    using LaunchChange = std::function<void(TerminalAgentLaunchConfiguration&)>;

    // Streamed text is handed on on the clock's beats of this (each multiple of it in the
    // clock's uptime), twenty times a second in front and ten behind another window: the
    // window's small motions step on the uptime's tenths of a second, so every other beat in
    // front and each one behind shares their frame rather than drawing one of its own.
    static constexpr Nanoseconds flushInterval = std::chrono::milliseconds(50);
    static constexpr Nanoseconds behindFlushInterval = std::chrono::milliseconds(100);

    explicit AgentChatSession(AgentChatSessionSettings settings, AgentChatServices services = {},
                              QObject* parent = nullptr);
    // For readers that only need a session's fields (tests of the task registry).
    explicit AgentChatSession(QUuid sessionID, QObject* parent = nullptr);
    ~AgentChatSession() override;

    const QUuid& id() const { return m_id; }
    AgentKind agent() const override { return m_agent; }
    const QString& directory() const override { return m_directory; }
    void setDirectory(const QString& directory) { m_directory = directory; }
    const QString& title() const override { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    const TerminalAgentLaunchConfiguration& launchConfiguration() const override { return m_launchConfiguration; }
    // Takes effect at the next start; `restart` and `applyLive` change a running agent.
    void setLaunchConfiguration(const TerminalAgentLaunchConfiguration& configuration) {
        m_launchConfiguration = configuration;
    }

    const AgentChatTranscript& transcript() const override { return m_transcript; }
    void setShownInFront(bool inFront) { m_stream.setBeat(inFront ? flushInterval : behindFlushInterval); }
    // Puts the transcript in this state as it stands, telling no one (a scripted run).
    void setTranscript(AgentChatTranscript transcript) { m_transcript = std::move(transcript); }
    // The draft, attachments and follow-up queue as the card saves them.
    AgentChatContinuity continuity() const;
    // Puts the continuity in this state as it stands, telling no one (a scripted run);
    // `restoreContinuity` is the operation that takes a saved one.
    void setContinuity(AgentChatContinuity continuity);
    const QList<AgentChatAttachment>& attachments() const { return m_attachments.items(); }
    const AgentChatQueue& queue() const;

    // A start is under way.
    bool isConnecting() const override;
    // An adapter send or steer is in flight.
    bool isSending() const override { return m_isSending; }
    // An interrupt was asked for and the agent has not confirmed it yet.
    bool isInterrupting() const override;
    // The session's flags as a scripted run sets them, telling no one.
    void setConnecting(bool connecting);
    void setSending(bool sending) { m_isSending = sending; }
    void setInterrupting(bool interrupting);
    bool supportsLiveModelSwitch() const;
    bool supportsLivePermissionSwitch() const;
    const std::optional<QString>& gitBranch() const;
    QString gitBranchName() const { return gitBranch().value_or(QString()); }
    bool gitDirty() const;
    // Only grows: every start, stop and resume fallback adds one.
    std::uint64_t startGeneration() const override;
    // The task the last send recorded for a message it handed to the agent; none after a
    // send that queued the message or sent nothing.
    const std::optional<QUuid>& lastDeliveryTaskID() const { return m_lastDeliveryTaskID; }
    // How long an interrupt may stay unconfirmed.
    Nanoseconds interruptTimeout() const;
    void setInterruptTimeout(Nanoseconds timeout);

    // An adapter exists and runs, and the transcript has not exited.
    virtual bool isRunning() const;
    const QList<AgentChatQuestionRequest>& pendingQuestions() const { return m_transcript.pendingQuestions; }
    // Reported beside the pending questions, so an answer can be tied to the run
    // that asked them.
    std::uint64_t questionGeneration() const { return startGeneration(); }
    // A running turn can take a follow-up as input now.
    bool canSteerLiveTurn() const override;
    // The adapter of the current start; none before the first and after a stop.
    const std::shared_ptr<AgentChatAdapter>& adapter() const;

    const QString& draft() const { return m_draft; }
    const QString& draftIdentity() const { return m_draftIdentity; }
    // Replaces the continuity's draft and gives a changed draft a fresh identity, saving
    // after each of the two.
    void setDraft(const QString& draft);
    // Clears the draft `identity` names once its message went to the agent (or its queue),
    // unless it was edited since; the owner saves that at once (`draftHandedOff`).
    void clearHandedOffDraft(const QString& draft, const QString& identity);
    // A new draft identity: an upper-case UUID.
    static QString freshDraftIdentity();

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
    bool canSteerQueuedFollowUp() const override;
    // Sends a queued follow-up next: into the running turn, as a new turn, or after
    // stopping a turn that takes no input. The rest of the queue stays paused.
    void steerQueuedFollowUp(const QString& followUpID);
    // Takes a queued follow-up back into the composer with its attachments.
    void cancelQueuedFollowUp(const QString& followUpID);
    // A turn is working or awaiting an approval, and the agent can be asked to stop it.
    virtual bool canInterrupt() const;
    // Pauses the queued follow-ups and asks the agent to stop its turn; nothing when no
    // turn can be interrupted.
    void interrupt() override;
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
    void refreshGit() override;

    // A chat message identifier: "local-" and an upper-case UUID.
    static QString newMessageID();

Q_SIGNALS:
    // Any state above changed.
    void changed();
    void gitBranchChanged();
    void gitDirtyChanged();
    // The continuity changed and the owner saves it; `changed` follows.
    void continuityChanged();
    // A sent draft was cleared: saved now, not after a pause, so that a restart after a
    // crash never offers the message again.
    void draftHandedOff();

protected:
    // Writes nothing itself: tells the owner the continuity changed (`continuityChanged`,
    // then `changed`).
    void notifyContinuityChanged();
    // For scripted sessions, which start and stop without an adapter.
    void setStartGeneration(std::uint64_t generation);
    void setLastDeliveryTaskID(const std::optional<QUuid>& taskID) { m_lastDeliveryTaskID = taskID; }
    // Pauses every queued follow-up, telling no one.
    void pauseQueue();
    // Takes an event as the adapter hands it on, streamed text held back as any (a scripted run).
    void receive(const AgentChatEvent& event) { apply(event); }

private:
    Clock& clock() const;
    AgentChatTimestamp now() const;
    // The services' home folder, else the user's.
    QString homeFolder() const;
    AgentChatTaskSink* taskSink() const;
    void publish() override { Q_EMIT changed(); }

    // What the follow-up queue asks of the session.
    bool hasAdapter() const override { return adapter() != nullptr; }
    AgentChatStatus::Kind status() const override { return m_transcript.status.kind; }
    void followUpsChanged() override { notifyContinuityChanged(); }
    void returnToComposer(const AgentChatQueuedFollowUp& followUp) override;

    // Events.
    void apply(const AgentChatEvent& event) override;
    // Streamed events the buffer hands on, reduced into the transcript as one change.
    void reduceStreamed(const QList<AgentChatEvent>& events);
    void reduce(const AgentChatEvent& event);

    // What the adapter lifecycle asks of the session.
    void interruptEnded() override;
    void interruptUnconfirmed() override;
    void resumeFailed(const QString& message) override;
    void endStart(std::uint64_t generation);

    // Sending.
    QCoro::Task<AgentChatSubmissionOutcome> deliver(QString text, QList<AgentChatAttachment> attachments,
                                                    QString messageID) override;
    QCoro::Task<AgentChatSubmissionOutcome> reconnectThenSend(QString text, QList<AgentChatAttachment> attachments,
                                                              QString messageID);
    QCoro::Task<AgentChatSteerResult> steerLiveTurn(AgentChatQueuedFollowUp followUp) override;

    // History.
    void hydrateFromLocalHistory(const std::optional<QString>& conversationID) override;
    QCoro::Task<> hydrate(std::uint64_t generation, QString conversationID);

    const QUuid m_id;
    AgentKind m_agent = AgentKind::claude;
    QString m_directory;
    QString m_title;
    TerminalAgentLaunchConfiguration m_launchConfiguration;
    AgentChatTranscript m_transcript;
    // Answers the card gave, put back when the conversation is read again.
    AgentChatHistoryReaders::KeptAnswers m_keptAnswers;
    // The continuity's own parts; its attachments and queue are the collaborators'.
    std::optional<QString> m_conversationID;
    QString m_draft;
    QString m_draftIdentity;
    AgentChatAttachments m_attachments;
    std::unique_ptr<AgentChatFollowUps> m_followUps;
    std::unique_ptr<AgentChatGitStatus> m_git;
    bool m_isSending = false;
    std::optional<QUuid> m_lastDeliveryTaskID;

    AgentChatServices m_services;
    std::unique_ptr<AgentChatAdapterLifecycle> m_lifecycle;
    AgentChatStreamBuffer m_stream;
    bool m_liveSteerRefusedThisTurn = false;
};

}  // namespace qm
