#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

// The results the gate and the dispatcher answer with when they refuse a call themselves:
// one builder per status, so every refusal carries its facts under the same keys. Pure.
namespace qm::GateResults {

// What a refusal states besides its status and error.
struct RefusalFacts {
    // "verified": true: the refusal checked what it says.
    bool verified = false;
    // "effect_committed": false: nothing of the call took effect.
    bool nothingCommitted = false;
    // "failure_code", when there is one.
    std::optional<QString> failureCode;
    // "retryable", when the refusal says.
    std::optional<bool> retryable;
};

// {"status": "failed", "error": error} plus the facts.
QJsonObject failedResult(const QString& error, const RefusalFacts& facts = {});
// {"status": "denied", "error": error} plus the facts.
QJsonObject deniedResult(const QString& error, const RefusalFacts& facts = {});
// {"status": "cancelled", "error": error} plus the facts.
QJsonObject cancelledResult(const QString& error, const RefusalFacts& facts = {});

// The user's words do not authorise the call: nothing of it ran.
QJsonObject authorizationDenied(const QString& reason);

}  // namespace qm::GateResults
