#pragma once

#include <expected>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include "Canvas/Store/CanvasNode.h"
#include "Terminal/Attention/AgentAttentionEvent.h"

namespace qm {

class AgentAttentionCenter;
class AppServices;
class AppState;
class Clock;
class ErrorCenter;
class WorkspaceStore;

// Takes the user from an attention event to the agent: the window forward, the
// event's workspace entered, its terminal card found, focused and given the keyboard.
// Keeps nothing between jumps; everything is looked up afresh after each pause.
namespace AgentAttentionJumpCoordinator {

enum class Reason { notReady, workspaceBusy, workspaceGone, sessionGone };

struct Outcome {
    enum class Kind { unavailable, switchedOnly, focused, focusedUnverified };

    Kind kind = Kind::unavailable;
    std::optional<Reason> reason;

    static Outcome unavailable(Reason reason) { return {Kind::unavailable, reason}; }
    static Outcome switchedOnly(Reason reason) { return {Kind::switchedOnly, reason}; }
    static Outcome focused() { return {Kind::focused, std::nullopt}; }
    static Outcome focusedUnverified() { return {Kind::focusedUnverified, std::nullopt}; }

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct WorkspaceSwitchFailure {
    bool workspaceNotFound = false;
    QString description;
};
// The messages of saved agent cards that could not be reopened, or why the switch failed.
using WorkspaceSwitchResult = std::expected<QStringList, WorkspaceSwitchFailure>;

// What a jump reads and drives. The container fills it; every callback holds its
// target weakly, and an unset one reads as "nothing there".
struct Collaborators {
    Clock* clock = nullptr;
    QPointer<AgentAttentionCenter> attention;
    QPointer<AppState> state;
    QPointer<WorkspaceStore> workspaces;
    QPointer<ErrorCenter> errors;

    // Whether the terminal manager holds a session with that id.
    std::function<bool(const QUuid&)> hasSession;

    std::function<QList<CanvasNode>()> canvasNodes;
    std::function<bool()> isSwitchingWorkspace;
    std::function<QCoro::Task<WorkspaceSwitchResult>(QUuid)> switchWorkspace;
    std::function<void(const QUuid&)> bringToFront;
    std::function<void(const QUuid&)> focus;
    std::function<void(const QUuid&)> flashInjection;
    std::function<bool(const QUuid&)> focusEngaged;

    // Activates the application and raises its main window, restoring it when minimized.
    std::function<void()> bringApplicationForward;
    // A main window exists and no sheet holds its keyboard.
    std::function<bool()> mainWindowAcceptsKeyboard;
    // Gives the session's terminal view the keyboard; true when it now has it.
    std::function<bool(const QUuid&)> makeTerminalFirstResponder;
};

QCoro::Task<Outcome> jump(AgentAttentionEvent event, Collaborators collaborators);

// What the container offers today.
Collaborators collaborators(AppServices& services);
QCoro::Task<Outcome> jump(AgentAttentionEvent event, AppServices& services);

}  // namespace AgentAttentionJumpCoordinator

}  // namespace qm
