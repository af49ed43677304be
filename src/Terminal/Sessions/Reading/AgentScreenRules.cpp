#include "Terminal/Sessions/Reading/AgentScreenRules.h"

#include <array>
#include <cstddef>

#include "Terminal/Sessions/Reading/TerminalEditorStylePolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"

namespace qm {

namespace {

namespace Prompt = TerminalReadinessPolicy::AgentRules;
namespace Editor = TerminalEditorStylePolicy::AgentRules;

// In the declaration order of AgentKind, like the profiles.
const std::array<AgentScreenRules, 7> kRules{{
    {.kind = AgentKind::shell},
    {.kind = AgentKind::claude, .promptRules = &Prompt::claude, .editorRules = &Editor::claude},
    {.kind = AgentKind::codex, .promptRules = &Prompt::codex, .editorRules = &Editor::codex},
    {.kind = AgentKind::gemini, .promptRules = &Prompt::gemini, .editorRules = &Editor::gemini},
    {.kind = AgentKind::opencode, .promptRules = &Prompt::opencode, .editorRules = &Editor::opencode},
    {.kind = AgentKind::cursor, .promptRules = &Prompt::cursor, .editorRules = &Editor::cursor},
    {.kind = AgentKind::grok, .promptRules = &Prompt::grok, .editorRules = &Editor::grok},
}};

}  // namespace

const AgentScreenRules& agentScreenRules(AgentKind kind) {
    const auto index = std::size_t(kind);
    const AgentScreenRules& rules = index < kRules.size() ? kRules[index] : kRules[0];
    // The table is indexed by kind: each row must stand at its kind's place.
    Q_ASSERT(rules.kind == kind);
    return rules;
}

}  // namespace qm
