#pragma once

#include <sys/types.h>

#include <QMap>
#include <QString>

// Pure decisions about starting control daemons: the environment every daemon starts
// with, and the record that describes a running process when daemons left behind are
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
QMap<QString, QString> sanitizedEnvironment(const QMap<QString, QString>& parent, const QString& hostBundleID,
                                            const QString& userPolicyPath);

}  // namespace qm::ComputerUseDriverLaunchPolicy
