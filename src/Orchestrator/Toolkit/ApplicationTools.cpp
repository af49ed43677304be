#include "Orchestrator/Toolkit/ApplicationTools.h"

#include "Orchestrator/Toolkit/MacToolkit.h"

namespace qm {

ApplicationTools::ApplicationTools(MacToolkit& toolkit) : m_toolkit(toolkit) {}

void ApplicationTools::install(ToolRouter&) {}

}  // namespace qm
