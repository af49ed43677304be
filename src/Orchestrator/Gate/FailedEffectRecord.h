#pragma once

#include <optional>

#include <QString>
#include <QUuid>

#include "Core/Tools/ToolName.h"

namespace qm {

// The last failed effect of a conversation: what a spoken "retry" may resend, where.
struct FailedEffectRecord {
    ToolName tool = ToolName::retryTerminalDelivery;
    std::optional<QUuid> terminalID;
    std::optional<QString> payload;
    std::optional<QString> failureCode;
    bool operator==(const FailedEffectRecord&) const = default;
};

}  // namespace qm
