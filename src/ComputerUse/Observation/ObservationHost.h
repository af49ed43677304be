#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "ComputerUse/Observation/ComputerControlRecords.h"
#include "ComputerUse/Runtime/ComputerUseDriverError.h"
#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"
#include "Platform/DesktopServices.h"

namespace qm {
class Clock;
class SystemPermissions;
}  // namespace qm

namespace qm::ComputerControl {

// What the observation half needs of the daemon sessions that the driver runs: a ready
// daemon for a target, one tool call, a reset after a failed read, the session's folder,
// and the application's accessibility switch. Main thread.
class ObservationHost {
public:
    virtual ~ObservationHost();

    virtual QCoro::Task<std::expected<void, ComputerUseDriverError>> startSession(
        Target target, bool screenRecordingGranted, ComputerControlEffectContext effect) = 0;
    virtual QCoro::Task<std::expected<QJsonObject, ComputerUseDriverError>> callDaemon(
        QString tool, QJsonObject arguments, ComputerControlEffectContext effect) = 0;
    virtual void resetSession(const Target& target) = 0;
    // The runtime folder of the session that serves the target, if one does.
    virtual std::optional<QString> sessionDirectory(const Target& target) const = 0;
    // The socket of the session that serves the target, if one does; a host that keeps
    // no sockets answers with the session's folder.
    virtual std::optional<QString> sessionSocket(const Target& target) const;
    // Whether the active daemon runs and serves exactly this instance.
    virtual bool activeSessionServes(const Target& target) const = 0;
    // Switches the application's accessibility on once per process; `again` writes it anew.
    virtual QCoro::Task<void> enableManualAccessibility(qint64 pid, bool again) = 0;
};

// The rest of the world the observation half reads.
struct ObservationEnvironment {
    Clock* clock = nullptr;
    DesktopServices desktop;
    std::shared_ptr<SystemPermissions> permissions;
    QString ownAppId;
    qint64 ownProcessIdentifier = 0;
    std::function<std::optional<QString>(const QString& appRequest)> preferredAppId;
};

}  // namespace qm::ComputerControl
