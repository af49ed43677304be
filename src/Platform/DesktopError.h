#pragma once

#include <QString>

namespace qm {

// Why a call into the desktop (windows, applications, Accessibility, input,
// capture) did not do what was asked.
enum class DesktopError {
    noDisplay,          // no X display to talk to (headless)
    waylandSession,     // a Wayland session gives no window list or synthetic input to clients
    notSupported,       // this desktop layer cannot do it here
    notTrusted,         // the Accessibility bus is not answering
    noSuchApplication,  // unknown application id or process
    noSuchWindow,
    noSuchElement,    // the element is gone or was never listed
    elementRefused,   // the element does not take that action or value
    invalidArgument,  // an argument would have been read as an option
    launchFailed,
    readFailed,     // a desktop file could not be read safely
    imageFailed,    // an image could not be encoded or decoded
    imageTooLarge,  // an image has more pixels than may be decoded: refused before decoding
    noReply,        // the application did not answer in time: an action may or may not have happened
    awaitingUser,   // the desktop is asking the user whether it may be done; nothing was done
};

QString describe(DesktopError error);

}  // namespace qm
