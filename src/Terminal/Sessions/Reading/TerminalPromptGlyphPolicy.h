#pragma once

#include <QSet>
#include <QString>

#include "Agents/Kinds/AgentKind.h"

// The prompt glyph that starts each agent's composer row.
namespace qm::TerminalPromptGlyphPolicy {

// Empty for agents without a glyph rule. Built once per kind; screen reading asks per row.
const QSet<QString>& glyphs(AgentKind agent);

}  // namespace qm::TerminalPromptGlyphPolicy
