#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QString>

namespace qm {

// The plain shell's own report of its prompt state, carried in its window title.
enum class ShellPromptSignal { unknown, busy, draft, ready };

// "unknown", "busy", "draft" or "ready".
QString rawValue(ShellPromptSignal signal);

inline size_t qHash(ShellPromptSignal signal, size_t seed = 0) noexcept {
    return std::hash<int>{}(static_cast<int>(signal)) ^ seed;
}

namespace ShellPromptSignals {
// Exactly the four raw values; anything else gives none.
std::optional<ShellPromptSignal> fromRawValue(const QString& text);
}  // namespace ShellPromptSignals

}  // namespace qm
