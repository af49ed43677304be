#include "Orchestrator/Toolkit/TimerTool.h"

#include "Orchestrator/Toolkit/MacToolkit.h"

namespace qm {

TimerTool::TimerTool(MacToolkit& toolkit) : m_toolkit(toolkit) {}

void TimerTool::install(ToolRouter&) {}

}  // namespace qm
