#include "Terminal/Sessions/Reading/TerminalComposerState.h"

namespace qm {

QString rawValue(TerminalComposerState state) {
    switch (state) {
    case TerminalComposerState::empty: return QStringLiteral("empty");
    case TerminalComposerState::draft: return QStringLiteral("draft");
    case TerminalComposerState::busyOrUnverified: break;
    }
    return QStringLiteral("busy_or_unverified");
}

}  // namespace qm
