#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <QColor>
#include <QRectF>

#include "UI/Terminal/TerminalRowPainter.h"
#include "Vt/VtScreen.h"

class QQuickWindow;
class QSGNode;

namespace qm {

class TerminalRowPainterPool;
class TranscriptTerminalView;

// What one frame of a terminal shows, as its item reads it on the GUI thread.
struct TerminalFrame {
    const TranscriptTerminalView& terminal;
    QRectF bounds;
    // Invalid: the default background paints opaque.
    QColor ghostBackground;
    // Lines scrolled back from the bottom.
    int scrollOffset = 0;
    // Scale of the item in the scene and the window's pixel ratio.
    double sceneScale = 1;
    double devicePixelRatio = 1;
    bool focused = false;
    // Buffer positions of the selection's first and last cell, in order.
    std::optional<std::pair<VtBufferPosition, VtBufferPosition>> selection;
};

// What a terminal draws: a backdrop and one textured node per visible row, each row
// painted into the scene's atlas only when what it shows changed (side by side on the
// shared painter threads), at the scale the scene shows it at. Owns the row painter, and
// with it the font's cell metrics. Render thread while the GUI thread waits; the counters
// are read from the GUI thread.
class TerminalScreenNodes {
public:
    TerminalScreenNodes();
    ~TerminalScreenNodes();
    TerminalScreenNodes(const TerminalScreenNodes&) = delete;
    TerminalScreenNodes& operator=(const TerminalScreenNodes&) = delete;

    // Rows are painted afresh with this font from the next frame on.
    void setFont(const QFont& font);
    const TerminalCellMetrics& metrics() const { return m_metrics; }
    // Whether rows on screen were painted for another zoom or pixel ratio than this one.
    bool paintedForOtherLook(double sceneScale, double devicePixelRatio) const;

    // The item's node for this frame. `visible` false paints no row: they are painted once
    // the item shows again.
    QSGNode* update(QSGNode* oldNode, QQuickWindow& window, bool visible, const TerminalFrame& frame);
    // Deletes a node `update` made, for an item with nothing to show; returns none.
    static QSGNode* discard(QSGNode* oldNode);

    std::uint64_t rowsRebuilt() const { return m_rowsRebuilt.load(); }
    int rowsDrawn() const { return m_rowsDrawn.load(); }

private:
    std::unique_ptr<TerminalRowPainter> m_painter;
    std::shared_ptr<TerminalRowPainterPool> m_pool;
    TerminalCellMetrics m_metrics;
    std::uint64_t m_generation = 0;
    // The pixel ratio the row textures on screen are painted at (0 before the first
    // frame) and whether the scene filters them.
    double m_paintedRatio = 0;
    bool m_paintedFiltered = false;
    std::atomic<std::uint64_t> m_rowsRebuilt = 0;
    std::atomic<int> m_rowsDrawn = 0;
};

}  // namespace qm
