#include "UI/Common/PaintedSymbol.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include <QHash>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRenderNode>
#include <QSGRendererInterface>

namespace qm {

namespace {

// The symbols' grid.
constexpr qreal kGrid = 16;

class SymbolPathReader {
public:
    explicit SymbolPathReader(QStringView text) : m_text(text.toLatin1().toStdString()) {}

    QPainterPath read() {
        QPainterPath path;
        char command = 0;
        while (skipSeparators()) {
            if (std::isalpha(static_cast<unsigned char>(m_text[m_at]))) command = m_text[m_at++];
            // A command's numbers given again repeat it; after a move, as lines.
            else if (command == 'M')
                command = 'L';
            if (!step(path, command)) break;
        }
        return path;
    }

private:
    bool step(QPainterPath& path, char command) {
        switch (command) {
        case 'M': {
            const auto to = point();
            if (to) path.moveTo(*to);
            return to.has_value();
        }
        case 'L': {
            const auto to = point();
            if (to) path.lineTo(*to);
            return to.has_value();
        }
        case 'H': {
            const auto x = number();
            if (x) path.lineTo(*x, path.currentPosition().y());
            return x.has_value();
        }
        case 'V': {
            const auto y = number();
            if (y) path.lineTo(path.currentPosition().x(), *y);
            return y.has_value();
        }
        case 'C': {
            const auto first = point();
            const auto second = first ? point() : std::nullopt;
            const auto to = second ? point() : std::nullopt;
            if (to) path.cubicTo(*first, *second, *to);
            return to.has_value();
        }
        case 'Q': {
            const auto control = point();
            const auto to = control ? point() : std::nullopt;
            if (to) path.quadTo(*control, *to);
            return to.has_value();
        }
        case 'A': return arc(path);
        case 'Z':
        case 'z': path.closeSubpath(); return true;
        default: return false;
        }
    }

    // An elliptical arc without rotation, from its end points to its centre.
    bool arc(QPainterPath& path) {
        const auto rx = number();
        const auto ry = rx ? number() : std::nullopt;
        const auto rotation = ry ? number() : std::nullopt;
        const auto large = rotation ? number() : std::nullopt;
        const auto sweep = large ? number() : std::nullopt;
        const auto to = sweep ? point() : std::nullopt;
        if (!to || *rotation != 0) return false;
        const QPointF from = path.currentPosition();
        qreal a = std::abs(*rx);
        qreal b = std::abs(*ry);
        if (a == 0 || b == 0) {
            path.lineTo(*to);
            return true;
        }
        const qreal x = (from.x() - to->x()) / 2;
        const qreal y = (from.y() - to->y()) / 2;
        // Radii too small to reach the end grow until they just do.
        if (const qreal reach = x * x / (a * a) + y * y / (b * b); reach > 1) {
            a *= std::sqrt(reach);
            b *= std::sqrt(reach);
        }
        const qreal spread = a * a * y * y + b * b * x * x;
        const qreal room = std::max<qreal>(0, (a * a * b * b - spread) / spread);
        const qreal sign = (*large != 0) == (*sweep != 0) ? -1 : 1;
        const qreal cx = sign * std::sqrt(room) * a * y / b;
        const qreal cy = sign * std::sqrt(room) * -b * x / a;
        const QPointF centre(cx + (from.x() + to->x()) / 2, cy + (from.y() + to->y()) / 2);
        const qreal start = std::atan2((y - cy) / b, (x - cx) / a);
        qreal turn = std::atan2((-y - cy) / b, (-x - cx) / a) - start;
        if (*sweep != 0 && turn < 0) turn += 2 * std::numbers::pi;
        if (*sweep == 0 && turn > 0) turn -= 2 * std::numbers::pi;
        // Qt counts degrees counter-clockwise on the screen, SVG radians clockwise.
        constexpr qreal kDegrees = 180 / std::numbers::pi;
        path.arcTo(QRectF(centre.x() - a, centre.y() - b, 2 * a, 2 * b), -start * kDegrees, -turn * kDegrees);
        return true;
    }

