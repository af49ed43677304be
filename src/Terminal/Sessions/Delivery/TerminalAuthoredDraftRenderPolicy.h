#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftRenderSegment.h"
#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

// Digests of the text the application typed into a Codex composer, and the
// proof, from those digests, of which cells of a multi-row composer hold it when
// the style rules cannot tell. Also the record encoding every draft digest uses.
namespace qm::TerminalAuthoredDraftRenderPolicy {

// One field of a canonical record: its byte count as 8 bytes big-endian, then the bytes.
void appendField(QByteArrayView field, QByteArray& record);
void appendField(const QString& field, QByteArray& record);

// SHA-256 of `record` as 64 lower-case hex digits.
QString hexDigest(const QByteArray& record);

// A cell with at least one scalar that is neither white space, a line break nor NUL.
bool isVisible(const TerminalStyledCell& cell);
std::optional<int> firstVisibleColumn(const TerminalStyledRow& row);
std::optional<int> lastVisibleColumn(const TerminalStyledRow& row);

// The UTF-8 of every scalar that is not white space, a line break or NUL.
QByteArray canonicalData(const QString& characters);
// The same of the spans' cells, spans in row then column order; missing rows
// and empty ranges add nothing.
QByteArray canonicalData(const QList<TerminalStyledRow>& rows, const QList<TerminalComposerCellSpan>& spans);

// None for an empty salt or empty data.
std::optional<TerminalAuthoredDraftRenderSegment> segment(const QString& salt, const QByteArray& canonicalData);

// The cells of a multi-row Codex composer whose canonical data matches
// `expectedSegments` piece by piece; none on any doubt.
std::optional<QList<TerminalComposerCellSpan>> explicitCodexComposerSpans(
    const QString& salt, const QList<TerminalStyledRow>& rows, int cursorRow, int cursorColumn,
    const QList<TerminalAuthoredDraftRenderSegment>& expectedSegments);

}  // namespace qm::TerminalAuthoredDraftRenderPolicy
