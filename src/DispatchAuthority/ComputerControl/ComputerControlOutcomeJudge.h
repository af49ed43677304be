#pragma once

#include <optional>

#include <QJsonObject>
#include <QSet>
#include <QString>

// Completes a computer-control tool result before it goes back to the voice model: a
// missing status and failure code, whether the user must act, and the guidance that keeps
// the model from asking, repeating an effect or answering before the outcome is checked.
// Pure; callable from any thread.
namespace qm::ComputerControlOutcomeJudge {

struct Verdict {
    bool requiresUserAction = false;
    bool retryableWithoutUser = false;
    // The safety gate refused the step: only the user's own words can allow it.
    bool policyRefusal = false;

    bool operator==(const Verdict&) const = default;
};

// Failure codes only the user can clear.
const QSet<QString>& userActionCodes();
// Failure codes that end a run for good: neither retried nor handed to the user.
const QSet<QString>& terminalCodes();
// Failure codes of the safety gate's refusals: a policy, never a condition to work around.
const QSet<QString>& policyCodes();

Verdict verdict(const std::optional<QString>& status, const std::optional<QString>& failureCode);

// The result with status, failure code, verdict flags and, where the workflow goes on
// without the user, the guidance keys added; nothing is removed.
QJsonObject annotate(QJsonObject result, const std::optional<QString>& fallbackFailureCode = std::nullopt);

}  // namespace qm::ComputerControlOutcomeJudge
