#pragma once

#include <QSet>
#include <QString>

// The prompt glyph that starts each agent's composer row.
namespace qm::TerminalPromptGlyphPolicy {

// Empty for agents without a glyph rule.
QSet<QString> glyphs(const QString& agentID);

}  // namespace qm::TerminalPromptGlyphPolicy
