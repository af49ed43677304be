#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include "Terminal/ChatSession/AgentChatContinuity.h"
#include "Terminal/ChatSession/AgentChatQuestionRequest.h"
#include "Terminal/ChatTranscript/AgentChatTranscript.h"
#include "Terminal/Sessions/Launch/AgentKind.h"
#include "Terminal/Sessions/Launch/TerminalAgentLaunchConfiguration.h"

namespace qm {

// What became of a message sent to a native chat.
enum class AgentChatSubmissionOutcome {
    delivered,     // a new turn started with it
    steered,       // it went into the running turn
    queued,        // it waits as a follow-up
    refusedEmpty,  // nothing to send
    refusedNotRunning,
    refusedBusy,
    failed,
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

// An agent card's native chat: the agent run headless behind a composer. The
// fields are what the card and its views read; the operations are the agent
// adapter's. Main thread only.
class AgentChatSession : public QObject {
    Q_OBJECT

public:
    using LaunchChange = std::function<void(TerminalAgentLaunchConfiguration&)>;

    explicit AgentChatSession(AgentChatSessionSettings settings, QObject* parent = nullptr);
    // For readers that only need a session's fields (tests of the task registry).
    explicit AgentChatSession(QUuid sessionID, QObject* parent = nullptr);
    ~AgentChatSession() override;

    const QUuid id;
    AgentKind agent = AgentKind::claude;
    QString directory;
    QString title;
    TerminalAgentLaunchConfiguration launchConfiguration;

    AgentChatTranscript transcript;
    AgentChatContinuity continuity;
    // True while the session connects to its agent.
    bool isConnecting = false;
    // True while an adapter runs the agent and the transcript has not exited.
    bool isRunning = false;
    bool isSending = false;
    // Changes whenever the session starts or stops its agent.
    std::uint64_t startGeneration = 0;
    // The task the last send recorded for a message it handed to the agent; none after a
    // send that queued the message or sent nothing.
    std::optional<QUuid> lastDeliveryTaskID;

    // Reported beside the pending questions, so an answer can be tied to the run
    // that asked them.
    std::uint64_t questionGeneration() const { return startGeneration; }

    const QString& draft() const { return continuity.draft; }
    // Replaces the continuity's draft, gives a changed draft a fresh identity and reports
    // the change.
    void setDraft(const QString& draft);
    // A new draft identity: an upper-case UUID.
    static QString freshDraftIdentity();

    // Called after every change of the continuity; the canvas installs it.
    std::function<void(AgentChatSession&)> onContinuityChange;

    // Makes the continuity the session's, pausing every queued follow-up when asked,
    // and takes its conversation into the transcript when it names one.
    void restoreContinuity(AgentChatContinuity restored, bool pauseQueue);
    // Adds files as attachments, each path once; a missing file is attached as failed.
    void attach(const QList<QUrl>& urls);

    // Starts the agent for the session's conversation; failures show in the transcript.
    virtual QCoro::Task<> start() = 0;
    // Stores the settings and restarts the agent with them; never throws, failures
    // show in the transcript.
    virtual QCoro::Task<> restart(TerminalAgentLaunchConfiguration configuration) = 0;
    // Applies a settings change to the running agent without a restart; false when
    // no agent runs or it cannot take that change in place.
    virtual QCoro::Task<bool> applyLive(LaunchChange change) = 0;
    virtual QCoro::Task<AgentChatSubmissionOutcome> send(QString text) = 0;
    // Sends the draft the caller saw, and only that one: refused when the draft's identity
    // is no longer `expectedIdentity`. A sent draft that nobody edited meanwhile is cleared.
    QCoro::Task<AgentChatSubmissionOutcome> submitDraft(QString expectedIdentity);
    // Stops the agent; the session stays until it is closed.
    virtual void stop() = 0;
    // A turn is working or awaiting an approval, and the agent can be asked to stop it.
    virtual bool canInterrupt() const { return false; }
    // Pauses the queued follow-ups and asks the agent to stop its turn; nothing when no
    // turn can be interrupted.
    virtual void interrupt() {}
    // Hands the user's answers (field id to values), or a cancel, to the agent's pending
    // `question`; false when the agent cannot take it (most agents ask no such questions).
    virtual bool respond(const AgentChatQuestionRequest& question, const QHash<QString, QStringList>& answers,
                         bool cancelled) {
        Q_UNUSED(question);
        Q_UNUSED(answers);
        Q_UNUSED(cancelled);
        return false;
    }

Q_SIGNALS:
    // Any field above changed.
    void changed();

protected:
    // Tells the owner the continuity changed (callback, then `changed`).
    void continuityChanged();
};

// A chat session where no native chat adapter exists: it says so in its transcript
// and sends nothing.
class UnavailableAgentChatSession final : public AgentChatSession {
public:
    using AgentChatSession::AgentChatSession;

    static QString unavailableMessage(AgentKind agent);

    QCoro::Task<> start() override;
    QCoro::Task<> restart(TerminalAgentLaunchConfiguration configuration) override;
    QCoro::Task<bool> applyLive(LaunchChange change) override;
    QCoro::Task<AgentChatSubmissionOutcome> send(QString text) override;
    void stop() override;
};

}  // namespace qm
