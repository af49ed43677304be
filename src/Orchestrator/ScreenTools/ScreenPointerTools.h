#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Tools/ToolName.h"

namespace qm {

class ToolRouter;

// The computer-control tools that act at a place in a window rather than on a numbered
// control: a scroll of the bound window (or of a named application's, when the gate found
// no window of its own) and a pointer action at a point of the window's screenshot. Main
// thread.
namespace ScreenPointerTools {

// Installs click_screen_point and scroll_screen_elements over the driver.
void install(ToolRouter& router, ComputerUseDriver* driver);
// One call of those tools; another tool, or no driver, is not available.
QCoro::Task<QJsonObject> run(ToolName name, QJsonObject args, QPointer<ComputerUseDriver> driver,
                             EffectCancellationTokenPtr token);

}  // namespace ScreenPointerTools
}  // namespace qm
