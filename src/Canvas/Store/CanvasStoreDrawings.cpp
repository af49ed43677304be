#include "Canvas/Store/CanvasStore.h"

#include "Canvas/Store/CanvasBoundsPolicy.h"

namespace qm {

void CanvasStore::addCanvasStroke(AnnotationStroke stroke) {
    m_canvasStrokes.append(CanvasBoundsPolicy::stroke(std::move(stroke)));
    Q_EMIT canvasStrokesChanged();
    persist();
}

bool CanvasStore::clearCanvasStrokes() {
    if (m_canvasStrokes.isEmpty()) return false;
    m_canvasStrokes.clear();
    Q_EMIT canvasStrokesChanged();
    persist();
    return true;
}

}  // namespace qm
