#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Adapters/AgentChatAdapterError.h"
#include "Agents/Chat/Session/AgentChatAttachment.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"

namespace qm {

struct AgentChatEvent;
struct AgentChatQuestionRequest;
struct AgentPermissionOption;
struct AgentPermissionRequest;

// What a chat session drives an agent through: one per start of a card, made by the
// adapter factory, used on the main thread only, and never again after `stop()`.
// Everything the agent reports arrives as events through `events`, on the main
// thread, in the order the agent's lines came.
//
// Adapters are held by shared pointer so a coroutine still waiting on the agent can
// keep its adapter alive after the session let it go (take `shared_from_this()` before
// the first suspension). An adapter overriding one `send`, `steer` or `respond` brings
// the other overloads back with a using-declaration (`using AgentChatAdapter::send;`).
class AgentChatAdapter : public std::enable_shared_from_this<AgentChatAdapter> {
public:
    using Result = std::expected<void, AgentChatAdapterError>;
    using Attachments = QList<AgentChatAttachment>;
    using Answers = QMap<QString, QStringList>;

    virtual ~AgentChatAdapter();

    // Set once by the session before `start()`; events are dropped while it is empty.
    std::function<void(const AgentChatEvent&)> events;

    virtual bool supportsLiveModelSwitch() const = 0;
    virtual bool supportsLivePermissionSwitch() const = 0;
    virtual bool supportsInterrupt() const = 0;
    // Whether the agent can take input now.
    virtual bool isRunning() const = 0;
    // Whether `steer` can add input to a turn still running.
    virtual bool supportsLiveSteer() const;

    // Launches the agent and runs its opening exchange; done when the agent can take
    // the first message. An error's description is fit to show to the user.
    virtual QCoro::Task<Result> start() = 0;
    // Starts a turn; done once the input is handed to the agent, not when the turn ends.
    virtual QCoro::Task<Result> send(QString text, Attachments attachments) = 0;
    // Adds input to the turn in progress. By default the agent takes input only between
    // turns, and nothing is written.
    virtual QCoro::Task<Result> steer(QString text, Attachments attachments);
    // The forms the session calls, with its identifier of the user message; by default
    // the identifier is dropped.
    virtual QCoro::Task<Result> send(QString text, Attachments attachments, std::optional<QString> clientMessageID);
    virtual QCoro::Task<Result> steer(QString text, Attachments attachments, std::optional<QString> clientMessageID);

    virtual void respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) = 0;
    // True when `question` was this adapter's own pending request and the answer went out.
    virtual bool respond(const AgentChatQuestionRequest& question, const Answers& answers, bool cancelled);

    // Each is true when the change took effect in the running agent.
    virtual QCoro::Task<bool> setModel(std::optional<QString> model) = 0;
    virtual QCoro::Task<bool> setReasoningEffort(std::optional<QString> effort);
    virtual QCoro::Task<bool> setPermissionMode(TerminalAgentLaunchConfiguration::PermissionMode mode) = 0;

    // Asks the agent to end the current turn; the outcome arrives as events.
    virtual void interrupt() = 0;
    // Ends the agent program. Safe at any time, also before a start or after the exit.
    virtual void stop() = 0;

    // The text a steer fails with when the agent takes input only between turns.
    static QString steerUnsupportedMessage();

protected:
    AgentChatAdapter() = default;
    void emitEvent(const AgentChatEvent& event) const;
};

}  // namespace qm
