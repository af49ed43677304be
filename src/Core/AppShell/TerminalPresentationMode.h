#pragma once

#include <optional>

#include <QString>

namespace qm {

// How a coding-agent card shows its agent: `terminal` runs the agent's own
// full-screen program in the card's terminal, `tui` runs it headless behind a
// native chat. Stored as the texts "terminal" and "tui".
enum class TerminalPresentationMode { terminal, tui };

inline QString rawValue(TerminalPresentationMode mode) {
    return mode == TerminalPresentationMode::tui ? QStringLiteral("tui") : QStringLiteral("terminal");
}

// Only the exact stored texts name a mode.
inline std::optional<TerminalPresentationMode> terminalPresentationModeFromRawValue(const QString& text) {
    if (text == u"terminal") return TerminalPresentationMode::terminal;
    if (text == u"tui") return TerminalPresentationMode::tui;
    return std::nullopt;
}

}  // namespace qm
