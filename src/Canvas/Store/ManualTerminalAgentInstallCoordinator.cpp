#include "Canvas/Store/ManualTerminalAgentInstallCoordinator.h"

#include <chrono>

#include <QPointer>

#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm::ManualTerminalAgentInstallCoordinator {

QCoro::Task<> open(AgentKind agent, std::optional<QString> directory, std::optional<QString> title, CanvasStore& canvas,
                   ErrorCenter& errors) {
    QPointer<CanvasStore> store(&canvas);
    QPointer<ErrorCenter> center(&errors);
    const TerminalManager::ExecutableResult executable = co_await canvas.terminals().prepareExecutable(agent);
    if (!store || !center) co_return;
    const QString name = displayName(agent);
    auto fail = [&](const TerminalLaunchError& error) {
        if (error.kind() == TerminalLaunchError::Kind::cancelled) return;
        if (error.kind() == TerminalLaunchError::Kind::executableUnavailable) {
            center->post(Toast::make(ToastStyle::info, name + QStringLiteral(" isn't installed"),
                                     QStringLiteral("Install it, then open it again. Quillmere looks for \u201C") +
                                         executableName(agent).value_or(name) +
                                         QStringLiteral("\u201D on the PATH your login shell sets.")),
                         std::chrono::seconds(notInstalledToastSeconds));
            return;
        }
        center->post(Toast::make(ToastStyle::error, QStringLiteral("Couldn't open ") + name, describe(error)),
                     std::chrono::seconds(failureToastSeconds));
    };
    if (!executable) {
        fail(executable.error());
        co_return;
    }
    const auto added = store->addPreparedTerminal(agent, *executable, directory, title,
                                                  TerminalAgentLaunchConfiguration{}.startingNewConversation(agent));
    if (!added) fail(added.error());
}

}  // namespace qm::ManualTerminalAgentInstallCoordinator
