#pragma once

#include <optional>

#include "DispatchAuthority/Authority/SemanticTerminalDelegationTarget.h"
#include "Voice/Direct/DirectTerminalPromptTask.h"

namespace qm {

// The two status answers of the prompt path, read from the task tracker and the terminals
// themselves: one agent's state, or the readiness of every coding agent on the canvas. Each
// claims the request in the prompt path's arbiter so that the model's own read is answered
// with it. Synchronous; main thread only.
namespace DirectTerminalStatus {

// None when the turn, the session or the target is no longer what the task started on.
std::optional<DirectPathOutcome> completeStatusRead(DirectActionHost& host, const DirectTerminalPromptInputs& inputs,
                                                    const SemanticTerminalDelegationTarget& target, bool cancelled);
// None when the turn moved on or no coding agent is on the canvas.
std::optional<DirectPathOutcome> completeAggregateStatusRead(DirectActionHost& host,
                                                             const DirectTerminalPromptInputs& inputs, bool cancelled);

}  // namespace DirectTerminalStatus

}  // namespace qm
