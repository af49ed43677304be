#include "Terminal/TerminalScreenReading.h"

#include "Terminal/VtEmulator.h"
#include "Terminal/VtScreen.h"

namespace qm {

TerminalScreenReading TerminalScreenReading::of(const VtScreen& screen, const QString& reportedTitle) {
    return {screen.visibleText(), reportedTitle, screen.isAlternateScreen(), screen.modes().bracketedPaste};
}

TerminalScreenReading TerminalScreenReading::of(const VtEmulator& emulator) {
    return of(emulator.screen(), emulator.title());
}

}  // namespace qm
