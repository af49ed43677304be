#include "PlatformFakes/InMemoryUserDefaults.h"

#include <QMutexLocker>

namespace qm {

std::optional<DefaultsValue> InMemoryUserDefaults::object(const QString& key) const {
    QMutexLocker lock(&m_mutex);
    const auto found = m_values.constFind(key);
    if (found == m_values.cend()) return std::nullopt;
    return *found;
}

void InMemoryUserDefaults::setObject(const QString& key, const DefaultsValue& value) {
    QMutexLocker lock(&m_mutex);
    m_values.insert(key, value);
}

void InMemoryUserDefaults::removeObject(const QString& key) {
    QMutexLocker lock(&m_mutex);
    m_values.remove(key);
}

}  // namespace qm
