#pragma once

#include "Platform/SecretStore.h"

namespace qm {

// Secrets in the desktop's keyring through the freedesktop Secret Service
// (libsecret), on the session bus. Items carry the attributes "service" and
// "account" and are added to the default collection, the login keyring that
// unlocks with the user's session. With no keyring running, reads find nothing
// and writes fail. Calls are synchronous and may wait on the keyring (for
// instance while it asks the user to unlock it).
class SecretServiceStore final : public SecretStore {
public:
    SecretServiceStore() = default;

    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    bool write(const QString& service, const QString& account, const QByteArray& value) override;
    void remove(const QString& service, const QString& account) override;
};

}  // namespace qm
