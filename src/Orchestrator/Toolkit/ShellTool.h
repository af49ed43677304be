#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class DesktopToolkit;
class ToolRouter;

// Short shell commands run in the user's login shell. Main thread.
class ShellTool {
public:
    static constexpr int defaultTimeoutSeconds = 20;

    // `toolkit` outlives these tools.
    explicit ShellTool(DesktopToolkit& toolkit);

    void install(ToolRouter& router);

    // Runs one command line with `/bin/zsh -lc` in its own process group, bounded in
    // time and output; commands that would ask for administrator rights never run.
    static QCoro::Task<QJsonObject> runShell(QString command, int timeoutSeconds,
                                             std::optional<QString> currentDirectory,
                                             EffectCancellationTokenPtr cancellationToken);
    // Whether the command would run sudo or another way to administrator rights
    // (pkexec, doas, su), however it is quoted, escaped or glued to a variable.
    static bool shellCommandInvokesSudo(const QString& command);

private:
    DesktopToolkit& m_toolkit;
};

}  // namespace qm
