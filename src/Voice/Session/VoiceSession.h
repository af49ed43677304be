#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace qm {

class AppServices;

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
// With no voice conversation there is nothing to toggle, commit or drain; the
// privacy-purge flag is kept so the container's bracketing stays observable.
class VoiceSession : public QObject {
public:
    explicit VoiceSession(AppServices& services, QObject* parent = nullptr) : QObject(parent) { (void)services; }
    void deactivate(const char* caller, int line) {
        (void)caller;
        (void)line;
    }
    void setWakeActivationEnabled(bool enabled) { (void)enabled; }
    void refreshRecognitionConfiguration() {}
    bool shortcutPressAwaitsRelease() const { return false; }
    void toggle() {}
    void commitPushToTalkTurn() {}
    void beginPrivacyPurge() {
        privacyPurgeInProgress = true;
        deactivate("beginPrivacyPurge", __LINE__);
    }
    QCoro::Task<void> cancelAndDrainToolTasks() { co_return; }

    bool privacyPurgeInProgress = false;
};

}  // namespace qm
