// Temporary bodies for the tiling, camera and focus operations the card and saving
// code calls; the layout engine replaces this file.
#include "Canvas/Store/CanvasStore.h"

namespace qm {

void CanvasStore::setLayoutMode(CanvasLayoutMode mode) {
    if (m_layoutMode == mode) return;
    m_layoutMode = mode;
    Q_EMIT layoutModeChanged();
}

void CanvasStore::setLayoutDensity(CanvasLayoutDensity density) {
    if (m_layoutDensity == density) return;
    m_layoutDensity = density;
    Q_EMIT layoutDensityChanged();
}

void CanvasStore::setLayoutGap(double gap) {
    if (m_layoutGap == gap) return;
    m_layoutGap = gap;
    Q_EMIT layoutGapChanged();
}

void CanvasStore::autoArrangeAfterAdd() {}

void CanvasStore::tileNodes(bool animated, bool shouldPersist) {
    (void)animated;
    if (shouldPersist) persist();
}

void CanvasStore::restoreFocusPresentation(bool animated) { (void)animated; }

void CanvasStore::zoomToFit() {}

}  // namespace qm
