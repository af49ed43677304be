#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// Whether a coding agent's last screen rows report an error that ended its run: an
// exhausted quota, a rejected key, a server failure.
namespace qm::AgentTaskOutcomePolicy {

struct AgentReportedError {
    // The offending row, trimmed, at most 200 user-perceived characters, in its own case.
    QString detail;
    friend bool operator==(const AgentReportedError&, const AgentReportedError&) = default;
};

// Looks at the last `inspectedRowLimit` non-empty rows of `finalRows` (top to
// bottom), lowest first; none when no row reports an error. Pure.
std::optional<AgentReportedError> agentReportedError(const QStringList& finalRows, int inspectedRowLimit);

}  // namespace qm::AgentTaskOutcomePolicy
