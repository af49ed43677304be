#pragma once

#include <QtGlobal>

namespace qm::FramePacing {

// Before the application object exists: a frame asked for is drawn 2 ms later instead of
// after Qt's default 5 ms, so a key's echo reaches the screen sooner while the turns of a
// terminal flood still share one frame (with no wait at all, a flood drew a frame per
// turn and slowed to a fifth). A value the user set is kept.
inline void drawRequestedFramesSooner() {
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "2");
}

}  // namespace qm::FramePacing
