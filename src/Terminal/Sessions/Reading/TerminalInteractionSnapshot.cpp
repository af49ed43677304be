#include "Terminal/Sessions/Reading/TerminalInteractionSnapshot.h"

#include <algorithm>
#include <optional>

#include <QHash>

#include "Terminal/Sessions/Reading/TerminalComposerPreviewPolicy.h"
#include "Terminal/Sessions/Reading/TerminalEditorStylePolicy.h"
#include "Terminal/Sessions/Reading/TerminalScreenReading.h"
#include "Terminal/Sessions/Reading/TerminalStatusEvidencePolicy.h"
#include "Terminal/Sessions/Reading/TerminalStyledRowWindowPolicy.h"
#include "Vt/VtScreen.h"

namespace qm {

TerminalIndexRange TerminalInteractionSnapshot::styledEditorRowRange(const VtScreen& screen, int cursorRow) {
    const TerminalIndexRange window = TerminalStyledRowWindowPolicy::rowsToInspect(screen.rows(), cursorRow);
    if (screen.rows() < 1) return window;
    int first = std::min(screen.rows() - 1, std::max(0, cursorRow));
    while (first >= 1 && TerminalScreenReading::continuesRowAbove(screen, first)) --first;
    return {std::min(first, window.lower), screen.rows()};
}

TerminalInteractionSnapshot TerminalInteractionSnapshot::read(const VtScreen& screen, AgentKind agent) {
    TerminalInteractionSnapshot snapshot;
    snapshot.cursorRow = screen.cursorRow();
    snapshot.cursorColumn = screen.cursorColumn();
    TerminalScreenReading::StyledScreen styled = TerminalScreenReading::styledScreen(screen);
    snapshot.styledRows = std::move(styled.rows);
    const TerminalIndexRange editor = styledEditorRowRange(screen, snapshot.cursorRow);
    for (const TerminalStyledRow& row : snapshot.styledRows) {
        if (editor.contains(row.row)) snapshot.editorRows.append(row);
    }
    if (agent != AgentKind::shell) {
        snapshot.editorEvidence =
            TerminalEditorStylePolicy::evidence(agent, snapshot.editorRows, snapshot.cursorRow, snapshot.cursorColumn);
        snapshot.composerSpans = snapshot.editorEvidence.composerSpans;
    }
    snapshot.visibleText = styled.renderedRows.join(QLatin1Char('\n'));
    snapshot.statusEvidenceRows =
        TerminalStatusEvidencePolicy::renderedRows(snapshot.styledRows, snapshot.composerSpans, styled.renderedRows);
    snapshot.usesAlternateBuffer = screen.isAlternateScreen();
    snapshot.acceptsBracketedPaste = screen.modes().bracketedPaste;
    return snapshot;
}

QString TerminalInteractionSnapshot::composerText(int maxLength) const {
    if (composerSpans.isEmpty()) return QString();
    QHash<int, const TerminalStyledRow*> rowsByNumber;
    for (const TerminalStyledRow& row : styledRows) rowsByNumber.insert(row.row, &row);
    QList<TerminalComposerCellSpan> spans = composerSpans;
    std::stable_sort(spans.begin(), spans.end(),
                     [](const TerminalComposerCellSpan& a, const TerminalComposerCellSpan& b) {
                         return a.row != b.row ? a.row < b.row : a.columns.lower < b.columns.lower;
                     });
    QList<TerminalComposerPreviewPart> parts;
    std::optional<int> previousRow;
    for (const TerminalComposerCellSpan& span : spans) {
        const TerminalStyledRow* row = rowsByNumber.value(span.row);
        if (!row || row->cells.isEmpty()) continue;
        const int lower = std::clamp(span.columns.lower, 0, int(row->cells.size()));
        const int upper = std::clamp(span.columns.upper, 0, int(row->cells.size()));
        if (lower >= upper) continue;
        QString text;
        for (int column = lower; column < upper; ++column) text.append(row->cells[column].character);
        const bool continues = previousRow && *previousRow != span.row && row->isWrappedContinuation;
        parts.append({text, continues});
        previousRow = span.row;
    }
    return TerminalComposerPreviewPolicy::join(parts).left(std::max(0, maxLength));
}

TerminalReadinessPolicy::ActivityInput TerminalInteractionSnapshot::activityInput(AgentKind agent,
                                                                                  const QString& reportedTitle,
                                                                                  bool identityVerified) const {
    return {
        .agent = agent,
        .visibleText = visibleText,
        .statusEvidenceRows = statusEvidenceRows,
        .reportedTitle = reportedTitle,
        .usesAlternateBuffer = usesAlternateBuffer,
        .acceptsBracketedPaste = acceptsBracketedPaste,
        .identityPreviouslyVerified = identityVerified,
        .emptyEditorIsStyleVerified = editorEvidence.contentState == TerminalEditorContentState::empty,
    };
}

}  // namespace qm
