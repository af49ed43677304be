#include "Orchestrator/Gate/GateResults.h"

#include "Orchestrator/Gate/GateKeys.h"

namespace qm::GateResults {

namespace {

using namespace GateKeys;

QJsonObject refusal(const QString& status, const QString& error, const RefusalFacts& facts) {
    QJsonObject result{{kError, error}, {kStatus, status}};
    if (facts.verified) result.insert(kVerified, true);
    if (facts.nothingCommitted) result.insert(kCommitted, false);
    if (facts.failureCode) result.insert(kFailureCode, *facts.failureCode);
    if (facts.retryable) result.insert(QStringLiteral("retryable"), *facts.retryable);
    return result;
}

}  // namespace

QJsonObject failedResult(const QString& error, const RefusalFacts& facts) {
    return refusal(QStringLiteral("failed"), error, facts);
}

QJsonObject deniedResult(const QString& error, const RefusalFacts& facts) {
    return refusal(QStringLiteral("denied"), error, facts);
}

QJsonObject cancelledResult(const QString& error, const RefusalFacts& facts) {
    return refusal(QStringLiteral("cancelled"), error, facts);
}

QJsonObject authorizationDenied(const QString& reason) {
    return deniedResult(reason, {.verified = true, .failureCode = QStringLiteral("authorization_denied")});
}

}  // namespace qm::GateResults
