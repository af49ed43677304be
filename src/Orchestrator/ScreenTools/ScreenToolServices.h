#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"

class QWindow;

namespace qm {

class AppState;
class BackgroundComputerUseDrivers;
class ScreenCapture;

// What the screen tools reach besides the router's services; the container fills it.
// A member left empty makes the tools that need it answer that they cannot act here.
struct ScreenToolServices {
    std::shared_ptr<ScreenCapture> capture;
    // Refreshes the permission statuses and says whether the screen may be captured:
    // on Linux, whether an X11 display accepts this application, or in a Wayland session whether the compositor does
    // (the desktop portal asks the rest).
    std::function<bool()> screenRecordingGranted;
    // The activity hint the voice pill shows.
    AppState* state = nullptr;
    // Queues one JPEG frame on the live voice connection of the call; false when it was
    // not queued. Makes the voice session on first use.
    std::function<bool(QByteArray jpeg, EffectCancellationTokenPtr token)> sendVisionFrame;
    // This application's main window, else its key window, else its first visible
    // titled window; none without one.
    std::function<QWindow*()> ownWindow;
    // The private daemons lent to background computer-use agents; none leaves
    // delegate_computer_use unavailable.
    BackgroundComputerUseDrivers* backgroundComputerUse = nullptr;
    // This application's own identity, never lent to a background agent.
    QString hostAppId;
};

}  // namespace qm
