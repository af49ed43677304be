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

void CanvasStore::undoCanvasStroke() {
    if (m_canvasStrokes.isEmpty()) return;
    m_canvasStrokes.removeLast();
    Q_EMIT canvasStrokesChanged();
    persist();
}

void CanvasStore::clearCanvasDrawings() {
    if (!m_canvasStrokes.isEmpty()) {
        m_canvasStrokes.clear();
        Q_EMIT canvasStrokesChanged();
    }
    setPendingTextPosition(std::nullopt);
    persist();
}

void CanvasStore::setCanvasColorIndex(int index) {
    if (index != AnnotationStroke::paletteIndex(index) || index == m_canvasColorIndex) return;
    m_canvasColorIndex = index;
    Q_EMIT canvasColorIndexChanged();
}

}  // namespace qm
