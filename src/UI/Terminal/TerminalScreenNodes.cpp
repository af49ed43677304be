#include "UI/Terminal/TerminalScreenNodes.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGRectangleNode>
#include <QSGTexture>

#include "Terminal/Sessions/TranscriptTerminalView.h"
#include "UI/Terminal/TerminalGridPolicy.h"
#include "UI/Terminal/TerminalRowPainterPool.h"

namespace qm {
namespace {

// The item's scene graph: a backdrop and one textured node per visible row, each
// remembering what it was drawn from so an unchanged row is left alone. A row whose
// picture is clear is placed with no area, so that a frame draws only the rows that show;
// it stays in the tree, where the software renderer tracks what each node covered.
// The root is a transform node, left at identity, as the software renderer keeps the
// place and clip of no plain node: a row attached under a plain root after its first
// frame would be drawn at the window's corner, unscaled and unclipped.
class TerminalItemRootNode : public QSGTransformNode {
public:
    struct Row {
        QSGImageNode* node = nullptr;
        QSGTexture* texture = nullptr;
        std::size_t key = 0;
        bool clear = false;

        void place(const QRectF& rect) {
            const QRectF shown = clear ? QRectF(rect.topLeft(), QSizeF(0, 0)) : rect;
            if (node->rect() != shown) node->setRect(shown);
        }
    };

    ~TerminalItemRootNode() override {
        for (Row& row : rows) {
            if (row.node->parent() == nullptr) delete row.node;
            delete row.texture;
        }
    }

