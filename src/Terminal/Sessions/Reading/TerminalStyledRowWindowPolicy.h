#pragma once

#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

// Which screen rows are read for an agent's editor.
namespace qm::TerminalStyledRowWindowPolicy {

// From three rows above the cursor or twelve above the bottom, whichever is
// higher, down to the last row.
TerminalIndexRange rowsToInspect(int terminalRows, int cursorRow);

}  // namespace qm::TerminalStyledRowWindowPolicy
