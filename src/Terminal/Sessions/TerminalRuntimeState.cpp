#include "Terminal/Sessions/TerminalRuntimeState.h"

#include <array>

namespace qm {
namespace {

constexpr std::array allStates{TerminalRuntimeState::launching, TerminalRuntimeState::waitingForPrompt,
                               TerminalRuntimeState::needsAttention, TerminalRuntimeState::ready,
                               TerminalRuntimeState::exited};

}  // namespace

QString rawValue(TerminalRuntimeState state) {
    switch (state) {
    case TerminalRuntimeState::launching: return QStringLiteral("launching");
    case TerminalRuntimeState::waitingForPrompt: return QStringLiteral("waiting_for_prompt");
    case TerminalRuntimeState::needsAttention: return QStringLiteral("needs_attention");
    case TerminalRuntimeState::ready: return QStringLiteral("ready");
    case TerminalRuntimeState::exited: return QStringLiteral("exited");
    }
    return {};
}

std::optional<TerminalRuntimeState> TerminalRuntimeStates::fromRawValue(const QString& text) {
    for (const TerminalRuntimeState state : allStates) {
        if (rawValue(state) == text) return state;
    }
    return std::nullopt;
}

}  // namespace qm
