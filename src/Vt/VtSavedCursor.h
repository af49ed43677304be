#pragma once

#include "Vt/VtCell.h"
#include "Vt/VtCharsets.h"

namespace qm {

// What saving the cursor keeps of a screen (DECSC), to be restored later.
struct VtSavedCursor {
    int row = 0;
    int column = 0;
    bool wrapPending = false;
    bool origin = false;
    VtPen pen;
    VtCharsets charsets;
};

}  // namespace qm
