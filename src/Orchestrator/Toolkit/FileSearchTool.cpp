#include "Orchestrator/Toolkit/FileSearchTool.h"

#include "Orchestrator/Toolkit/MacToolkit.h"

namespace qm {

FileSearchTool::FileSearchTool(MacToolkit& toolkit) : m_toolkit(toolkit) {}

void FileSearchTool::install(ToolRouter&) {}

}  // namespace qm
