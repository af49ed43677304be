#pragma once

#include <expected>
#include <memory>
#include <stop_token>

#include <QString>

namespace qm {

class EffectCancellationToken;

enum class ComputerControlEffectError {
    cancelled,
};

QString describe(ComputerControlEffectError error);

// The cancellation of the tool call whose effect is running, handed down explicitly to
// every daemon call and effect step (coroutines interleave on the main thread, so it is
// never a global). Copy it freely; the token is shared.
struct ComputerControlEffectContext {
    // The call's effect token; none outside an effect.
    std::shared_ptr<EffectCancellationToken> cancellationToken;
    // The running task's own cancellation.
    std::stop_token stop;

    bool isCancelled() const;
    // Fails with `cancelled` when the task or the token is cancelled; the caller then
    // reports a cancelled result before any effect commits.
    std::expected<void, ComputerControlEffectError> checkCancellation() const;
};

}  // namespace qm
