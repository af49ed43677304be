#include "Orchestrator/Gate/GateResults.h"

#include "Orchestrator/Gate/GateKeys.h"

namespace qm::GateResults {

using namespace GateKeys;

QJsonObject authorizationDenied(const QString& reason) {
    return QJsonObject{{kError, reason},
                       {kStatus, QStringLiteral("denied")},
                       {kVerified, true},
                       {kFailureCode, QStringLiteral("authorization_denied")}};
}

}  // namespace qm::GateResults
