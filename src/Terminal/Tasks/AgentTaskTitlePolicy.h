#pragma once

#include <optional>

#include <QString>

// Turns the cognition service's free-text answer into a card's short task label.
namespace qm::AgentTaskTitlePolicy {

// The first non-empty line without a "title:", "label:" or "task:" lead-in, quotes,
// markdown or end punctuation, cut to 6 words and 44 characters; none for an empty
// or generic answer (a greeting, "n/a", an agent's own name). Pure.
std::optional<QString> sanitize(const QString& answer);

}  // namespace qm::AgentTaskTitlePolicy
