#pragma once

#include <QList>
#include <QString>

#include "Terminal/Sessions/Launch/AgentKind.h"
#include "Terminal/Sessions/Reading/TerminalEditorEvidence.h"
#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

// Tells an agent's empty composer (a grey placeholder included) from typed text
// by the styled cells and the cursor, with one rule set per agent program, and
// names the cells that hold the composer's text. Every doubt is `unavailable`.
namespace qm::TerminalEditorStylePolicy {

TerminalEditorEvidence evidence(AgentKind agent, const QList<TerminalStyledRow>& rows, int cursorRow, int cursorColumn);

TerminalEditorContentState contentState(AgentKind agent, const QList<TerminalStyledRow>& rows, int cursorRow,
                                        int cursorColumn);

}  // namespace qm::TerminalEditorStylePolicy
