#include "UI/Canvas/DrawingPaletteModel.h"

#include "Canvas/Store/AnnotationStroke.h"
#include "Canvas/Store/CanvasStore.h"
#include "UI/Canvas/CanvasDrawingPolicy.h"
#include "UI/Canvas/CanvasViewModel.h"

namespace qm {

DrawingPaletteModel::DrawingPaletteModel(QObject* parent) : QObject(parent) {}

CanvasViewModel* DrawingPaletteModel::canvas() const { return m_canvas.data(); }

void DrawingPaletteModel::setCanvas(CanvasViewModel* canvas) {
    if (m_canvas == canvas) return;
    if (CanvasStore* old = store()) disconnect(old, nullptr, this, nullptr);
    m_canvas = canvas;
    if (CanvasStore* canvasStore = store()) {
        connect(canvasStore, &CanvasStore::canvasToolChanged, this, &DrawingPaletteModel::toolIndexChanged);
        connect(canvasStore, &CanvasStore::canvasColorIndexChanged, this, &DrawingPaletteModel::colorIndexChanged);
    }
    Q_EMIT canvasChanged();
    Q_EMIT toolIndexChanged();
    Q_EMIT colorIndexChanged();
}

CanvasStore* DrawingPaletteModel::store() const { return m_canvas ? &m_canvas->store() : nullptr; }

QStringList DrawingPaletteModel::toolSymbols() const {
    QStringList symbols;
    for (const CanvasDrawingPolicy::ToolRow& row : CanvasDrawingPolicy::tools)
        symbols.append(QString::fromUtf8(row.symbol));
    return symbols;
}

QStringList DrawingPaletteModel::toolHelps() const {
    QStringList helps;
    for (const CanvasDrawingPolicy::ToolRow& row : CanvasDrawingPolicy::tools)
        helps.append(QString::fromUtf8(row.help));
    return helps;
}

int DrawingPaletteModel::toolIndex() const {
    const CanvasStore* canvasStore = store();
    if (!canvasStore) return 0;
    for (std::size_t row = 0; row < CanvasDrawingPolicy::tools.size(); ++row) {
        if (CanvasDrawingPolicy::tools[row].tool == canvasStore->canvasTool()) return int(row);
    }
    return 0;
}

QVariantList DrawingPaletteModel::swatchColors() const {
    QVariantList colours;
    for (const QColor& colour : AnnotationStroke::palette) colours.append(colour);
    return colours;
}

int DrawingPaletteModel::colorIndex() const {
    const CanvasStore* canvasStore = store();
    return canvasStore ? canvasStore->canvasColorIndex() : 0;
}

void DrawingPaletteModel::chooseTool(int row) {
    CanvasStore* canvasStore = store();
    if (!canvasStore || row < 0 || row >= int(CanvasDrawingPolicy::tools.size())) return;
    canvasStore->setCanvasTool(CanvasDrawingPolicy::tools[std::size_t(row)].tool);
    canvasStore->setPendingTextPosition(std::nullopt);
}

void DrawingPaletteModel::chooseColor(int index) {
    if (CanvasStore* canvasStore = store()) canvasStore->setCanvasColorIndex(index);
}

void DrawingPaletteModel::undo() {
    if (CanvasStore* canvasStore = store()) canvasStore->undoCanvasStroke();
}

void DrawingPaletteModel::clearAll() {
    if (CanvasStore* canvasStore = store()) canvasStore->clearCanvasDrawings();
}

}  // namespace qm
