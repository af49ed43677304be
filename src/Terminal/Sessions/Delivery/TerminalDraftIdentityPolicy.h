#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

// Opaque names for a draft in an agent's composer, compared only for equality.
// A draft identity digests the exact text on screen bound to the session, its
// salt, the agent and the editor generation, so any keystroke, restart or other
// session gives another value and the text never leaves the session.
namespace qm::TerminalDraftIdentityPolicy {

// "terminal-draft-v2:" and 64 hex digits; none when the composer's text cannot
// be delimited. With spans, they name the composer cells; without, the rows are
// found from the cursor and the agent's prompt glyph (Claude Code and Codex only).
std::optional<QString> identity(const QString& salt, const QString& sessionID, AgentKind agent,
                                std::uint64_t editorMutationGeneration, int cursorRow, int cursorColumn,
                                const QList<TerminalStyledRow>& rows,
                                const std::optional<QList<TerminalComposerCellSpan>>& composerSpans);

// "terminal-authored-draft-v1:" and 64 hex digits, independent of the text; the
// nonce makes every write's identity unique. None when any text part is empty.
std::optional<QString> authoredIdentity(const QString& salt, const QString& nonce, const QString& sessionID,
                                        AgentKind agent, std::uint64_t editorMutationGeneration);

}  // namespace qm::TerminalDraftIdentityPolicy
