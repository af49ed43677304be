#include "Remote/Service/RemoteControlService.h"

#include "Remote/Bridge/RemoteControlBridge.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteRelayHost.h"

namespace qm {

RemoteControlService::RemoteControlService(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

RemoteControlService::~RemoteControlService() = default;

void RemoteControlService::setEnabled(bool enabled) { (void)enabled; }

void RemoteControlService::setKeepAwake(bool keepAwake) { (void)keepAwake; }

void RemoteControlService::start() {}

void RemoteControlService::stop(const std::optional<QString>& announcing, std::chrono::milliseconds wait) {
    (void)announcing;
    (void)wait;
}

void RemoteControlService::refreshInvite() {}

void RemoteControlService::remove(const QString& deviceId) { (void)deviceId; }

std::optional<RemoteRelayAddress> RemoteControlService::relayAddress() const { return std::nullopt; }

}  // namespace qm
