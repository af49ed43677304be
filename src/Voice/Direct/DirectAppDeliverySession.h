#pragma once

#include <optional>
#include <utility>

#include <QString>

namespace qm {

// What the direct delivery into a named application needs of the voice session beyond what
// every local fast path needs (`DirectActionHost`). Main thread only.
class DirectAppDeliverySession {
public:
    // The process id of the last other application the session saw become active.
    virtual std::optional<qint64> lastExternalApplicationPID() const = 0;
    // Shows, speaks or toasts one local receipt of the turn.
    virtual void publishLocalActionReceipt(const QString& title, const QString& message,
                                           const std::optional<QString>& spokenText, bool speak) = 0;
    // The turn whose untrusted content came only from an observation-only read of one
    // application, and that application's name; none without such a read.
    virtual std::optional<std::pair<quint64, QString>> untrustedObservationOnlyApp() const = 0;

protected:
    ~DirectAppDeliverySession() = default;
};

}  // namespace qm