    // Past spaces and commas; false at the end.
    bool skipSeparators() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == ',' || m_text[m_at] == '\n')) ++m_at;
        return m_at < m_text.size();
    }

    std::optional<qreal> number() {
        if (!skipSeparators()) return std::nullopt;
        double value = 0;
        const char* start = m_text.data() + m_at;
        const auto [end, error] = std::from_chars(start, m_text.data() + m_text.size(), value);
        if (error != std::errc()) return std::nullopt;
        m_at += std::size_t(end - start);
        return value;
    }

    std::optional<QPointF> point() {
        const auto x = number();
        const auto y = x ? number() : std::nullopt;
        if (!y) return std::nullopt;
        return QPointF(*x, *y);
    }

    std::string m_text;
    std::size_t m_at = 0;
};

// The few paths of the symbols, read once each.
QPainterPath symbolPath(const QString& text) {
    static QHash<QString, QPainterPath> read;
    if (text.isEmpty()) return {};
    auto found = read.constFind(text);
    if (found == read.cend()) found = read.insert(text, PaintedSymbol::parsedPath(text));
    return *found;
}

class PaintedSymbolNode final : public QSGRenderNode {
public:
    explicit PaintedSymbolNode(QQuickWindow* window) : m_window(window) {}

    void show(const QPainterPath& fill, const QPainterPath& stroke, const QColor& color, qreal lineWidth,
              const QSizeF& size) {
        m_fill = fill;
        m_stroke = stroke;
        m_color = color;
        m_lineWidth = lineWidth;
        m_scale = QSizeF(size.width() / kGrid, size.height() / kGrid);
        const qreal margin = lineWidth;
        const QRectF grid =
            (m_fill.boundingRect() | m_stroke.boundingRect()).adjusted(-margin, -margin, margin, margin);
        m_bounds = QRectF(grid.x() * m_scale.width(), grid.y() * m_scale.height(), grid.width() * m_scale.width(),
                          grid.height() * m_scale.height());
    }

    void render(const RenderState* state) override {
        // Where the renderer draws again: an empty region is none of the symbol, not all.
        const QRegion* area = state->clipRegion();
        if (!area || area->isEmpty()) return;
        QSGRendererInterface* renderer = m_window->rendererInterface();
        auto* painter = static_cast<QPainter*>(renderer->getResource(m_window, QSGRendererInterface::PainterResource));
        if (!painter) return;
        painter->setClipRegion(*area, Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        painter->scale(m_scale.width(), m_scale.height());
        painter->setOpacity(inheritedOpacity());
        painter->setRenderHint(QPainter::Antialiasing);
        if (!m_fill.isEmpty()) painter->fillPath(m_fill, m_color);
        if (!m_stroke.isEmpty())
            painter->strokePath(m_stroke, QPen(m_color, m_lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }

    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return m_bounds; }

private:
    QQuickWindow* m_window;
    QPainterPath m_fill;
    QPainterPath m_stroke;
    QColor m_color;
    qreal m_lineWidth = 1;
    QSizeF m_scale;
    QRectF m_bounds;
};

}  // namespace

PaintedSymbol::PaintedSymbol(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

QPainterPath PaintedSymbol::parsedPath(QStringView text) { return SymbolPathReader(text).read(); }

void PaintedSymbol::rebuildFill() {
    m_fill = symbolPath(m_fillText + u' ' + m_cutText);
    m_fill.setFillRule(m_cutText.isEmpty() ? Qt::WindingFill : Qt::OddEvenFill);
    update();
}

void PaintedSymbol::setFillPath(const QString& path) {
    if (path == m_fillText) return;
    m_fillText = path;
    rebuildFill();
    Q_EMIT fillPathChanged();
}

void PaintedSymbol::setCutPath(const QString& path) {
    if (path == m_cutText) return;
    m_cutText = path;
    rebuildFill();
    Q_EMIT cutPathChanged();
}

void PaintedSymbol::setStrokePath(const QString& path) {
    if (path == m_strokeText) return;
    m_strokeText = path;
    m_stroke = symbolPath(m_strokeText);
    update();
    Q_EMIT strokePathChanged();
}

void PaintedSymbol::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void PaintedSymbol::setLineWidth(qreal width) {
    if (width == m_lineWidth) return;
    m_lineWidth = width;
    update();
    Q_EMIT lineWidthChanged();
}

void PaintedSymbol::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

QSGNode* PaintedSymbol::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    const bool software = window() && window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    if (!software || width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    auto* node = static_cast<PaintedSymbolNode*>(old);
    if (!node) node = new PaintedSymbolNode(window());
    node->show(m_fill, m_stroke, m_color, m_lineWidth, size());
    node->markDirty(QSGNode::DirtyMaterial);
    return node;
}

}  // namespace qm
