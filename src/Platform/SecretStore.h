#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace qm {

// The user's secrets, kept by the system's keyring as items named by a service
// and an account. Failures are answers, never exceptions: the caller decides
// what to tell the user. A secret never leaves through a log or an error text.
class SecretStore {
public:
    virtual ~SecretStore();

    // The item's bytes; nothing when it is missing or cannot be read (no
    // keyring, a locked one, access refused).
    virtual std::optional<QByteArray> read(const QString& service, const QString& account) = 0;
    // Replaces the bytes of the item, or adds it when there is none; false when
    // nothing was stored, in which case an earlier item is left as it was.
    virtual bool write(const QString& service, const QString& account, const QByteArray& value) = 0;
    // Removes the item; a missing one, or a failure, is not reported.
    virtual void remove(const QString& service, const QString& account) = 0;
};

}  // namespace qm
