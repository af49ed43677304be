#include "Remote/Service/RemoteControlService.h"

#include <QDir>
#include <QPointer>

#include "Foundation/Runtime/Logging.h"
#include "Platform/ServiceAdvertiser.h"
#include "Platform/UserDefaults.h"
#include "Remote/Bridge/RemoteControlBridge.h"
#include "Remote/Host/RemoteControlServer.h"
#include "Remote/Host/RemoteRelayHost.h"
#include "Remote/Host/RemoteServerQueue.h"

namespace qm {

QM_LOGGING_CATEGORY(lcRemoteService, "remote-service")

namespace {

using namespace std::chrono_literals;

const QString kSetupFailure = QStringLiteral("Couldn't set up phone control: ");
const QString kKeepAwakeReason = QStringLiteral("Quillmere keeps this computer reachable for your phone");
constexpr auto kSleepAnnouncementWait = 1000ms;

bool storedKeepAwake(const UserDefaults& defaults) {
    // Anything but a stored Boolean reads as the default, on.
    return defaults.stored<bool>(QLatin1String(RemoteControlService::keepAwakeKey)).value_or(true);
}

}  // namespace

RemoteControlService::RemoteControlService(Services services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_isEnabled(m_services.defaults.boolValue(QLatin1String(enabledKey))),
      m_keepAwake(storedKeepAwake(m_services.defaults)) {}

RemoteControlService::~RemoteControlService() { tearDown(); }

void RemoteControlService::setEnabled(bool enabled) {
    if (enabled == m_isEnabled) return;
    m_isEnabled = enabled;
    m_services.defaults.set(QLatin1String(enabledKey), enabled);
    Q_EMIT changed();
    if (enabled)
        start();
    else
        stop(QStringLiteral("paused"), 0ms);
}

void RemoteControlService::setKeepAwake(bool keepAwake) {
    if (keepAwake == m_keepAwake) return;
    m_keepAwake = keepAwake;
    m_services.defaults.set(QLatin1String(keepAwakeKey), keepAwake);
    updateSleepAssertion();
    Q_EMIT changed();
}

QString RemoteControlService::macName() const {
    return m_services.computerName ? m_services.computerName() : computerName();
}

void RemoteControlService::start() {
    if (m_server) return;
    const QString directory = QDir(m_services.supportDirectory).filePath(QLatin1String(storeFolderName));
    auto opened = RemoteDeviceStore::open(directory, m_services.clock, m_services.secrets);
    if (!opened) {
        m_setupError = kSetupFailure + describe(opened.error());
        qCWarning(lcRemoteService, "event=setup_failed kind=%d", int(opened.error().kind));
        Q_EMIT changed();
        return;
    }
    m_store = std::move(*opened);
    std::unique_ptr<ServiceAdvertiser> advertiser;
    if (m_services.advertiser) advertiser = m_services.advertiser();
    m_server = std::make_unique<RemoteControlServer>(m_store, macName(), m_services.clock, std::move(advertiser));
    m_bridge = std::make_unique<RemoteControlBridge>(m_services.bridgeServices(), *m_server);
    m_devices = storedDevices();
    m_lastDeviceCount = m_devices.size();
    m_setupError.reset();
    // The server publishes on the main thread, in the order its queue saw the changes.
    connect(m_server.get(), &RemoteControlServer::statusChanged, this, &RemoteControlService::apply);
    if (m_services.harnessPort)
        m_server->start(*m_services.harnessPort, RemoteControlServer::Scope::localOnly);
    else
        m_server->start(RemoteControlServer::defaultPort, RemoteControlServer::Scope::network);
    if (const std::optional<RemoteRelayAddress> address = relayAddress()) {
        m_relay = RemoteRelayHost::make(*address, *m_server, m_services.clock);
        m_relay->start();
        watchSleep();
    }
    updateSleepAssertion();
    qCInfo(lcRemoteService, "event=started devices=%lld relay=%d", qint64(m_devices.size()), m_relay ? 1 : 0);
    Q_EMIT changed();
}

void RemoteControlService::apply(const RemoteServerStatus& status) {
    if (!m_server) return;
    m_status = status;
    if (!m_invite && (status.isListening || status.relayConnected)) refreshInvite();
    m_devices = storedDevices();
    // A phone just paired with the shown code, whose token is spent.
    if (m_lastDeviceCount < m_devices.size() && m_invite) refreshInvite();
    m_lastDeviceCount = m_devices.size();
    if (status.isListening && status.port != m_lastAnnouncedPort) {
        m_lastAnnouncedPort = status.port;
        refreshInvite();
    }
    Q_EMIT changed();
}

void RemoteControlService::refreshInvite() {
    if (!m_store) return;
    const quint16 port = m_status.port.value_or(RemoteControlServer::defaultPort);
    // A loopback listener is reachable at the loopback address only.
    const QStringList endpoints = m_services.harnessPort ? RemoteControlServer::reachableEndpoints({}, QString(), port)
                                                         : RemoteControlServer::reachableEndpoints(port);
    std::optional<RemotePairingInvite> invite = m_store->makeInvite(macName(), endpoints, relayAddress());
    if (!invite) {
        // The shown code stays; its token is still good until it expires.
        qCWarning(lcRemoteService, "event=invite_failed reason=no_random_source");
        return;
    }
    m_invite = std::move(invite);
    ++m_inviteGeneration;
    Q_EMIT changed();
}

void RemoteControlService::remove(const QString& deviceId) {
    if (!m_store) return;
    // The server forgets the phone on its queue and closes whatever proved its key.
    if (m_server) m_server->removeDevice(deviceId);
    m_devices = storedDevices();
    m_devices.removeIf([&](const RemoteDeviceStore::Device& device) { return device.id == deviceId; });
    m_lastDeviceCount = m_devices.size();
    Q_EMIT changed();
}

void RemoteControlService::stop(const std::optional<QString>& announcing, std::chrono::milliseconds wait) {
    if (announcing && m_relay) {
        m_relay->announce(*announcing, wait);
        // An announcement not waited for is still going out from the listener's queue,
        // which would end with the listener: the queue stays until its timeout passed.
        if (wait <= 0ms)
            m_services.clock.schedule(RemoteRelayHost::shortestPresenceTimeout,
                                      [queue = m_server->queue()] { (void)queue; });
    }
    const bool wasOn = m_server != nullptr;
    tearDown();
    m_invite.reset();
    m_lastAnnouncedPort.reset();
    m_status = RemoteServerStatus{};
    updateSleepAssertion();
    if (wasOn) qCInfo(lcRemoteService, "event=stopped");
    Q_EMIT changed();
}

void RemoteControlService::tearDown() {
    if (m_watchingSleep) m_services.power.watchSleep({});
    m_watchingSleep = false;
    if (m_relay) m_relay->stop();
    m_relay.reset();
    if (m_server) disconnect(m_server.get(), nullptr, this, nullptr);
    if (m_bridge) m_bridge->stop();
    if (m_server) m_server->stop();
    m_bridge.reset();
    m_server.reset();
    m_store.reset();
    m_sleepAssertion.reset();
}

std::optional<RemoteRelayAddress> RemoteControlService::relayAddress() const {
    if (!m_store || m_store->roomId().isEmpty()) return std::nullopt;
    std::optional<QUrl> base;
    if (m_services.harnessRelayBase)
        base = QUrl(*m_services.harnessRelayBase);
    else
        base = RemoteRelayAddress::production();
    if (!base || !RemoteRelayAddress::isAcceptableBaseURL(*base)) return std::nullopt;
    return RemoteRelayAddress{*base, m_store->roomId(), m_store->roomKey()};
}

QList<RemoteDeviceStore::Device> RemoteControlService::storedDevices() const {
    return m_store ? m_store->devices() : QList<RemoteDeviceStore::Device>{};
}

void RemoteControlService::updateSleepAssertion() {
    if (m_keepAwake && m_server) {
        // A refusal leaves none; the next update asks again.
        if (!m_sleepAssertion) m_sleepAssertion = m_services.power.inhibitIdle(kKeepAwakeReason);
    } else {
        m_sleepAssertion.reset();
    }
}

void RemoteControlService::watchSleep() {
    if (m_watchingSleep) return;
    m_watchingSleep = true;
    m_services.power.watchSleep([service = QPointer<RemoteControlService>(this)] {
        if (service && service->m_relay) service->m_relay->announce(QStringLiteral("asleep"), kSleepAnnouncementWait);
    });
}

}  // namespace qm
