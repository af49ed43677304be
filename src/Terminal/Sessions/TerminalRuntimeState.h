#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QString>

namespace qm {

// Where a terminal card's child stands, as views and the delivery gate read it.
enum class TerminalRuntimeState { launching, waitingForPrompt, needsAttention, ready, exited };

// "launching", "waiting_for_prompt", "needs_attention", "ready", "exited".
QString rawValue(TerminalRuntimeState state);

inline size_t qHash(TerminalRuntimeState state, size_t seed = 0) noexcept {
    return std::hash<int>{}(static_cast<int>(state)) ^ seed;
}

namespace TerminalRuntimeStates {
// Exactly the five raw values; anything else gives none.
std::optional<TerminalRuntimeState> fromRawValue(const QString& text);
}  // namespace TerminalRuntimeStates

}  // namespace qm
