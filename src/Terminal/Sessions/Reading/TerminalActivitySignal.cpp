#include "Terminal/Sessions/Reading/TerminalActivitySignal.h"

namespace qm {

QString debugDescription(const TerminalActivitySignal& signal) {
    switch (signal.kind()) {
    case TerminalActivitySignal::Kind::blocked: return QStringLiteral("blocked(%1)").arg(signal.reason());
    case TerminalActivitySignal::Kind::busy: return QStringLiteral("busy");
    case TerminalActivitySignal::Kind::idlePrompt: return QStringLiteral("idlePrompt");
    case TerminalActivitySignal::Kind::indeterminate: return QStringLiteral("indeterminate");
    }
    return {};
}

}  // namespace qm
