#pragma once

#include "Voice/Direct/DirectAppDelivery.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

// The session as its direct delivery into a named application reaches it.
class VoiceSession::AppDeliveryAdapter final : public DirectAppDeliverySession {
public:
    explicit AppDeliveryAdapter(VoiceSession& session) : m_session(session) {}

    std::optional<qint64> lastExternalApplicationPID() const override;
    void publishLocalActionReceipt(const QString& title, const QString& message,
                                   const std::optional<QString>& spokenText, bool speak) override;
    std::optional<std::pair<quint64, QString>> untrustedObservationOnlyApp() const override;

private:
    VoiceSession& m_session;
};

}  // namespace qm
