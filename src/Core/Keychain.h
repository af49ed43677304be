#pragma once

#include <optional>

#include <QString>

namespace qm::Keychain {

inline constexpr char kService[] = "com.quillmere.app";
inline constexpr char kLegacyService[] = "com.tandrel.app";
inline constexpr char kApiKeyAccount[] = "gemini-api-key";

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
// Nothing is stored yet: every read finds no item and every write fails.
inline std::optional<QString> read(const QString& service, const QString& account) { (void)service; (void)account; return std::nullopt; }
inline bool write(const QString& value, const QString& account) { (void)value; (void)account; return false; }

}  // namespace qm::Keychain
