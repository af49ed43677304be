#pragma once

#include <optional>

#include <QString>

namespace qm::ExternalTextDuplicatePolicy {

// Whether the field already ends with exactly the text about to be typed (compared in
// canonical composition), so typing it again would duplicate it. Never when the user
// asked for a repeat.
bool alreadyContainsExactInsertion(const std::optional<QString>& currentValue, const QString& insertion,
                                   bool allowRepeat);

}  // namespace qm::ExternalTextDuplicatePolicy
