#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include "Platform/PowerManagement.h"

namespace qm {

// Power management through systemd-logind's inhibitor locks: an idle "block" lock keeps
// the computer awake while held, and a "sleep" delay lock gives the sleep watcher its
// moment before the computer sleeps. A lock is a descriptor logind hands out; it holds
// until every copy of it is closed. PrepareForSleep(false) tells of waking. Without logind
// nothing is held and nothing is heard (best effort).
//
// Calls block the main thread for at most `callTimeoutMilliseconds`. Only signals from the
// owner of logind's name are heard.
class LogindPowerManagement final : public QObject, public PowerManagement {
    Q_OBJECT
public:
    static constexpr char serviceName[] = "org.freedesktop.login1";
    static constexpr char objectPath[] = "/org/freedesktop/login1";
    static constexpr char interfaceName[] = "org.freedesktop.login1.Manager";
    static constexpr int callTimeoutMilliseconds = 1000;

    explicit LogindPowerManagement(QDBusConnection connection = QDBusConnection::systemBus(),
                                   QObject* parent = nullptr);
    ~LogindPowerManagement() override;

    std::unique_ptr<IdleInhibitor> inhibitIdle(const QString& why) override;
    void watchSleep(std::function<void()> aboutToSleep) override;
    void watchWake(std::function<void()> woke) override;

    // Whether the sleep watch holds its delay lock now.
    bool holdsSleepDelay() const { return m_sleepDelay.has_value(); }

private Q_SLOTS:
    void prepareForSleep(bool starting);

private:
    // The lock's descriptor, or none when logind is missing or refused.
    std::optional<QDBusUnixFileDescriptor> inhibit(const QString& what, const QString& why, const QString& mode);
    void takeSleepDelay();
    // Hears PrepareForSleep while either watch is on.
    void updateListening();

    QDBusConnection m_connection;
    std::function<void()> m_aboutToSleep;
    std::function<void()> m_woke;
    bool m_listening = false;
    std::optional<QDBusUnixFileDescriptor> m_sleepDelay;
};

}  // namespace qm