    QSGRectangleNode* backdrop = nullptr;
    std::vector<Row> rows;
};

// The selected columns [from, to) of one buffer row.
std::pair<int, int> selectedColumns(const TerminalFrame& frame, int bufferRow, int columns) {
    if (!frame.selection) return {0, 0};
    const auto& [from, to] = *frame.selection;
    if (bufferRow < from.row || bufferRow > to.row) return {0, 0};
    const int start = bufferRow == from.row ? from.column : 0;
    const int end = bufferRow == to.row ? to.column + 1 : columns;
    return {std::clamp(start, 0, columns), std::clamp(end, 0, columns)};
}

}  // namespace

TerminalScreenNodes::TerminalScreenNodes() : m_pool(TerminalRowPainterPool::shared()) {}

TerminalScreenNodes::~TerminalScreenNodes() = default;

void TerminalScreenNodes::setFont(const QFont& font) {
    m_painter = std::make_unique<TerminalRowPainter>(font);
    ++m_generation;
    m_metrics = m_painter->metrics();
}

bool TerminalScreenNodes::paintedForOtherLook(double sceneScale, double devicePixelRatio) const {
    const TerminalRowLook look = TerminalRowPainter::look(sceneScale, devicePixelRatio);
    return look.devicePixelRatio != m_paintedRatio || look.filtered != m_paintedFiltered;
}

QSGNode* TerminalScreenNodes::discard(QSGNode* oldNode) {
    delete static_cast<TerminalItemRootNode*>(oldNode);
    return nullptr;
}

QSGNode* TerminalScreenNodes::update(QSGNode* oldNode, QQuickWindow& window, bool visible, const TerminalFrame& frame) {
    auto* root = static_cast<TerminalItemRootNode*>(oldNode);
    if (!root) {
        root = new TerminalItemRootNode;
        // Vertex colours as the window's other rectangles: a flat colour took its own pipeline.
        root->backdrop = window.createRectangleNode();
        root->appendChildNode(root->backdrop);
    }
    // Out of sight (a card off screen) no row is painted: the rows are painted once it
    // shows again, so a burst of cards holds pictures only for those in sight.
    if (!visible || !m_painter) return root;
    const TranscriptTerminalView& terminal = frame.terminal;
    const VtScreen& screen = terminal.screen();
    const VtModes& modes = screen.modes();
    VtDefaultColors defaults = terminal.emulator().defaultColors();
    if (modes.reverseVideo) std::swap(defaults.foreground, defaults.background);

    // The canvas shows through a ghost backdrop and the clear default cells over it; a
    // screen in reverse video keeps its bright background opaque.
    const bool ghost = frame.ghostBackground.isValid() && !modes.reverseVideo;
    root->backdrop->setRect(frame.bounds);
    root->backdrop->setColor(ghost ? frame.ghostBackground : QColor::fromRgb(0xFF000000u | defaults.background));

    const int rows = screen.rows();
    const int columns = screen.columns();
    while (int(root->rows.size()) > rows) {
        TerminalItemRootNode::Row& row = root->rows.back();
        if (row.node->parent() != nullptr) root->removeChildNode(row.node);
        delete row.node;
        delete row.texture;
        root->rows.pop_back();
    }
    while (int(root->rows.size()) < rows) {
        TerminalItemRootNode::Row row;
        row.node = window.createImageNode();
        // Attached below, once it has a texture: the software renderer reads a node's
        // texture as soon as the node is in the tree.
        root->rows.push_back(row);
    }

    // Zoomed out, rows are painted at about the size they show at, so that no glyph
    // loses rows of pixels to a texture scaled down; what remains of the scale is
    // filtered smoothly.
    const TerminalRowLook look = TerminalRowPainter::look(frame.sceneScale, frame.devicePixelRatio);
    m_paintedRatio = look.devicePixelRatio;
    m_paintedFiltered = look.filtered;
    const double devicePixelRatio = look.devicePixelRatio;
    const auto filtering = look.filtered ? QSGTexture::Linear : QSGTexture::Nearest;
    const QPointF origin = TerminalGridPolicy::origin();
    const int top = screen.topVisibleRow() - frame.scrollOffset;
    const int cursorBufferRow = screen.topVisibleRow() + screen.cursorRow();
    const bool showCursor = modes.cursorVisible;
    // Rows scrolled back are decoded for this frame; kept here while they are painted.
    std::vector<VtLine> scrolledLines;
    scrolledLines.reserve(std::size_t(std::max(0, std::min(rows, screen.topVisibleRow() - top))));
    std::vector<TerminalRowPainterPool::Job> jobs;
    std::vector<std::tuple<int, std::size_t, QRectF>> repainted;  // row, key, place
    for (int r = 0; r < rows; ++r) {
        const int bufferRow = top + r;
        const bool live = bufferRow >= screen.topVisibleRow();
        if (!live) scrolledLines.push_back(screen.bufferLine(bufferRow));
        const VtLine& line = live ? screen.line(bufferRow - screen.topVisibleRow()) : scrolledLines.back();

        TerminalRowDecoration decoration;
        decoration.defaults = terminal.emulator().defaultColors();
        decoration.reverseVideo = modes.reverseVideo;
        decoration.cursorColumn = showCursor && bufferRow == cursorBufferRow ? screen.cursorColumn() : -1;
        decoration.cursorFilled = frame.focused;
        decoration.clearDefaultBackground = ghost;
        std::tie(decoration.selectionFrom, decoration.selectionTo) = selectedColumns(frame, bufferRow, columns);

        TerminalItemRootNode::Row& row = root->rows[std::size_t(r)];
        const std::size_t key = TerminalRowPainter::rowKey(line, columns, decoration, devicePixelRatio, m_generation);
        const QRectF rect(origin.x(), origin.y() + r * m_metrics.cellHeight, columns * m_metrics.cellWidth,
                          m_metrics.cellHeight);
        if (row.node->filtering() != filtering) row.node->setFiltering(filtering);
        if (row.texture && row.key == key) {
            row.place(rect);
            continue;
        }
        jobs.push_back({&line, decoration, {}});
        repainted.emplace_back(r, key, rect);
    }
    // A flood changes every row in each frame: they paint side by side.
    m_pool->paint(jobs, *m_painter, columns, devicePixelRatio);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto [r, key, rect] = repainted[i];
        TerminalItemRootNode::Row& row = root->rows[std::size_t(r)];
        // Rows go into the scene's shared atlas, so that a terminal's rows draw in one
        // batch and a changed row uploads only its own rectangle.
        QQuickWindow::CreateTextureOptions options = QQuickWindow::TextureCanUseAtlas;
        if (!ghost) options |= QQuickWindow::TextureIsOpaque;
        row.clear = ghost && TerminalRowPainter::isClear(jobs[i].image);
        // A clear row, placed with no area, holds one pixel of the atlas rather than a row.
        const QImage& image = row.clear ? TerminalRowPainter::clearPixel() : jobs[i].image;
        QSGTexture* texture = window.createTextureFromImage(image, options);
        row.node->setTexture(texture);
        row.place(rect);
        if (row.node->parent() == nullptr) root->appendChildNode(row.node);
        delete row.texture;
        row.texture = texture;
        row.key = key;
        ++m_rowsRebuilt;
    }
    m_rowsDrawn = int(std::ranges::count_if(
        root->rows, [](const TerminalItemRootNode::Row& row) { return row.texture && !row.clear; }));
    return root;
}

}  // namespace qm
