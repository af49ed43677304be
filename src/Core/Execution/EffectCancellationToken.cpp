#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

bool EffectCancellationToken::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void EffectCancellationToken::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

std::int64_t EffectCancellationToken::commitsInFlight() const {
    std::lock_guard guard(lock_);
    return commitsInFlight_;
}

bool EffectCancellationToken::admit() {
    std::lock_guard guard(lock_);
    if (cancelled_) return false;
    ++commitsInFlight_;
    return true;
}

void EffectCancellationToken::leave() {
    std::lock_guard guard(lock_);
    if (commitsInFlight_ > 0) --commitsInFlight_;
}

}  // namespace qm
