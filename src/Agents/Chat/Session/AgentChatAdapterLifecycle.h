#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/AgentChatConversationIntent.h"
#include "Agents/Chat/Session/AgentChatServices.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

class AgentChatAdapter;
class AgentChatLifecycleHost;

// A chat card's agent run: the adapter of the current start, the start generation every
// asynchronous step checks, the start itself (the agent's program, which conversation it
// opens, the wait while another process holds it, the launch) and its end, the resume
// fallback, and an interrupt with its confirmation timeout. The session's own part of each
// goes through the host. Main thread only.
class AgentChatAdapterLifecycle final : public QObject {
    Q_OBJECT

public:
    // While another process holds the conversation, a start looks again this often, this many times.
    static constexpr Nanoseconds resumeBlockPollInterval = std::chrono::milliseconds(100);
    static constexpr int resumeBlockPolls = 8;

    AgentChatAdapterLifecycle(AgentChatLifecycleHost& host, AgentChatServices services, QObject* parent = nullptr);
    ~AgentChatAdapterLifecycle() override;

    // None before the first start and after a stop.
    const std::shared_ptr<AgentChatAdapter>& adapter() const { return m_adapter; }
    // Only grows: every start, stop and resume fallback adds one.
    std::uint64_t generation() const { return m_generation; }
    void setGeneration(std::uint64_t generation) { m_generation = generation; }
    bool isConnecting() const { return m_isConnecting; }
    void setConnecting(bool connecting) { m_isConnecting = connecting; }
    bool isInterrupting() const { return m_isInterrupting; }
    void setInterrupting(bool interrupting) { m_isInterrupting = interrupting; }
    Nanoseconds interruptTimeout() const { return m_interruptTimeout; }
    void setInterruptTimeout(Nanoseconds timeout) { m_interruptTimeout = timeout; }
    bool supportsLiveModelSwitch() const { return m_supportsLiveModelSwitch; }
    bool supportsLivePermissionSwitch() const { return m_supportsLivePermissionSwitch; }
    // The current start reopens a saved conversation.
    bool resumeAttempted() const { return m_resumeAttempted; }
    // Told in the transcript once the next start has an adapter.
    void setPendingBanner(std::optional<QString> banner) { m_pendingBanner = std::move(banner); }

    // A start with these settings connects already.
    bool isStartingWith(const TerminalAgentLaunchConfiguration& configuration) const;
    // A new start: its generation.
    std::uint64_t beginStart(const TerminalAgentLaunchConfiguration& configuration);
    // Finds the agent's program and conversation and launches the adapter; failures show
    // in the transcript. Drops itself when a start, stop or resume fallback came in between.
    QCoro::Task<> connect(std::uint64_t generation);
    // The start of `generation` is over: false when another came in between.
    bool endStart(std::uint64_t generation);
    // A stop: the run's generation ends and its adapter goes.
    void halt();
    // A stop is over: nothing connects, and the run's exit is no failed reopening.
    void settleStopped();
    // Stops the adapter and lets it go.
    void retireAdapter();

    // The reopening failed: the run ends, the conversation and draft stay. Once per failure.
    void failResume(const QString& reason);

    // Asks the agent to stop its turn and waits for its confirmation on the clock.
    void requestInterrupt(qsizetype queued);
    // The interrupt asked for is over.
    void finishInterrupt();

private:
    Clock& clock() const;
    // The services' home folder, else the user's.
    QString homeFolder() const;
    void failStart(const QString& message);
    void installEvents(const std::shared_ptr<AgentChatAdapter>& adapter, std::uint64_t generation);
    QCoro::Task<AgentChatConversationIntent> refineIntentFromHistory(AgentChatConversationIntent intent);
    // Polls while another process holds the conversation: false when the start ends meanwhile.
    QCoro::Task<bool> awaitResumable(std::uint64_t generation, QString conversationID);
    QCoro::Task<> launch(std::uint64_t generation, QString executablePath, AgentChatConversationIntent intent);
    void interruptTimedOut();

    AgentChatLifecycleHost& m_host;
    AgentChatServices m_services;
    std::shared_ptr<AgentChatAdapter> m_adapter;
    std::shared_ptr<AgentChatAdapter> m_retiredAdapter;
    std::uint64_t m_generation = 0;
    bool m_isConnecting = false;
    std::optional<TerminalAgentLaunchConfiguration> m_connectingConfiguration;
    bool m_resumeAttempted = false;
    bool m_resumeFallbackArmed = false;
    std::optional<QString> m_pendingBanner;
    bool m_supportsLiveModelSwitch = false;
    bool m_supportsLivePermissionSwitch = false;
    bool m_isInterrupting = false;
    // The pending interrupt-acknowledgement timeout on the clock; 0 when none.
    TimerId m_interruptTimer = 0;
    Nanoseconds m_interruptTimeout = std::chrono::seconds(15);
};

}  // namespace qm
