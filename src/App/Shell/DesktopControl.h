#pragma once

#include <memory>

#include <QObject>

#include "Platform/DesktopServices.h"

namespace qm {

struct ComputerUseDriverServices;
struct ToolkitServices;

class AXControl;
class AudioBackend;
class BackgroundComputerUseDrivers;
class Clock;
class ComputerUseDriver;
class MediaPlayers;
class SystemPermissions;
class TerminalManager;

// What the desktop control asks of the container that holds it.
class DesktopControlHost {
public:
    // Connected on first use; the timer's chime plays through it.
    virtual AudioBackend& audioBackend() = 0;
    // Ends the voice session when there is one (the toolkit's "end the conversation").
    virtual void endVoiceSession(const char* caller, int line) = 0;

protected:
    ~DesktopControlHost() = default;
};

// How the assistant acts on the desktop: the computer-use driver and its daemons in the
// background, the accessibility control of other applications, the media players, and the
// toolkit's view of the desktop. Owns them; the container wires them into the gate and the
// voice session. Main thread.
class DesktopControl : public QObject {
    Q_OBJECT
public:
    DesktopControl(DesktopControlHost& host, Clock& clock, DesktopServices desktop,
                   std::shared_ptr<SystemPermissions> permissions, TerminalManager& terminals,
                   QObject* parent = nullptr);
    ~DesktopControl() override;

    ComputerUseDriver& computerUse() const { return *m_computerUse; }
    // Shared with the worker threads that run its blocking queries.
    const std::shared_ptr<AXControl>& accessibilityControl() const { return m_accessibilityControl; }
    BackgroundComputerUseDrivers& backgroundComputerUse() const { return *m_backgroundComputerUse; }
    // The desktop's media players, one for the toolkit and the voice session alike; made on first use.
    const std::shared_ptr<MediaPlayers>& mediaPlayers();

    // What the toolkit acts on: the desktop, the sound server, the media players.
    void wireToolkit(ToolkitServices& toolkit);
    // Sweeps the runtime folders helpers of earlier runs left, off the main thread.
    void sweepStaleRuntimes() const;
    // Stops the driver and every background daemon.
    void stop();

private:
    ComputerUseDriverServices computerUseServices() const;

    DesktopControlHost& m_host;
    Clock& m_clock;
    const DesktopServices m_desktop;
    const std::shared_ptr<SystemPermissions> m_permissions;
    std::unique_ptr<ComputerUseDriver> m_computerUse;
    std::shared_ptr<AXControl> m_accessibilityControl;
    std::shared_ptr<MediaPlayers> m_mediaPlayers;
    std::unique_ptr<BackgroundComputerUseDrivers> m_backgroundComputerUse;
};

}  // namespace qm
