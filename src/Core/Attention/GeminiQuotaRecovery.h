#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

// The "Retry after billing update" action: forget the quota blocks recorded for
// the configured key and let the user try the voice model again.
namespace qm::GeminiQuotaRecovery {

struct Actions {
    // Ends the current voice conversation.
    std::function<void()> stopAssistant;
    // Forgets every quota or rate-limit block recorded for the key.
    std::function<QCoro::Task<void>(QString key)> resetQuota;
    // The key configured at the moment of the call.
    std::function<std::optional<QString>()> currentKey;
};

// True only when the reset ran for the key that is still configured afterwards:
// false without stopping anything when there is no usable key or it is no longer
// the current one, and false when `stop` was requested or the key changed while
// the reset ran. Runs on the main thread.
QCoro::Task<bool> retryAfterBillingUpdate(std::optional<QString> configuredKey, Actions actions,
                                          std::stop_token stop = {});

}  // namespace qm::GeminiQuotaRecovery
