#include "Orchestrator/Toolkit/SystemTools.h"

#include "Orchestrator/Toolkit/MacToolkit.h"

namespace qm {

SystemTools::SystemTools(MacToolkit& toolkit) : m_toolkit(toolkit) {}

void SystemTools::install(ToolRouter&) {}

}  // namespace qm
