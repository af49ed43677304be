#include "Canvas/Browser/TestSeam/FixtureHostResolver.h"

#ifdef QM_BROWSER_TEST_SEAM

#include <arpa/inet.h>

#include <thread>

namespace qm {

FixtureHostResolver::FixtureHostResolver(std::chrono::milliseconds silentWait) : m_silentWait(silentWait) {}

QByteArray FixtureHostResolver::addressBytes(const QString& address) {
    const QByteArray text = address.trimmed().toLatin1();
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.constData(), bytes) == 1) return QByteArray(reinterpret_cast<const char*>(bytes), 4);
    if (inet_pton(AF_INET6, text.constData(), bytes) == 1) return QByteArray(reinterpret_cast<const char*>(bytes), 16);
    return {};
}

bool FixtureHostResolver::add(const QString& host, const QStringList& addresses) {
    QList<QByteArray> parsed;
    for (const QString& address : addresses) {
        QByteArray bytes = addressBytes(address);
        if (bytes.isEmpty()) return false;
        parsed.append(std::move(bytes));
    }
    const std::lock_guard lock(m_mutex);
    m_answers[host.toLower()].append(parsed);
    return true;
}

void FixtureHostResolver::setSilent(const QString& host) {
    const std::lock_guard lock(m_mutex);
    m_silent.insert(host.toLower());
}

HostResolution FixtureHostResolver::resolve(const QString& host) {
    const QString key = host.toLower();
    bool silent = false;
    HostResolution resolution;
    {
        const std::lock_guard lock(m_mutex);
        silent = m_silent.contains(key);
        resolution.addresses = m_answers.value(key);
    }
    if (silent) {
        std::this_thread::sleep_for(m_silentWait);
        return HostResolution{{}, QStringLiteral("DNS resolution timed out after 4 seconds.")};
    }
    return resolution;
}

}  // namespace qm

#endif
