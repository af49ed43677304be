#pragma once

#include "Agents/Kinds/AgentKind.h"

namespace qm {

// What the composer's setting chips say per agent beyond its profile: where the model
// list comes from, what effort needs, and what "Default" means when a model is set.
// Null for none. One row per AgentKind, in its declaration order; any thread.
struct AgentChipTexts {
    AgentKind kind = AgentKind::shell;
    // Inline Markdown under the model menu.
    const char* modelFootnote = nullptr;
    // Inline Markdown under the effort menu.
    const char* effortFootnote = nullptr;
    // The "Default" row's subtitle while a model is configured; null: "currently" and the
    // model the agent reports.
    const char* defaultModelSubtitle = nullptr;
};

const AgentChipTexts& agentChipTexts(AgentKind kind);

}  // namespace qm
