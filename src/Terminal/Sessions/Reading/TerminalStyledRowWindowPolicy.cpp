#include "Terminal/Sessions/Reading/TerminalStyledRowWindowPolicy.h"

#include <algorithm>

namespace qm::TerminalStyledRowWindowPolicy {

TerminalIndexRange rowsToInspect(int terminalRows, int cursorRow) {
    if (terminalRows <= 0) return {0, 0};
    const int lower = cursorRow <= 0 ? 0
                                     : std::min(std::max(0, std::min(terminalRows - 1, cursorRow) - 3),
                                                std::max(0, terminalRows - 12));
    return {lower, terminalRows};
}

}  // namespace qm::TerminalStyledRowWindowPolicy
