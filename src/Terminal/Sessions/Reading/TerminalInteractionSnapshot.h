#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/TerminalEditorEvidence.h"
#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

namespace qm {

class VtScreen;

// One reading of a terminal screen that feeds every composer decision: the
// rendered text, the styled rows around the cursor and where the composer's
// cells lie. A value; any thread.
struct TerminalInteractionSnapshot {
    QString visibleText;
    // The rows with the composer's cells left out.
    QStringList statusEvidenceRows;
    QList<TerminalStyledRow> styledRows;
    QList<TerminalStyledRow> editorRows;
    TerminalEditorEvidence editorEvidence;
    QList<TerminalComposerCellSpan> composerSpans;
    int cursorRow = 0;
    int cursorColumn = 0;
    bool usesAlternateBuffer = false;
    bool acceptsBracketedPaste = false;

    // Reads `screen` as a session of `agent` does.
    static TerminalInteractionSnapshot read(const VtScreen& screen, AgentKind agent);
    // The editor window widened up to the first row of the cursor's soft-wrapped line.
    static TerminalIndexRange styledEditorRowRange(const VtScreen& screen, int cursorRow);

    // The text in the composer's cells, in screen order, at most `maxLength`
    // characters; a soft-wrapped continuation joins its row above without a break.
    QString composerText(int maxLength) const;
    // This reading as the readiness rules take it, for `agent`'s screen under the title it set.
    TerminalReadinessPolicy::ActivityInput activityInput(AgentKind agent, const QString& reportedTitle,
                                                         bool identityVerified) const;
};

}  // namespace qm
