#pragma once

#include <QList>
#include <QStringList>

#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

// The screen's rows as text with the composer's own cells blanked out, so that
// busy and blocked markers are never read from what stands in the composer.
namespace qm::TerminalStatusEvidencePolicy {

// One trimmed string per row, sorted by row number (equal numbers keep their order).
QStringList renderedRows(const QList<TerminalStyledRow>& rows, const QList<TerminalComposerCellSpan>& excluding);

// renderedRows(rows, excluding) given `unexcluded` = renderedRows(rows, {}): a row
// no span touches is taken from there instead of rendered again.
QStringList renderedRows(const QList<TerminalStyledRow>& rows, const QList<TerminalComposerCellSpan>& excluding,
                         const QStringList& unexcluded);

}  // namespace qm::TerminalStatusEvidencePolicy
