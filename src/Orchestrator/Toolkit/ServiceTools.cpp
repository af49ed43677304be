#include "Orchestrator/Toolkit/ServiceTools.h"

#include "Orchestrator/Toolkit/MacToolkit.h"

namespace qm {

ServiceTools::ServiceTools(MacToolkit& toolkit) : m_toolkit(toolkit) {}

void ServiceTools::install(ToolRouter&) {}

}  // namespace qm
