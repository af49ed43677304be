#include "PlatformFakes/InMemoryUserDefaults.h"

#include <QMutexLocker>

namespace qm {

std::optional<DefaultsValue> InMemoryUserDefaults::object(const QString& key) const {
    QMutexLocker lock(&mutex_);
    const auto found = values_.constFind(key);
    if (found == values_.cend()) return std::nullopt;
    return *found;
}

void InMemoryUserDefaults::setObject(const QString& key, const DefaultsValue& value) {
    QMutexLocker lock(&mutex_);
    values_.insert(key, value);
}

void InMemoryUserDefaults::removeObject(const QString& key) {
    QMutexLocker lock(&mutex_);
    values_.remove(key);
}

}  // namespace qm
