#pragma once

#include <QObject>
#include <QString>

#include "Core/AppShell/AppState.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

// Local listening for the wake phrase while the assistant is inactive, and the status the
// settings show for it. Main thread only; owned by the session.
class WakeActivation : public QObject {
    Q_OBJECT
public:
    // What wake listening needs from the session that owns it.
    class Host {
    public:
        virtual bool isActive() const = 0;
        // A privacy purge or the application's exit keeps the microphone closed.
        virtual bool holdsMicrophoneClosed() const = 0;
        virtual void activate() = 0;
        virtual void wakeStatusChanged() = 0;

    protected:
        ~Host() = default;
    };

    WakeActivation(Host& host, AppState& state, VoiceSessionServices& services);

    void setWakeActivationEnabled(bool enabled);
    void publishWakeStatus(const QString& status);
    const QString& status() const { return m_wakeActivationStatus; }

Q_SIGNALS:
    // A notice the user is told of.
    void infoToShow(const QString& title, const QString& message);

private:
    Host& m_host;
    AppState& m_state;
    VoiceSessionServices& m_services;
    QString m_wakeActivationStatus = QStringLiteral("Off");
};

}  // namespace qm
