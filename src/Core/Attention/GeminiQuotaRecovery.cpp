#include "Core/Attention/GeminiQuotaRecovery.h"

namespace qm::GeminiQuotaRecovery {

QCoro::Task<bool> retryAfterBillingUpdate(std::optional<QString> configuredKey, Actions actions, std::stop_token stop) {
    if (stop.stop_requested()) co_return false;
    if (!configuredKey || configuredKey->trimmed().isEmpty()) co_return false;
    // Exact comparison: a key that differs only in white space is another key.
    if (actions.currentKey() != configuredKey) co_return false;

    actions.stopAssistant();
    // Made outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    auto resetting = actions.resetQuota(*configuredKey);
    co_await resetting;

    if (stop.stop_requested()) co_return false;
    // The user may have replaced the key while the reset ran.
    co_return actions.currentKey() == configuredKey;
}

}  // namespace qm::GeminiQuotaRecovery
