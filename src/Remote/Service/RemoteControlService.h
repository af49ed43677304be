#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include "Platform/PowerManagement.h"
#include "Remote/Bridge/RemoteBridgeServices.h"
#include "Remote/Host/RemoteDeviceStore.h"
#include "Remote/Host/RemoteServerStatus.h"
#include "RemoteKit/Security/RemotePairingInvite.h"
#include "RemoteKit/Security/RemoteRelayAddress.h"

namespace qm {

class Clock;
class RemoteControlBridge;
class RemoteControlServer;
class RemoteRelayHost;
class SecretStore;
class ServiceAdvertiser;
class UserDefaults;

// The one switch of phone remote control and what the user sees of it. While on it owns
// the device store, the listener, the bridge and the relay host; keeps the computer
// awake when asked; keeps a pairing invite for the settings. Main thread.
class RemoteControlService : public QObject {
    Q_OBJECT
public:
    struct Services {
        UserDefaults& defaults;
        SecretStore& secrets;
        Clock& clock;
        PowerManagement& power;
        // The application support folder; the store lives in its "RemoteControl".
        QString supportDirectory;
        // What the bridge works with; called at each start.
        std::function<RemoteBridgeServices()> bridgeServices;
        // The computer's name, looked up afresh at each start and invite.
        std::function<QString()> computerName;
        // Harness only: the listener's port (0 for any free one) and loopback scope,
        // with nothing advertised; and a loopback relay.
        std::optional<quint16> harnessPort;
        std::optional<QString> harnessRelayBase;
        // Announces the listener on the network at each start; none announces nothing.
        std::function<std::unique_ptr<ServiceAdvertiser>()> advertiser = {};
    };

    static constexpr const char* enabledKey = "remoteControlEnabled";
    static constexpr const char* keepAwakeKey = "remoteControlKeepAwake";
    static constexpr const char* storeFolderName = "RemoteControl";

    RemoteControlService(Services services, QObject* parent = nullptr);
    ~RemoteControlService() override;

    bool isEnabled() const { return m_isEnabled; }
    void setEnabled(bool enabled);
    bool keepAwake() const { return m_keepAwake; }
    void setKeepAwake(bool keepAwake);
    const RemoteServerStatus& status() const { return m_status; }
    const QList<RemoteDeviceStore::Device>& devices() const { return m_devices; }
    const std::optional<RemotePairingInvite>& invite() const { return m_invite; }
    const std::optional<QString>& setupError() const { return m_setupError; }
    // Counts up with every new invite; the settings' code image is keyed by it.
    quint64 inviteGeneration() const { return m_inviteGeneration; }

    void start();
    // `announcing`: the presence state told to the relay first, waiting at most `wait`.
    void stop(const std::optional<QString>& announcing, std::chrono::milliseconds wait);
    void refreshInvite();
    void remove(const QString& deviceId);
    std::optional<RemoteRelayAddress> relayAddress() const;

    RemoteControlBridge* bridge() const { return m_bridge.get(); }
    RemoteControlServer* server() const { return m_server.get(); }

Q_SIGNALS:
    // Any of the observable values above changed.
    void changed();

private:
    void apply(const RemoteServerStatus& status);
    void watchSleep();
    void updateSleepAssertion();
    // Everything that runs while on, stopped and dropped in order; the observable values stay.
    void tearDown();
    QList<RemoteDeviceStore::Device> storedDevices() const;
    QString macName() const;

    Services m_services;
    bool m_isEnabled = false;
    bool m_keepAwake = true;
    RemoteServerStatus m_status;
    QList<RemoteDeviceStore::Device> m_devices;
    std::optional<RemotePairingInvite> m_invite;
    std::optional<QString> m_setupError;
    quint64 m_inviteGeneration = 0;
    std::shared_ptr<RemoteDeviceStore> m_store;
    std::unique_ptr<RemoteControlServer> m_server;
    std::unique_ptr<RemoteControlBridge> m_bridge;
    std::shared_ptr<RemoteRelayHost> m_relay;
    std::optional<quint16> m_lastAnnouncedPort;
    qsizetype m_lastDeviceCount = 0;
    std::unique_ptr<PowerManagement::IdleInhibitor> m_sleepAssertion;
    bool m_watchingSleep = false;
};

}  // namespace qm
