#pragma once

#include <QList>
#include <QString>

#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

namespace qm::test {

// A screen row of plain, undimmed cells in the default colour, one per character.
inline TerminalStyledRow styledRow(int number, const QString& text, bool continuation = false, int width = 0) {
    TerminalStyledRow row{number, {}, continuation};
    for (const QChar character : text) row.cells.append({QString(character), false, QStringLiteral("default")});
    while (row.cells.size() < width) row.cells.append({QStringLiteral(" "), false, QStringLiteral("default")});
    return row;
}

}  // namespace qm::test
