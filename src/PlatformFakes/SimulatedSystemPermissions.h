#pragma once

#include <QList>

#include "Platform/SystemPermissions.h"

namespace qm {

// A desktop whose permission answers tests set. Request completions are held
// until the test answers them, as a system prompt would wait for the user.
class SimulatedSystemPermissions final : public SystemPermissions {
public:
    SystemAuthorization microphone = SystemAuthorization::notDetermined;
    SystemAuthorization speechRecognition = SystemAuthorization::notDetermined;
    bool screenCaptureAllowed = false;
    // What the screen-capture request answers (and then keeps).
    bool screenCaptureRequestGrants = false;
    bool accessibilityTrusted = false;
    QStringList running;
    bool soundServer = true;
    // Whether opening Settings finds an application to open.
    bool settingsApplication = true;

    // What happened, in order.
    QStringList openedAddresses;
    int microphoneRequests = 0;
    int speechRequests = 0;
    int screenCaptureRequests = 0;
    int accessibilityPrompts = 0;

    // Every refresh asks this once.
    int microphoneQueries = 0;

    SystemAuthorization microphoneAuthorization() override {
        ++microphoneQueries;
        return microphone;
    }
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    SystemAuthorization speechRecognitionAuthorization() override { return speechRecognition; }
    void requestSpeechRecognitionAuthorization(std::function<void(SystemAuthorization)> completion) override;
    bool screenCapturePreflight() override { return screenCaptureAllowed; }
    bool requestScreenCaptureAccess() override;
    bool isAccessibilityTrusted(bool prompt) override;
    QStringList runningApplications(const QStringList& appIds) override;
    bool soundServerRunning() override { return soundServer; }
    bool openSettings(const QString& address) override {
        openedAddresses.append(address);
        return settingsApplication;
    }

    // Sets the answer and calls the waiting completions.
    void answerMicrophone(bool granted);
    void answerSpeechRecognition(SystemAuthorization answer);

private:
    QList<std::function<void(bool)>> m_microphoneCompletions;
    QList<std::function<void(SystemAuthorization)>> m_speechCompletions;
};

}  // namespace qm
