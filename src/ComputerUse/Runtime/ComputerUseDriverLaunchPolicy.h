#pragma once

#include <sys/types.h>

#include <QMap>
#include <QString>
#include <QStringList>

// Pure decisions about starting control daemons: the environment and arguments every
// daemon starts with, and the record that describes a running process when daemons left behind are
// looked for.
namespace qm::ComputerUseDriverLaunchPolicy {

// A running process as the system tells it.
struct LiveProcess {
    pid_t parentProcessIdentifier = 0;
    // Empty when the system would not tell it.
    QString executablePath;
    // The kernel's command name: the executable's file name, at most 15 bytes.
    QString commandName;
};

// The parent environment without any "CUA_DRIVER_" variable or "CUA_TELEMETRY_ENABLED",
// then the daemon's own: embedded, bound to this host and policy file, with its update
// checks and telemetry off.
QMap<QString, QString> sanitizedEnvironment(const QMap<QString, QString>& parent, const QString& hostAppId,
                                            const QString& userPolicyPath);

// "serve" embedded on the private socket, bound to this host and to the approved
// bounded session policy, with a short glide and no dwell.
QStringList serveArguments(const QString& socket, const QString& pidFile, const QString& hostAppId,
                           const QString& sessionPolicyPath);

}  // namespace qm::ComputerUseDriverLaunchPolicy
