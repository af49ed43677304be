#include "Core/AppShell/Keychain.h"

#include <QStringDecoder>

#include "Core/AppShell/ApiKeyPolicy.h"

namespace qm::Keychain {
namespace {

QString ownService() { return QString::fromLatin1(kService); }

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<QString> read(SecretStore& store, const QString& service, const QString& account) {
    const std::optional<QByteArray> bytes = store.read(service, account);
    if (!bytes) return std::nullopt;
    return strictUtf8(*bytes);
}

bool write(SecretStore& store, const QString& value, const QString& account) {
    // A lone surrogate would be stored as a replacement character: refuse
    // rather than store a key other than the one given.
    const QByteArray bytes = value.toUtf8();
    if (strictUtf8(bytes) != value) return false;
    return store.write(ownService(), account, bytes);
}

void remove(SecretStore& store, const QString& account) { store.remove(ownService(), account); }

std::optional<QString> loadApiKey(SecretStore& store) {
    const QString account = QString::fromLatin1(kApiKeyAccount);
    if (std::optional<QString> key = read(store, ownService(), account)) {
        // A key that could add a header of its own is never sent: the user is asked again.
        if (!key->isEmpty() && !ApiKeyPolicy::accepted(*key)) return std::nullopt;
        return key;
    }
    std::optional<QString> legacy = read(store, QString::fromLatin1(kLegacyService), account);
    if (!legacy || legacy->isEmpty() || !ApiKeyPolicy::accepted(*legacy)) return std::nullopt;
    // A failed copy is tried again at the next start; the key works meanwhile.
    write(store, *legacy, account);
    return legacy;
}

std::expected<QString, APIKeyPersistenceError> saveApiKey(SecretStore& store, const QString& enteredKey) {
    const std::expected<QString, ApiKeyFormatError> accepted = ApiKeyPolicy::accepted(enteredKey);
    if (!accepted) return std::unexpected(APIKeyPersistenceError::refusedKey);
    const QString& key = *accepted;
    if (!write(store, key, QString::fromLatin1(kApiKeyAccount))) {
        return std::unexpected(APIKeyPersistenceError::writeFailed);
    }
    return key;
}

}  // namespace qm::Keychain
