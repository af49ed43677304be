#pragma once

#include <expected>
#include <optional>

#include <QString>

#include "Core/AppShell/APIKeyPersistenceError.h"
#include "Platform/SecretStore.h"

// Text items in the user's keyring. Items this application writes or removes
// are always under kService; reading may name another service. Nothing here
// throws or reports why a call failed: the caller decides what to tell the user.
namespace qm::Keychain {

inline constexpr char kService[] = "com.quillmere.app";
// Where earlier versions kept the API key; read, never written.
inline constexpr char kLegacyService[] = "com.tandrel.app";
inline constexpr char kApiKeyAccount[] = "gemini-api-key";
// A key the user entered while Google could not be reached: kept apart from the
// checked key so nothing starts the voice with it before it passes its check.
inline constexpr char kUncheckedApiKeyAccount[] = "gemini-api-key-unchecked";

// The item's text; nothing when it is missing, unreadable or not valid UTF-8.
std::optional<QString> read(SecretStore& store, const QString& service, const QString& account);
// Stores `value` under kService, replacing the item's text or adding the item;
// false when it was not stored (the earlier item, if any, is unchanged).
bool write(SecretStore& store, const QString& value, const QString& account);
// Removes the item under kService; a missing item is no error.
void remove(SecretStore& store, const QString& account);

// The API key at start-up. When kService has none, a non-empty key under
// kLegacyService is copied to kService (the earlier item stays) and used; an
// empty one counts as no key, and so does a stored key ApiKeyPolicy refuses.
std::optional<QString> loadApiKey(SecretStore& store);
// Saves a key the user entered, trimmed of white space and line breaks at both
// ends; answers the stored key, or refusedKey (a key ApiKeyPolicy refuses) or
// writeFailed, with the earlier key in place.
std::expected<QString, APIKeyPersistenceError> saveApiKey(SecretStore& store, const QString& enteredKey);

}  // namespace qm::Keychain
