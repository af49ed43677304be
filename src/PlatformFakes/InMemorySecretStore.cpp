#include "PlatformFakes/InMemorySecretStore.h"

#include <QMutexLocker>

namespace qm {

std::optional<QByteArray> InMemorySecretStore::read(const QString& service, const QString& account) {
    const QMutexLocker lock(&mutex_);
    if (!available_) return std::nullopt;
    const auto found = items_.constFind(Key(service, account));
    if (found == items_.cend()) return std::nullopt;
    return *found;
}

bool InMemorySecretStore::write(const QString& service, const QString& account, const QByteArray& value) {
    const QMutexLocker lock(&mutex_);
    if (!available_) return false;
    items_.insert(Key(service, account), value);
    return true;
}

void InMemorySecretStore::remove(const QString& service, const QString& account) {
    const QMutexLocker lock(&mutex_);
    if (!available_) return;
    items_.remove(Key(service, account));
}

void InMemorySecretStore::setAvailable(bool available) {
    const QMutexLocker lock(&mutex_);
    available_ = available;
}

qsizetype InMemorySecretStore::itemCount() const {
    const QMutexLocker lock(&mutex_);
    return items_.size();
}

}  // namespace qm
