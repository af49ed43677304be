#include "Terminal/Sessions/Reading/ShellDraftPolicy.h"

#include "Vt/VtScreen.h"

namespace qm::ShellDraftPolicy {

Anchor anchorAt(const VtScreen& screen) { return {screen.cursorRow(), screen.cursorColumn()}; }

bool lineIsEmptyAgain(const VtScreen& screen, Anchor anchor) {
    if (screen.isAlternateScreen() || screen.cursorRow() != anchor.row || screen.cursorColumn() != anchor.column)
        return false;
    if (!screen.rowText(anchor.row).mid(anchor.column).trimmed().isEmpty()) return false;
    for (int row = anchor.row + 1; row < screen.rows(); ++row)
        if (!screen.rowText(row).trimmed().isEmpty()) return false;
    return true;
}

}  // namespace qm::ShellDraftPolicy
