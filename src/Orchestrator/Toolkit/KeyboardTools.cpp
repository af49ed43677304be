#include "Orchestrator/Toolkit/KeyboardTools.h"

#include "Orchestrator/Toolkit/MacToolkit.h"

namespace qm {

KeyboardTools::KeyboardTools(MacToolkit& toolkit) : m_toolkit(toolkit) {}

void KeyboardTools::install(ToolRouter&) {}

}  // namespace qm
