#include "Platform/PowerManagement.h"

#include <QSysInfo>

#include "Platform/Linux/HostnameComputerName.h"

namespace qm {

PowerManagement::IdleInhibitor::~IdleInhibitor() = default;

PowerManagement::~PowerManagement() = default;

std::unique_ptr<PowerManagement::IdleInhibitor> NullPowerManagement::inhibitIdle(const QString& why) {
    (void)why;
    return nullptr;
}

void NullPowerManagement::watchSleep(std::function<void()> aboutToSleep) { (void)aboutToSleep; }
void NullPowerManagement::watchWake(std::function<void()> woke) { (void)woke; }

QString computerName() { return hostnameComputerName(QDBusConnection::systemBus(), QSysInfo::machineHostName()); }

}  // namespace qm
