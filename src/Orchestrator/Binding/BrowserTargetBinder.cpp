#include "Orchestrator/Binding/BrowserTargetBinder.h"

namespace qm {

BrowserTargetBinder::BrowserTargetBinder(CanvasStore* canvas) : m_canvas(canvas) {}

}  // namespace qm
