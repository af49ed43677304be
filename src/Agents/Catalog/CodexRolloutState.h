#pragma once

namespace qm {

// Where a Codex thread's rollout file lies: in the dated sessions tree, only among
// the archived sessions, or nowhere (also for an identifier that names no file).
enum class CodexRolloutState { present, archived, missing };

}  // namespace qm
