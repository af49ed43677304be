#include "Terminal/Tasks/TerminalTask.h"

namespace qm {

QString rawValue(TerminalTaskState state) {
    switch (state) {
    case TerminalTaskState::delivered: return QStringLiteral("delivered");
    case TerminalTaskState::running: return QStringLiteral("running");
    case TerminalTaskState::waitingForUser: return QStringLiteral("waiting_for_user");
    case TerminalTaskState::completed: return QStringLiteral("completed");
    case TerminalTaskState::failed: return QStringLiteral("failed");
    case TerminalTaskState::superseded: return QStringLiteral("superseded");
    }
    return {};
}

QString rawValue(TerminalTaskOrigin origin) {
    return origin == TerminalTaskOrigin::observed ? QStringLiteral("observed") : QStringLiteral("submitted");
}

QString rawValue(TerminalTaskRuntime runtime) {
    return runtime == TerminalTaskRuntime::chat ? QStringLiteral("chat") : QStringLiteral("terminal");
}

namespace TerminalTaskStates {

std::optional<TerminalTaskState> fromRawValue(const QString& text) {
    for (const TerminalTaskState state :
         {TerminalTaskState::delivered, TerminalTaskState::running, TerminalTaskState::waitingForUser,
          TerminalTaskState::completed, TerminalTaskState::failed, TerminalTaskState::superseded}) {
        if (rawValue(state) == text) return state;
    }
    return std::nullopt;
}

bool isOpen(TerminalTaskState state) {
    return state == TerminalTaskState::delivered || state == TerminalTaskState::running ||
           state == TerminalTaskState::waitingForUser;
}

}  // namespace TerminalTaskStates

}  // namespace qm
