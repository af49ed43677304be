#pragma once

#include <QHash>
#include <QMutex>
#include <QPair>

#include "Platform/SecretStore.h"

namespace qm {

// Secrets that live only as long as the object: for tests. It can be made
// unavailable to stand for a machine with no keyring running.
class InMemorySecretStore : public SecretStore {
public:
    InMemorySecretStore() = default;

    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    bool write(const QString& service, const QString& account, const QByteArray& value) override;
    void remove(const QString& service, const QString& account) override;

    // While unavailable, reads find nothing and writes fail; items are kept.
    void setAvailable(bool available);
    qsizetype itemCount() const;

private:
    using Key = QPair<QString, QString>;
    mutable QMutex m_mutex;
    QHash<Key, QByteArray> m_items;
    bool m_available = true;
};

}  // namespace qm
