#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

bool EffectCancellationToken::isCancelled() const {
    std::lock_guard guard(m_lock);
    return m_cancelled;
}

void EffectCancellationToken::cancel() {
    std::lock_guard guard(m_lock);
    m_cancelled = true;
}

std::int64_t EffectCancellationToken::commitsInFlight() const {
    std::lock_guard guard(m_lock);
    return m_commitsInFlight;
}

bool EffectCancellationToken::admit() {
    std::lock_guard guard(m_lock);
    if (m_cancelled) return false;
    ++m_commitsInFlight;
    return true;
}

void EffectCancellationToken::leave() {
    std::lock_guard guard(m_lock);
    if (m_commitsInFlight > 0) --m_commitsInFlight;
}

}  // namespace qm
