#include "Platform/PowerManagement.h"

#include <QSysInfo>

namespace qm {

PowerManagement::IdleInhibitor::~IdleInhibitor() = default;

PowerManagement::~PowerManagement() = default;

std::unique_ptr<PowerManagement::IdleInhibitor> NullPowerManagement::inhibitIdle(const QString& why) {
    (void)why;
    return nullptr;
}

void NullPowerManagement::watchSleep(std::function<void()> aboutToSleep) { (void)aboutToSleep; }

QString computerName() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("Computer") : host;
}

}  // namespace qm
