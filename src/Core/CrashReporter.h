#pragma once

#include <optional>

#include <QString>

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
namespace qm::CrashReporter {

inline std::optional<QString> consumePreviousCrash() { return std::nullopt; }
inline void install() {}
inline void markCleanExit() {}

}  // namespace qm::CrashReporter
