#include "Platform/DesktopError.h"

namespace qm {

QString describe(DesktopError error) {
    switch (error) {
    case DesktopError::noDisplay: return QStringLiteral("No display is available to read or control.");
    case DesktopError::waylandSession:
        return QStringLiteral(
            "On Wayland the desktop lets no application move or raise other applications' windows or send them keys "
            "and clicks: Quillmere acts there only through each control's own accessibility action, and needs an X11 "
            "session for the rest.");
    case DesktopError::notSupported: return QStringLiteral("This desktop does not support that action.");
    case DesktopError::notTrusted: return QStringLiteral("The accessibility bus is not available.");
    case DesktopError::noSuchApplication: return QStringLiteral("That application is not available.");
    case DesktopError::noSuchWindow: return QStringLiteral("That window is no longer open.");
    case DesktopError::noSuchElement: return QStringLiteral("That control is no longer on screen.");
    case DesktopError::elementRefused: return QStringLiteral("The control did not accept that action.");
    case DesktopError::invalidArgument:
        return QStringLiteral("The request was refused because an argument looked like an option.");
    case DesktopError::launchFailed: return QStringLiteral("The application could not be started.");
    case DesktopError::imageFailed: return QStringLiteral("The image could not be encoded or decoded.");
    case DesktopError::imageTooLarge: return QStringLiteral("The image has too many pixels to be opened.");
    case DesktopError::readFailed: return QStringLiteral("The desktop's application details could not be read.");
    case DesktopError::noReply: return QStringLiteral("The application did not answer in time.");
    case DesktopError::awaitingUser:
        return QStringLiteral("The desktop is asking the user in its own dialog whether Quillmere may do that.");
    }
    return QStringLiteral("The desktop could not do that.");
}

}  // namespace qm
