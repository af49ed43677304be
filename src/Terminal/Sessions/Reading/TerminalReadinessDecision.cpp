#include "Terminal/Sessions/Reading/TerminalReadinessDecision.h"

namespace qm {

QString debugDescription(const TerminalReadinessDecision& decision) {
    switch (decision.kind()) {
    case TerminalReadinessDecision::Kind::waiting: return QStringLiteral("waiting");
    case TerminalReadinessDecision::Kind::ready: return QStringLiteral("ready");
    case TerminalReadinessDecision::Kind::blocked: return QStringLiteral("blocked(%1)").arg(decision.reason());
    }
    return {};
}

}  // namespace qm
