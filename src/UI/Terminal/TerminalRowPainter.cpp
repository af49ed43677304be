#include "UI/Terminal/TerminalRowPainter.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

#include "UI/Terminal/TerminalPalette.h"

namespace qm {
namespace {

constexpr QRgb kTerminalSelectionBackground = 0xFF264F78;
constexpr quint32 kTerminalNoGlyph = 0xFFFFFFFFu;

// One run of glyphs that share a font and a colour.
struct TerminalGlyphBatch {
    int variant = -1;
    QRgb color = 0;
    QList<quint32> glyphs;
    QList<QPointF> positions;
};

}  // namespace

TerminalRowPainter::TerminalRowPainter(const QFont& font) : m_font(font) {
    for (int variant = 0; variant < 4; ++variant) {
        QFont styled = font;
        styled.setBold(variant == bold || variant == boldItalic);
        styled.setItalic(variant == italic || variant == boldItalic);
        m_fonts[std::size_t(variant)] = styled;
        m_rawFonts[std::size_t(variant)] = QRawFont::fromFont(styled);
    }
    const QFontMetricsF metrics(font);
    // Whole pixels per cell: backgrounds of neighbouring cells then meet without seams.
    m_metrics.cellWidth = std::max(1.0, std::round(metrics.horizontalAdvance(QLatin1Char('M'))));
    m_metrics.cellHeight = std::max(1.0, std::ceil(metrics.height()));
    m_metrics.ascent = std::round(metrics.ascent());
    m_metrics.lineWidth = std::max(1.0, std::round(metrics.lineWidth()));
    m_metrics.underlineOffset =
        std::min(m_metrics.cellHeight - m_metrics.lineWidth, m_metrics.ascent + std::max(1.0, metrics.underlinePos()));
    m_metrics.strikeOffset = std::round(m_metrics.ascent - metrics.strikeOutPos());
}

QImage TerminalRowPainter::paint(const VtLine& line, int columns, const TerminalRowDecoration& decoration,
                                 double devicePixelRatio) const {
    const double cellWidth = m_metrics.cellWidth;
    const double cellHeight = m_metrics.cellHeight;
    QImage image(
        QSize(int(std::ceil(columns * cellWidth * devicePixelRatio)), int(std::ceil(cellHeight * devicePixelRatio))),
        QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);

    VtDefaultColors defaults = decoration.defaults;
    if (decoration.reverseVideo) std::swap(defaults.foreground, defaults.background);
    const QRgb defaultBackground = 0xFF000000u | defaults.background;
    image.fill(QColor::fromRgb(defaultBackground));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);

    struct CellColors {
        QRgb foreground;
        QRgb background;
    };
    const auto colorsOf = [&](const VtCell& cell, int column) {
        QRgb foreground = TerminalPalette::resolve(cell.foreground(), true, defaults);
        QRgb background = TerminalPalette::resolve(cell.background(), false, defaults);
        if (cell.isInverse()) std::swap(foreground, background);
        if (cell.isDim()) foreground = TerminalPalette::dimmed(foreground, background);
        if (column >= decoration.selectionFrom && column < decoration.selectionTo) {
            background = kTerminalSelectionBackground;
        }
        if (column == decoration.cursorColumn && decoration.cursorFilled) std::swap(foreground, background);
        return CellColors{foreground, background};
    };

    // Backgrounds first, in runs of one colour.
    for (int column = 0; column < columns;) {
        const QRgb background = colorsOf(line.cellAt(column), column).background;
        int end = column + 1;
        while (end < columns && colorsOf(line.cellAt(end), end).background == background) ++end;
        if (background != defaultBackground) {
            painter.fillRect(QRectF(column * cellWidth, 0, (end - column) * cellWidth, cellHeight),
                             QColor::fromRgb(background));
        }
        column = end;
    }

