#include "Orchestrator/Toolkit/WindowTools.h"

#include "Orchestrator/Toolkit/MacToolkit.h"

namespace qm {

WindowTools::WindowTools(MacToolkit& toolkit) : m_toolkit(toolkit) {}

void WindowTools::install(ToolRouter&) {}

}  // namespace qm
