#pragma once

#include <QList>

#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

namespace qm {

// What an agent's composer holds as its styled cells show it. The order matches
// TerminalComposerState's.
enum class TerminalEditorContentState { empty, nonEmpty, unavailable };

struct TerminalEditorEvidence {
    TerminalEditorContentState contentState = TerminalEditorContentState::unavailable;
    // The cells of the composer's text (a placeholder's too: check the state first).
    QList<TerminalComposerCellSpan> composerSpans;

    friend bool operator==(const TerminalEditorEvidence&, const TerminalEditorEvidence&) = default;
};

}  // namespace qm
