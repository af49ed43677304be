#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "Terminal/Sessions/Reading/TerminalStyledRow.h"

namespace qm {

class VtEmulator;
class VtScreen;

// The plain facts of a terminal screen that the activity policy reads: its
// visible text and title, and the two modes that show the program owns an editor.
struct TerminalScreenReading {
    // Every visible row without trailing blanks, joined with line feeds.
    QString visibleText;
    QString reportedTitle;
    bool usesAlternateBuffer = false;
    bool acceptsBracketedPaste = false;

    static TerminalScreenReading of(const VtScreen& screen, const QString& reportedTitle);
    // With the title the program last set on this emulator.
    static TerminalScreenReading of(const VtEmulator& emulator);

    struct StyledScreen {
        // Every visible row as the composer readers see it, top row first.
        QList<TerminalStyledRow> rows;
        // TerminalStatusEvidencePolicy::renderedRows(rows, {}), read off the screen in the same pass.
        QStringList renderedRows;
    };
    static StyledScreen styledScreen(const VtScreen& screen);
    // The row continues the one above: no line break stands between them.
    static bool continuesRowAbove(const VtScreen& screen, int row);

    friend bool operator==(const TerminalScreenReading&, const TerminalScreenReading&) = default;
};

}  // namespace qm
