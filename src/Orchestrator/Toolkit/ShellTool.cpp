#include "Orchestrator/Toolkit/ShellTool.h"

#include "Orchestrator/Toolkit/MacToolkit.h"

namespace qm {

ShellTool::ShellTool(MacToolkit& toolkit) : m_toolkit(toolkit) {}

void ShellTool::install(ToolRouter&) {}

}  // namespace qm
