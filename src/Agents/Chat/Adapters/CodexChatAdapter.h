#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Adapters/AgentChatLaunchContext.h"
#include "Agents/Chat/Adapters/AgentJSONRPCClient.h"
#include "Agents/Chat/Adapters/CodexAppServerParser.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Text/ShellQuote.h"

namespace qm {

// Codex run as its app-server for one native chat card, spoken to in JSON-RPC: one
// thread per card, started or resumed, one turn per user message, steered and
// interrupted by the turn ids the notifications report, and Codex's approvals and
// questions answered under the ids it sent. Every notification goes to the app-server
// parser, whose events pass on unchanged. Main thread only; request time-outs run on
// the injected clock. Agent lines, prompts and answers are never logged.
class CodexChatAdapter final : public AgentChatAdapter {
public:
    using AgentChatAdapter::respond;
    using AgentChatAdapter::send;
    using AgentChatAdapter::steer;
    using PermissionMode = TerminalAgentLaunchConfiguration::PermissionMode;

    static constexpr Nanoseconds requestTimeout = std::chrono::seconds(20);
    static constexpr Nanoseconds resumeTimeout = std::chrono::seconds(120);
    // A resumed thread's history is asked for this many turns at a time.
    static constexpr int historyPageTurns = 50;
    static constexpr Nanoseconds unarchiveTimeout = std::chrono::seconds(30);

    // Nothing is launched until `start()`; `clock` outlives the adapter.
    CodexChatAdapter(AgentChatLaunchContext context, Clock& clock);
    ~CodexChatAdapter() override;

    bool supportsLiveModelSwitch() const override { return true; }
    bool supportsLivePermissionSwitch() const override { return true; }
    bool supportsInterrupt() const override { return true; }
    bool isRunning() const override;
    bool supportsLiveSteer() const override { return isRunning(); }

    // Asks for the priority service tier from the next turn on when true; written by the
    // session when the card's setting changes, nothing is sent.
    std::optional<bool> fastMode;

    QCoro::Task<Result> start() override;
    QCoro::Task<Result> send(QString text, Attachments attachments) override;
    QCoro::Task<Result> send(QString text, Attachments attachments, std::optional<QString> clientMessageID) override;
    QCoro::Task<Result> steer(QString text, Attachments attachments) override;
    QCoro::Task<Result> steer(QString text, Attachments attachments, std::optional<QString> clientMessageID) override;
    void respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) override;
    bool respond(const AgentChatQuestionRequest& question, const Answers& answers, bool cancelled) override;
    // These three only change what the next turn asks for; always true.
    QCoro::Task<bool> setModel(std::optional<QString> model) override;
    QCoro::Task<bool> setReasoningEffort(std::optional<QString> effort) override;
    QCoro::Task<bool> setPermissionMode(PermissionMode mode) override;
    void interrupt() override;
    void stop() override;

    // What the adapter reads of a started thread's answer (its id, model and effort) and of a
    // started turn's (its id); the rest is never read into Qt's objects.
    static AgentJSONRPCResultMembers threadStartMembers();
    static AgentJSONRPCResultMembers turnStartMembers();
    // Of a resumed thread's answer, what a started one gives and the turns it holds (none, as
    // asked for); of a history page, its cursor, its turns going to `hydration` as read.
    static AgentJSONRPCResultMembers resumeMembers();
    static AgentJSONRPCResultMembers historyPageMembers(std::shared_ptr<CodexAppServerParser::Hydration> hydration);

    // The executable and "app-server", each single-quoted for zsh.
    static std::expected<QString, ShellQuoteError> command(const QString& executablePath);

private:
    std::shared_ptr<CodexChatAdapter> self();
    QCoro::Task<Result> initialize();
    QCoro::Task<Result> resume(QJsonObject params);
    // The resumed thread's turns, oldest first, page by page into `hydration`; what failed,
    // when a page did.
    QCoro::Task<std::expected<void, AgentChatAdapterError>> historyTurns(
        QString threadID, std::shared_ptr<CodexAppServerParser::Hydration> hydration);
    Result adoptThread(const QJsonObject& result);
    QJsonObject threadParams() const;
    QJsonObject turnParams(const QString& text, const Attachments& attachments,
                           const std::optional<QString>& clientMessageID) const;
    // `Object` is a QJsonObject or an AgentChatJsonObject: the two readers of a line.
    template <class Object>
    void handleNotification(const QString& method, const Object& params);
    template <class Object>
    void handleRequest(const QJsonValue& id, const QString& method, const Object& params);
    void sendPendingInterruptIfReady();
    void sendInterrupt();
    static QCoro::Task<> requestInterrupt(std::shared_ptr<CodexChatAdapter> adapter, QJsonObject params);
    // Ends an agent whose start failed, without reporting its exit: the start's error says it.
    void abandon();
    AgentChatTimestamp now() const;

    AgentChatLaunchContext m_context;
    Clock& m_clock;
    std::shared_ptr<AgentJSONRPCClient> m_client;
    CodexAppServerParser m_parser;
    std::optional<QString> m_threadID;
    std::optional<QString> m_currentTurnID;
    std::optional<QString> m_lastCompletedTurnID;
    bool m_interruptPending = false;
    bool m_turnStartInFlight = false;
    // Our key of each open approval or question to Codex's request id as received.
    QHash<QString, QJsonValue> m_pendingRequestIDs;
    std::optional<QString> m_model;
    std::optional<QString> m_reasoningEffort;
    PermissionMode m_permissionMode;
};

}  // namespace qm
