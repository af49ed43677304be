#include "Orchestrator/Toolkit/FileTools.h"

#include "Orchestrator/Toolkit/MacToolkit.h"

namespace qm {

FileTools::FileTools(MacToolkit& toolkit) : m_toolkit(toolkit) {}

void FileTools::install(ToolRouter&) {}

}  // namespace qm
