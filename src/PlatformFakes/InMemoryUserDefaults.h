#pragma once

#include <QHash>
#include <QMutex>

#include "Platform/UserDefaults.h"

namespace qm {

// User defaults that live only as long as the object: for tests.
class InMemoryUserDefaults final : public UserDefaults {
public:
    InMemoryUserDefaults() = default;

    std::optional<DefaultsValue> object(const QString& key) const override;
    void setObject(const QString& key, const DefaultsValue& value) override;
    void removeObject(const QString& key) override;

private:
    mutable QMutex m_mutex;
    QHash<QString, DefaultsValue> m_values;
};

}  // namespace qm
