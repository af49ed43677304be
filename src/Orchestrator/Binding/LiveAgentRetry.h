#pragma once

#include <cstdint>
#include <optional>

#include <QJsonObject>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Gate/FailedEffectRecord.h"
#include "Orchestrator/Gate/GateBindings.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm {

class TerminalReplanCapabilities;

// What a spoken "try again" to a coding agent resends. Main thread only.
namespace LiveAgentRetry {

enum class Rebind : std::uint8_t {
    // The text is authoritative: a stored capability's request or the user's earlier words.
    boundAuthoritative,
    // The text was set; the ordinary payload checks apply.
    boundText,
    // Nothing to resend.
    unavailable,
};

// Rewrites `args` and the payload marks of `bindings` (and, for an adopted capability,
// `context`) in place; the tool is only recorded. `lastFailed` is the conversation's last
// failed effect, none without one; it must have failed on the terminal the call is bound to.
Rebind rebindLiveAgentRetry(TerminalReplanCapabilities& capabilities,
                            const std::optional<FailedEffectRecord>& lastFailed, ToolName tool, QJsonObject& args,
                            GateBindings& bindings, ToolExecutionContext& context, Nanoseconds now);
// The keyed form: the bindings are read from and written back into `args`; a name that is
// no tool has nothing to resend.
Rebind rebindLiveAgentRetry(TerminalReplanCapabilities& capabilities,
                            const std::optional<FailedEffectRecord>& lastFailed, const QString& toolName,
                            QJsonObject& args, ToolExecutionContext& context, Nanoseconds now);

}  // namespace LiveAgentRetry
}  // namespace qm
