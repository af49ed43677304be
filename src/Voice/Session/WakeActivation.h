#pragma once

#include <QObject>
#include <QString>

#include "Core/AppShell/AppState.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class VoiceSession;

// Local listening for the wake phrase while the assistant is inactive, and the status the
// settings show for it. Main thread only; owned by the session.
class WakeActivation : public QObject {
public:
    explicit WakeActivation(VoiceSession& session);

    void setWakeActivationEnabled(bool enabled);
    void publishWakeStatus(const QString& status);

private:
    friend class VoiceSession;

    VoiceSession& m_session;
    AppState& m_state;
    VoiceSessionServices& m_services;
    QString m_wakeActivationStatus = QStringLiteral("Off");
};

}  // namespace qm
