#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/SystemPermissions.h"

namespace qm {

// Linux has no privacy prompts; each permission stands for whether the thing it
// guards can work here, found by cheap local checks that never wait:
// - microphone: a sound server (PulseAudio or PipeWire) accepts connections, or
//   an ALSA capture device can be opened; capture devices that this user may
//   not open count as denied; nothing found is not determined.
// - speech recognition: no system gate exists; it stays not determined while no
//   on-device recognizer is installed.
// - screen recording and accessibility: an X display accepts connections
//   (capture, synthetic input and the window list all go through X). In a
//   Wayland session screen recording is the desktop portal's to grant, asked
//   at each capture: it can be asked once the compositor accepts connections.
// No settings application can be asked to open a panel everywhere: the panel is only logged.
class LinuxSystemPermissions final : public SystemPermissions {
public:
    struct Environment {
        QString display;           // $DISPLAY
        QString waylandDisplay;    // $WAYLAND_DISPLAY
        QString sessionType;       // $XDG_SESSION_TYPE
        QString runtimeDirectory;  // $XDG_RUNTIME_DIR
        QString pulseServer;       // $PULSE_SERVER
        QString soundDevices = QStringLiteral("/dev/snd");
        QString x11Sockets = QStringLiteral("/tmp/.X11-unix");
        QString processes = QStringLiteral("/proc");

        static Environment fromProcess();
    };

    // How control of other applications is found trusted: `measure` blocks (the
    // accessibility bus must answer and synthetic input must be there), `enable` asks the
    // accessibility bus to switch on. Without it, trust is a reachable display.
    struct AccessibilityProbe {
        std::function<bool()> measure;
        std::function<void()> enable;
    };

    explicit LinuxSystemPermissions(Environment environment = Environment::fromProcess(),
                                    AccessibilityProbe accessibility = {});

    SystemAuthorization microphoneAuthorization() override;
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    SystemAuthorization speechRecognitionAuthorization() override;
    void requestSpeechRecognitionAuthorization(std::function<void(SystemAuthorization)> completion) override;
    bool screenCapturePreflight() override;
    bool requestScreenCaptureAccess() override;
    bool isAccessibilityTrusted(bool prompt) override;
    QStringList runningApplications(const QStringList& appIds) override;
    bool soundServerRunning() override;
    bool openSettings(const QString& address) override;

private:
    bool displayReachable() const;
    bool waylandSession() const;
    bool compositorReachable() const;
    void measureAccessibilityInBackground(bool enableFirst);

    struct Trust {
        std::atomic<bool> trusted{false};
        std::mutex lock;
        bool measuring = false;      // under the lock
        bool enablePending = false;  // under the lock: a request that came while measuring
    };

    Environment m_environment;
    AccessibilityProbe m_accessibility;
    std::shared_ptr<Trust> m_trust = std::make_shared<Trust>();
};

}  // namespace qm
