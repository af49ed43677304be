#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

namespace qm {

class TerminalManager;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class TerminalTaskRegistry : public QObject {
public:
    enum class TaskOrigin { submitted, observed };
    enum class TaskState { delivered, running, waitingForUser, completed, failed, superseded };
    struct TerminalTask {
        QUuid id;
        QUuid terminalID;
        QString terminalTitle;
        TaskOrigin origin = TaskOrigin::submitted;
        QDateTime deliveredAt;
        TaskState state = TaskState::delivered;
        std::optional<QDateTime> finishedAt;
        QString transitionReason;
    };
    struct TaskTransition {
        enum class Kind { started, needsUser, attentionCleared, finished };
        Kind kind;
        TerminalTask task;
    };
    struct TransitionObserver {
        QUuid token;
        std::function<void(const TaskTransition&)> handler;
    };

    explicit TerminalTaskRegistry(TerminalManager& terminals, QObject* parent = nullptr) : QObject(parent) {
        (void)terminals;
    }

    QList<TransitionObserver> transitionObservers;
    bool isPolling() const { return false; }
    void schedulePoll(double intervalSeconds) { (void)intervalSeconds; }
    void terminalRestarted(const QUuid& id) { (void)id; }
    std::optional<QString> activeTaskLine(const QUuid& terminalID) const {
        (void)terminalID;
        return std::nullopt;
    }
    std::optional<QString> lastFinishedTaskLine(const QUuid& terminalID) const {
        (void)terminalID;
        return std::nullopt;
    }
};

}  // namespace qm
