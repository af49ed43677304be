#pragma once

namespace qm {

// The kinds of card; shell is the plain terminal without a coding agent.
enum class AgentKind { shell, claude, codex, gemini, opencode, cursor, grok };

}  // namespace qm
