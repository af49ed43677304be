#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace qm {

struct AgentAttentionEvent;

class AgentAttentionCenter;
class AgentAttentionNotifier;
class AgentChatManager;
class AgentConversationCatalog;
class CanvasStore;
class Clock;
class DesktopNotifications;
class ErrorCenter;
class ImageCodec;
class SettingsStore;
class TerminalManager;
class TerminalTaskRegistry;
class UserDefaults;
class WorkspaceStore;

// What the agents' work asks of the container that holds it.
class AgentWorkHost {
public:
    // A task's title from the cognition service (from the agent's screen, or from the user's
    // request); none without a key at hand.
    virtual QCoro::Task<std::optional<QString>> summarizeTaskTitle(bool fromScreen, QString agentName,
                                                                   QString currentTitle, QString text) = 0;
    // Shows the card the event names, once the current event is handled.
    virtual void jumpToAttention(const AgentAttentionEvent& event) = 0;
    // Hands a raised event to the paired phones while their bridge runs.
    virtual void forwardAttentionToPhones(const AgentAttentionEvent& event) = 0;

protected:
    ~AgentWorkHost() = default;
};

// The agents' work: the terminal sessions, the native chats, the catalogue of their saved
// conversations, the registry of their tasks and the attention those raise, with its desktop
// notifications. Owns them and wires them to each other; the container hands them to the
// canvas, the gate and the voice session. Main thread.
class AgentWork : public QObject {
    Q_OBJECT
public:
    AgentWork(AgentWorkHost& host, Clock& clock, ErrorCenter& errors, SettingsStore& settings,
              std::shared_ptr<DesktopNotifications> notifications, std::shared_ptr<UserDefaults> defaults,
              QObject* parent = nullptr);
    ~AgentWork() override;

    // Once the canvas exists: the catalogue, the chats' services, the sessions' queries and
    // the registry's titles.
    void wire(CanvasStore& canvas, WorkspaceStore& workspaces, std::shared_ptr<ImageCodec> images);
    // Before the canvas restores, so that the attention center sees the restored cards' sessions.
    void bootAttention();
    // Closes every chat and ends every terminal.
    void stop();

    TerminalManager& terminals() const { return *m_terminals; }
    AgentChatManager& chats() const { return *m_chats; }
    AgentConversationCatalog& conversationCatalog() const { return *m_conversationCatalog; }
    AgentAttentionNotifier& attentionNotifier() const { return *m_attentionNotifier; }
    // Created on first read.
    TerminalTaskRegistry& terminalTasks();
    AgentAttentionCenter& agentAttention();
    bool hasTerminalTasks() const { return m_terminalTasks != nullptr; }
    bool hasAgentAttention() const { return m_agentAttention != nullptr; }

private:
    AgentWorkHost& m_host;
    Clock& m_clock;
    SettingsStore& m_settings;
    WorkspaceStore* m_workspaces = nullptr;
    std::unique_ptr<TerminalManager> m_terminals;
    std::unique_ptr<AgentChatManager> m_chats;
    std::unique_ptr<AgentConversationCatalog> m_conversationCatalog;
    std::unique_ptr<TerminalTaskRegistry> m_terminalTasks;
    std::unique_ptr<AgentAttentionCenter> m_agentAttention;
    std::unique_ptr<AgentAttentionNotifier> m_attentionNotifier;
};

}  // namespace qm
