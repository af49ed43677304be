#pragma once

#include <optional>

#include <QString>

#include "Core/Stores/RequestMetricSample.h"

namespace qm {

class GeminiLiveClient;
class ComputerUseDriver;

// What the owned computer-use workflow needs of the voice session beyond what every local
// fast path needs (`DirectActionHost`): the Live connection, the turn's stall watchdog and
// request metric, the receipts and the ways to end the session. Main thread only.
class OwnedComputerUseSession {
public:
    virtual GeminiLiveClient& liveClient() const = 0;
    virtual ComputerUseDriver* computerUseDriver() const = 0;
    // Shows, speaks or toasts one local receipt of the turn.
    virtual void publishLocalActionReceipt(const QString& title, const QString& message,
                                           const std::optional<QString>& spokenText, bool speak) = 0;
    virtual void finishRequestMetric(RequestMetricOutcome outcome) = 0;

protected:
    ~OwnedComputerUseSession() = default;
};

}  // namespace qm
