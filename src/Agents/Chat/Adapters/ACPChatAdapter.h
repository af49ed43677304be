#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Adapters/ACPSessionOptions.h"
#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Adapters/AgentChatLaunchContext.h"
#include "Agents/Chat/Transcript/ACPSessionUpdateParser.h"
#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Completion.h"
#include "Foundation/Text/ShellQuote.h"

namespace qm {

class AgentJSONRPCClient;

// Gemini CLI, OpenCode and Grok run headless for one native chat card, spoken to over the
// Agent Client Protocol: JSON-RPC on the agent's standard streams. It opens or reloads the
// agent's session, sends each message as one prompt request, turns session updates and
// permission requests into events, and switches model and mode live. Main thread only;
// request time-outs run on the injected clock. Prompts, answers and agent lines are never
// logged.
class ACPChatAdapter final : public AgentChatAdapter {
public:
    using AgentChatAdapter::respond;
    using AgentChatAdapter::send;
    using AgentChatAdapter::steer;
    using PermissionMode = TerminalAgentLaunchConfiguration::PermissionMode;

    // How long every request but the prompt waits for the agent's answer.
    static constexpr Nanoseconds requestTimeout = std::chrono::seconds(20);
    // The most permission requests the agent may hold open, each a card waiting on the user;
    // a further one is refused with an error answer until some are answered.
    static constexpr qsizetype maximumOpenPermissionRequests = 64;

    // Nothing is launched until `start()`; `clock` outlives the adapter.
    ACPChatAdapter(AgentChatLaunchContext context, Clock& clock);
    ~ACPChatAdapter() override;

    bool supportsLiveModelSwitch() const override { return !m_availableModels.isEmpty(); }
    bool supportsLivePermissionSwitch() const override { return !m_availableModes.isEmpty(); }
    bool supportsInterrupt() const override { return true; }
    bool isRunning() const override;

    // A start that fails after the launch stops the agent again.
    QCoro::Task<Result> start() override;
    QCoro::Task<Result> send(QString text, Attachments attachments) override;
    // Answers only a card this adapter showed for a request still open in its agent, and
    // only with an answer the agent offered; anything else is ignored.
    void respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) override;
    // False, with no event, when there is no session, nothing to send, or the agent refused
    // or did not answer.
    QCoro::Task<bool> setModel(std::optional<QString> model) override;
    QCoro::Task<bool> setPermissionMode(PermissionMode mode) override;
    void interrupt() override;
    void stop() override;

    // The agent's arguments after its executable; none for a kind that does not speak ACP.
    static QStringList arguments(const AgentChatLaunchContext& context);
    // The executable and the arguments, quoted for zsh.
    static std::expected<QString, ShellQuoteError> command(const AgentChatLaunchContext& context);
    // The agent's id of its mode for `mode`, by keywords in the id or name; none when no
    // offered mode fits.
    static std::optional<QString> modeID(PermissionMode mode, const QList<ACPSessionChoice>& available);

private:
    // An open permission card and the agent's request behind it.
    struct PendingPermission {
        // The agent's JSON-RPC id, as received.
        QJsonValue requestID;
        AgentPermissionRequest card;
        // The option ids the agent itself sent.
        QStringList offered;
    };
    using SubmitWaiter = Completion<Result>;

    std::shared_ptr<ACPChatAdapter> self();
    void installCallbacks();
    QCoro::Task<Result> open();
    // The session result's modes and models; the current mode id the agent reported.
    std::optional<QString> readCapabilities(const QJsonObject& result);
    static QCoro::Task<> prompt(std::shared_ptr<ACPChatAdapter> adapter, QJsonObject params,
                                std::shared_ptr<SubmitWaiter> waiter);

    void handleNotification(const QString& method, const QJsonObject& params);
    void handleRequest(const QJsonValue& requestID, const QString& method, const QJsonObject& params);
    void handleExit(std::optional<std::int32_t> code);
    void reportFailedTurn(const AgentChatAdapterError& error);
    AgentChatTimestamp now() const;

    AgentChatLaunchContext m_context;
    Clock& m_clock;
    std::shared_ptr<AgentJSONRPCClient> m_client;
    ACPSessionUpdateParser m_parser;
    std::optional<QString> m_sessionID;
    QList<ACPSessionChoice> m_availableModes;
    QList<ACPSessionChoice> m_availableModels;
    QHash<QString, PendingPermission> m_pendingRequestIDs;
    bool m_exitReported = false;
    // A cancel was sent for the running turn: some agents answer it with "end_turn".
    bool m_cancelSent = false;
    // Prompts the exit failed, reported once the exit has been.
    QList<AgentChatAdapterError> m_failuresAfterExit;
};

}  // namespace qm