    TerminalGlyphBatch batch;
    const auto flush = [&] {
        if (batch.glyphs.isEmpty()) return;
        QGlyphRun run;
        run.setRawFont(m_rawFonts[std::size_t(batch.variant)]);
        run.setGlyphIndexes(batch.glyphs);
        run.setPositions(batch.positions);
        painter.setPen(QColor::fromRgb(batch.color));
        painter.drawGlyphRun(QPointF(0, 0), run);
        batch.glyphs.clear();
        batch.positions.clear();
    };

    for (int column = 0; column < columns; ++column) {
        const VtCell cell = line.cellAt(column);
        if (cell.isWideTrailer()) continue;
        const CellColors colors = colorsOf(cell, column);
        const double x = column * cellWidth;
        const int width = cell.isWide() ? 2 : 1;
        const int variant = (cell.isBold() ? 1 : 0) | (cell.isItalic() ? 2 : 0);
        const bool visible = !cell.has(VtAttribute::invisible);
        if (visible && !cell.isEmpty() && cell.codePoint() != U' ') {
            quint32 glyph = kTerminalNoGlyph;
            if (!cell.isCluster()) glyph = glyphFor(variant, cell.codePoint());
            if (glyph != kTerminalNoGlyph) {
                if (batch.variant != variant || batch.color != colors.foreground) {
                    flush();
                    batch.variant = variant;
                    batch.color = colors.foreground;
                }
                batch.glyphs.append(glyph);
                batch.positions.append(QPointF(x, m_metrics.ascent));
            } else {
                // A character the terminal font lacks: Qt's fallback fonts draw it.
                flush();
                painter.setFont(m_fonts[std::size_t(variant)]);
                painter.setPen(QColor::fromRgb(colors.foreground));
                painter.drawText(QRectF(x, 0, width * cellWidth, cellHeight),
                                 Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextDontClip, line.cellText(column));
            }
        }
        if (visible && (cell.isUnderline() || cell.isStrikethrough())) {
            const QColor color = QColor::fromRgb(colors.foreground);
            if (cell.isUnderline()) {
                painter.fillRect(QRectF(x, m_metrics.underlineOffset, width * cellWidth, m_metrics.lineWidth), color);
            }
            if (cell.isStrikethrough()) {
                painter.fillRect(QRectF(x, m_metrics.strikeOffset, width * cellWidth, m_metrics.lineWidth), color);
            }
        }
    }
    flush();

    if (decoration.cursorColumn >= 0 && decoration.cursorColumn < columns && !decoration.cursorFilled) {
        const VtCell cell = line.cellAt(decoration.cursorColumn);
        const QRgb color = TerminalPalette::resolve(cell.foreground(), true, defaults);
        const int width = cell.isWide() ? 2 : 1;
        painter.setPen(QPen(QColor::fromRgb(color), m_metrics.lineWidth));
        painter.setBrush(Qt::NoBrush);
        const double half = m_metrics.lineWidth / 2;
        painter.drawRect(QRectF(decoration.cursorColumn * cellWidth + half, half,
                                width * cellWidth - m_metrics.lineWidth, cellHeight - m_metrics.lineWidth));
    }
    return image;
}

quint32 TerminalRowPainter::glyphFor(int variant, char32_t codePoint) const {
    const quint64 key = (quint64(variant) << 32) | codePoint;
    const auto found = m_glyphs.constFind(key);
    if (found != m_glyphs.constEnd()) return *found;
    const QRawFont& font = m_rawFonts[std::size_t(variant)];
    quint32 glyph = kTerminalNoGlyph;
    if (font.isValid() && font.supportsCharacter(uint(codePoint))) {
        const QList<quint32> indexes = font.glyphIndexesForString(QString::fromUcs4(&codePoint, 1));
        if (indexes.size() == 1 && indexes.front() != 0) glyph = indexes.front();
    }
    m_glyphs.insert(key, glyph);
    return glyph;
}

}  // namespace qm
