#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace qm {

class AppState;
class ErrorCenter;
class WorkspaceStore;

// Brings the saved canvas back once per run, when the application first shows it,
// and tells the user which saved agents could not be reopened. Main thread only.
class CanvasRestoration final : public QObject {
    Q_OBJECT

public:
    // Restores the saved cards; the messages of agents that could not be reopened.
    using Restore = std::function<QCoro::Task<QStringList>(std::stop_token)>;

    CanvasRestoration(AppState& state, WorkspaceStore& workspaces, ErrorCenter& errors, Restore restore,
                      QObject* parent = nullptr);

    // Starts the restoration in the ready phase, unless one was started already.
    void restoreCanvasIfNeeded();
    // Stops a running restoration; it leaves no trace and may be started again.
    void cancel();

    // A restoration was started and not cancelled.
    bool didRestoreCanvas() const { return m_started; }
    // A restoration finished uncancelled: the canvas may be saved over the stored one.
    bool canvasRestoreCompleted() const { return m_completed; }
    bool isRestoringCanvas() const { return m_stop.has_value(); }

private:
    static QCoro::Task<void> run(QPointer<CanvasRestoration> self, std::stop_token stop);
    void finish(std::stop_token stop, const QStringList& warnings);

    AppState& m_state;
    WorkspaceStore& m_workspaces;
    ErrorCenter& m_errors;
    Restore m_restore;
    bool m_started = false;
    bool m_completed = false;
    std::optional<std::stop_source> m_stop;
};

}  // namespace qm
