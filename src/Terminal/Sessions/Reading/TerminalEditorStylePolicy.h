#pragma once

#include <QList>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/TerminalEditorEvidence.h"
#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

// Tells an agent's empty composer (a grey placeholder included) from typed text
// by the styled cells and the cursor, with one rule set per agent program, and
// names the cells that hold the composer's text. Every doubt is `unavailable`.
namespace qm::TerminalEditorStylePolicy {

// One agent's composer rules, named by its profile; the shell has none.
struct AgentEditorRules {
    TerminalEditorContentState (*contentState)(const QList<TerminalStyledRow>& rows, int cursorRow,
                                               int cursorColumn) = nullptr;
    // The cells of the composer's text; empty when none can be named.
    QList<TerminalComposerCellSpan> (*draftSpans)(const QList<TerminalStyledRow>& rows, int cursorRow,
                                                  int cursorColumn) = nullptr;
};

namespace AgentRules {
extern const AgentEditorRules claude;
extern const AgentEditorRules codex;
extern const AgentEditorRules gemini;
extern const AgentEditorRules opencode;
extern const AgentEditorRules cursor;
extern const AgentEditorRules grok;
}  // namespace AgentRules

TerminalEditorEvidence evidence(AgentKind agent, const QList<TerminalStyledRow>& rows, int cursorRow, int cursorColumn);

TerminalEditorContentState contentState(AgentKind agent, const QList<TerminalStyledRow>& rows, int cursorRow,
                                        int cursorColumn);

}  // namespace qm::TerminalEditorStylePolicy
