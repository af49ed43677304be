#pragma once

#include <expected>
#include <optional>

#include <QString>
#include <QStringList>

namespace qm::ControlDaemon {

// The daemon's command line, as the application and coding agents start it:
//   serve --embedded --socket P --pid-file F --host-bundle-id ID --no-permissions-gate
//         --glide-ms N --dwell-ms N [--cursor-theme T]
//         (--permission-mode bounded --session-policy Y --approve-session-policy
//          | --permission-mode unrestricted --dangerously-bypass-approvals)
//   mcp --embedded --socket P --host-bundle-id ID
// Every option at most once; nothing else is accepted.
struct DaemonCommandLine {
    enum class Command { serve, mcp };
    enum class PermissionMode { bounded, unrestricted };

    Command command = Command::serve;
    QString socketPath;
    QString pidFile;
    QString hostAppId;
    int glideMilliseconds = 0;
    int dwellMilliseconds = 0;
    std::optional<QString> cursorTheme;
    PermissionMode permissionMode = PermissionMode::bounded;
    // Bounded mode only: the session policy file, approved on the command line.
    QString sessionPolicyPath;

    // The words after the program's name. The error is a one-line reason for stderr.
    static std::expected<DaemonCommandLine, QString> parse(const QStringList& words);
};

}  // namespace qm::ControlDaemon
