#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Adapters/AgentChatLaunchContext.h"
#include "Agents/Chat/Adapters/CursorStreamJSONParser.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Text/ShellQuote.h"

namespace qm {

class AgentChatProcess;

// The Cursor agent for one native chat card. No process lives between messages: every
// message runs the agent once in print mode with stream-json output, the message as its
// last argument and its input closed at once, and the end of that run ends the turn. The
// conversation carries over through the id the agent reports, which the next run resumes.
// Only the current run's lines and exit count: a run replaced by a newer message or a
// stop ends nothing. Main thread only. Prompts and agent lines are never logged.
class CursorChatAdapter final : public AgentChatAdapter {
public:
    using AgentChatAdapter::respond;
    using AgentChatAdapter::send;
    using PermissionMode = TerminalAgentLaunchConfiguration::PermissionMode;

    // Nothing is launched until a message is sent; `clock` outlives the adapter.
    CursorChatAdapter(AgentChatLaunchContext context, Clock& clock);
    ~CursorChatAdapter() override;

    bool supportsLiveModelSwitch() const override { return true; }
    bool supportsLivePermissionSwitch() const override { return true; }
    bool supportsInterrupt() const override { return true; }
    // Also between messages, when no run exists: every message starts its own.
    bool isRunning() const override { return true; }

    // Reports the conversation and model; launches nothing and never fails.
    QCoro::Task<Result> start() override;
    // Runs the agent once for this message and returns once it was launched.
    QCoro::Task<Result> send(QString text, Attachments attachments) override;
    // The agent asks for no permissions in print mode: this only records the answer.
    void respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) override;
    // Both take effect with the next message; always true.
    QCoro::Task<bool> setModel(std::optional<QString> model) override;
    QCoro::Task<bool> setPermissionMode(PermissionMode mode) override;
    void interrupt() override;
    void stop() override;

    // The value of "--model": the model with the card's effort and fast mode in brackets,
    // unchanged when it holds a "[" already or there is nothing to add.
    static QString modelSpecification(const QString& model, const TerminalAgentLaunchConfiguration& configuration);
    // The message with the paths of the attachments that did not fail. One that begins
    // with "-" gets a leading space, so that the program cannot read it as its own flag.
    static QString prompt(const QString& text, const Attachments& attachments);

private:
    std::shared_ptr<CursorChatAdapter> self();
    QStringList arguments(const QString& text, const Attachments& attachments) const;
    void handleLine(const QByteArray& line);
    void handleExit(std::optional<std::int32_t> code);
    void handleFailure(const AgentChatAdapterError& error);
    // Keeps `run` until its exit was handled: a process dies with its object.
    void retire(std::shared_ptr<AgentChatProcess> run);
    AgentChatTimestamp now() const;

    AgentChatLaunchContext m_context;
    Clock& m_clock;
    std::shared_ptr<AgentChatProcess> m_process;
    QList<std::shared_ptr<AgentChatProcess>> m_retired;
    bool m_interruptRequested = false;
    CursorStreamJSONParser m_parser;
    std::optional<QString> m_conversationID;
    std::int64_t m_turnCounter = 0;
    std::optional<QString> m_model;
    PermissionMode m_permissionMode;
};

}  // namespace qm
