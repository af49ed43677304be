#pragma once

#include <optional>

#include "DispatchAuthority/Authority/LiveOutcomeNotice.h"

class QString;

// The receipt a terminal launch result deserves; the terminal launch report
// applies it to each create or suite result it reports.
namespace qm::LiveTerminalLaunchOutcomePolicy {

// The status is compared lower-cased; `verified` absent is distinct from false.
LiveTerminalLaunchOutcomeNotice notice(const QString& toolName, const std::optional<QString>& status,
                                       std::optional<bool> verified, bool effectCommitted,
                                       std::optional<qint64> openedCount, bool hasError);

}  // namespace qm::LiveTerminalLaunchOutcomePolicy
