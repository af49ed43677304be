#include "Platform/Linux/LogindPowerManagement.h"

#include <QDBusMessage>

#include "Foundation/Runtime/Logging.h"

namespace qm {

QM_LOGGING_CATEGORY(lcPower, "power")

namespace {

const QString kInhibitorOwner = QStringLiteral("Quillmere");
const QString kSleepReason = QStringLiteral("Quillmere tells your phone this computer is going to sleep");

// Closing the last copy of the descriptor releases the lock.
class LogindIdleInhibitor final : public PowerManagement::IdleInhibitor {
public:
    explicit LogindIdleInhibitor(QDBusUnixFileDescriptor lock) : m_lock(std::move(lock)) {}
    ~LogindIdleInhibitor() override { qCInfo(lcPower, "event=idle_inhibitor_released"); }

private:
    QDBusUnixFileDescriptor m_lock;
};

}  // namespace

LogindPowerManagement::LogindPowerManagement(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)) {}

LogindPowerManagement::~LogindPowerManagement() = default;

std::optional<QDBusUnixFileDescriptor> LogindPowerManagement::inhibit(const QString& what, const QString& why,
                                                                      const QString& mode) {
    if (!m_connection.isConnected()) return std::nullopt;
    if (!m_connection.connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing)) {
        qCWarning(lcPower, "event=inhibit_unavailable reason=no_descriptor_passing");
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                       QLatin1String(interfaceName), QStringLiteral("Inhibit"));
    call << what << kInhibitorOwner << why << mode;
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, callTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        qCInfo(lcPower, "event=inhibit_refused what=%s error=%s", qPrintable(what), qPrintable(reply.errorName()));
        return std::nullopt;
    }
    const auto lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!lock.isValid()) {
        qCWarning(lcPower, "event=inhibit_refused what=%s error=no_descriptor", qPrintable(what));
        return std::nullopt;
    }
    qCInfo(lcPower, "event=inhibitor_taken what=%s mode=%s", qPrintable(what), qPrintable(mode));
    return lock;
}

std::unique_ptr<PowerManagement::IdleInhibitor> LogindPowerManagement::inhibitIdle(const QString& why) {
    std::optional<QDBusUnixFileDescriptor> lock = inhibit(QStringLiteral("idle"), why, QStringLiteral("block"));
    if (!lock) return nullptr;
    return std::make_unique<LogindIdleInhibitor>(std::move(*lock));
}

void LogindPowerManagement::watchWake(std::function<void()> woke) {
    m_woke = std::move(woke);
    updateListening();
}

void LogindPowerManagement::watchSleep(std::function<void()> aboutToSleep) {
    m_aboutToSleep = std::move(aboutToSleep);
    updateListening();
    if (!m_aboutToSleep) {
        m_sleepDelay.reset();
        return;
    }
    takeSleepDelay();
}

void LogindPowerManagement::updateListening() {
    const bool wanted = m_aboutToSleep || m_woke;
    if (wanted == m_listening) return;
    if (!wanted) {
        m_connection.disconnect(QLatin1String(serviceName), QLatin1String(objectPath), QLatin1String(interfaceName),
                                QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
        m_listening = false;
        return;
    }
    // The service name makes the bus hear only its owner's signals.
    if (m_connection.isConnected())
        m_listening =
            m_connection.connect(QLatin1String(serviceName), QLatin1String(objectPath), QLatin1String(interfaceName),
                                 QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void LogindPowerManagement::takeSleepDelay() {
    if (!m_sleepDelay) m_sleepDelay = inhibit(QStringLiteral("sleep"), kSleepReason, QStringLiteral("delay"));
}

void LogindPowerManagement::prepareForSleep(bool starting) {
    if (!starting) {
        // Awake again: ready for the next sleep, then tell the wake watcher.
        if (m_aboutToSleep) takeSleepDelay();
        qCInfo(lcPower, "event=woke");
        if (const std::function<void()> woke = m_woke) woke();
        return;
    }
    if (!m_aboutToSleep) return;
    qCInfo(lcPower, "event=about_to_sleep");
    // A copy: the watcher may end the watch while it runs.
    const std::function<void()> watcher = m_aboutToSleep;
    watcher();
    // Sleep goes ahead once the lock is gone.
    m_sleepDelay.reset();
}

}  // namespace qm
