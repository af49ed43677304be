#include "DispatchAuthority/ComputerControl/ComputerControlEffectContext.h"

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

QString describe(ComputerControlEffectError error) {
    switch (error) {
    case ComputerControlEffectError::cancelled: return QStringLiteral("The step was cancelled, so nothing was done.");
    }
    return {};
}

bool ComputerControlEffectContext::isCancelled() const {
    if (stop.stop_requested()) return true;
    return cancellationToken && cancellationToken->isCancelled();
}

std::expected<void, ComputerControlEffectError> ComputerControlEffectContext::checkCancellation() const {
    if (isCancelled()) return std::unexpected(ComputerControlEffectError::cancelled);
    return {};
}

}  // namespace qm
