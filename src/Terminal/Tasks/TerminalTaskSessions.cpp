#include "Terminal/Tasks/TerminalTaskSessions.h"

#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {
namespace {

class ManagerSessions final : public TerminalTaskSessions {
public:
    explicit ManagerSessions(TerminalManager& terminals) : m_terminals(terminals) {}

    QList<QUuid> ids() const override { return m_terminals.sessions().keys(); }
    bool isEmpty() const override { return m_terminals.sessions().isEmpty(); }

    std::optional<TerminalTaskSessionReading> reading(const QUuid& id) const override {
        const TerminalSession* session = m_terminals.session(id);
        if (session == nullptr) return std::nullopt;
        return TerminalTaskSessionReading::of(*session);
    }

    bool submittedPromptStalledInComposer(const QUuid& id) override {
        TerminalSession* session = m_terminals.session(id);
        return session != nullptr && session->submittedPromptStalledInComposer();
    }

    QString visibleOutput(const QUuid& id, int lines) const override {
        const TerminalSession* session = m_terminals.session(id);
        return session == nullptr ? QString() : session->visibleOutput(lines);
    }

private:
    TerminalManager& m_terminals;
};

}  // namespace

TerminalTaskSessionReading TerminalTaskSessionReading::of(const TerminalSession& session) {
    TerminalTaskSessionReading reading;
    reading.id = session.id;
    reading.agent = session.agent;
    reading.title = session.title();
    reading.isRunning = session.isRunning();
    reading.runtimeState = session.runtimeState();
    reading.attentionMessage = session.attentionMessage();
    reading.activitySignal = session.activitySignal();
    reading.activityRevision = session.activityRevision();
    reading.terminalOutputRevision = session.terminalOutputRevision();
    reading.hasReachedReadyPrompt = session.hasReachedReadyPrompt();
    reading.isAwaitingFreshPrompt = session.promptCycleGate().isAwaitingFreshPrompt;
    reading.sawNonReady = session.promptCycleGate().sawNonReady;
    return reading;
}

TerminalTaskSessions::~TerminalTaskSessions() = default;

std::unique_ptr<TerminalTaskSessions> TerminalTaskSessions::of(TerminalManager& terminals) {
    return std::make_unique<ManagerSessions>(terminals);
}

}  // namespace qm
