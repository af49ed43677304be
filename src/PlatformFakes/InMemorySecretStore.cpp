#include "PlatformFakes/InMemorySecretStore.h"

#include <QMutexLocker>

namespace qm {

std::optional<QByteArray> InMemorySecretStore::read(const QString& service, const QString& account) {
    const QMutexLocker lock(&m_mutex);
    if (!m_available) return std::nullopt;
    const auto found = m_items.constFind(Key(service, account));
    if (found == m_items.cend()) return std::nullopt;
    return *found;
}

bool InMemorySecretStore::write(const QString& service, const QString& account, const QByteArray& value) {
    const QMutexLocker lock(&m_mutex);
    if (!m_available) return false;
    m_items.insert(Key(service, account), value);
    return true;
}

void InMemorySecretStore::remove(const QString& service, const QString& account) {
    const QMutexLocker lock(&m_mutex);
    if (!m_available) return;
    m_items.remove(Key(service, account));
}

void InMemorySecretStore::setAvailable(bool available) {
    const QMutexLocker lock(&m_mutex);
    m_available = available;
}

qsizetype InMemorySecretStore::itemCount() const {
    const QMutexLocker lock(&m_mutex);
    return m_items.size();
}

}  // namespace qm
