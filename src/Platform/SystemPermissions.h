#pragma once

#include <functional>

#include <QString>
#include <QStringList>

namespace qm {

// The system's answer about one privacy permission.
enum class SystemAuthorization { notDetermined, restricted, denied, authorized };

// What the desktop can tell about the application's privacy permissions, and
// the prompts and settings it offers. Queries answer at once from cheap local
// checks. Main thread only, except that request completions may run on any thread.
class SystemPermissions {
public:
    virtual ~SystemPermissions();

    virtual SystemAuthorization microphoneAuthorization() = 0;
    // Asks for audio capture; `completion` gets whether it is allowed.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;

    virtual SystemAuthorization speechRecognitionAuthorization() = 0;
    virtual void requestSpeechRecognitionAuthorization(std::function<void(SystemAuthorization)> completion) = 0;

    // Whether the screen can be captured now, without asking.
    virtual bool screenCapturePreflight() = 0;
    // Asks for screen capture; true when it is allowed.
    virtual bool requestScreenCaptureAccess() = 0;

    // Whether other applications can be controlled; `prompt` lets the system
    // ask the user where it can.
    virtual bool isAccessibilityTrusted(bool prompt) = 0;

    // Those of `appIds` whose application is running, in the given order.
    virtual QStringList runningApplications(const QStringList& appIds) = 0;

    // Whether a sound server (PulseAudio or PipeWire) answers; without one nothing records.
    virtual bool soundServerRunning() = 0;

    // Opens a panel of the desktop's Settings ("sound", "privacy"); false when no Settings
    // application could be started.
    virtual bool openSettings(const QString& address) = 0;
};

}  // namespace qm
