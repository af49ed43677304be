#include "UI/Terminal/TerminalRowPainter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

#include "UI/Terminal/TerminalPalette.h"

namespace qm {
namespace {

constexpr QRgb kTerminalSelectionBackground = 0xFF264F78;
constexpr quint32 kTerminalNoGlyph = 0xFFFFFFFFu;
constexpr quint32 kTerminalUnknownGlyph = 0xFFFFFFFEu;

// One run of glyphs that share a font and a colour.
struct TerminalGlyphBatch {
    int variant = -1;
    QRgb color = 0;
    QList<quint32> glyphs;
    QList<QPointF> positions;
};

// The scale rows are painted at when the scene shows the item at `sceneScale`: at
// most 1, and the next step up on a ladder of quarter octaves, so that a zoom
// repaints rows only when it crosses a step and the texture never shrinks by more
// than a fifth on screen.
double terminalPaintScale(double sceneScale) {
    if (!(sceneScale > 0) || sceneScale >= 1) return 1;
    const double steps = std::ceil(std::log2(std::max(sceneScale, 1.0 / 64)) * 4);
    return std::exp2(steps / 4);
}

}  // namespace

QFont TerminalRowPainter::terminalFont(double pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setKerning(false);
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    return font;
}

std::size_t TerminalRowPainter::rowKey(const VtLine& line, int columns, const TerminalRowDecoration& decoration,
                                       double devicePixelRatio, std::uint64_t painterGeneration) {
    std::size_t seed = qHashMulti(0, columns, decoration.cursorColumn, decoration.cursorFilled,
                                  decoration.selectionFrom, decoration.selectionTo, decoration.reverseVideo,
                                  decoration.clearDefaultBackground, decoration.defaults.foreground,
                                  decoration.defaults.background, devicePixelRatio, painterGeneration, line.size());
    if (line.size() > 0) seed = qHashBits(&line[0], std::size_t(line.size()) * sizeof(VtCell), seed);
    for (int column = 0; column < line.size(); ++column) {
        if (line[column].isCluster()) seed = qHash(line.cellText(column), seed);
    }
    return seed;
}

bool TerminalRowPainter::isClear(const QImage& image) {
    if (!image.hasAlphaChannel()) return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (std::any_of(pixels, pixels + image.width(), [](QRgb pixel) { return pixel != 0; })) return false;
    }
    return true;
}

const QImage& TerminalRowPainter::clearPixel() {
    static const QImage pixel = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }();
    return pixel;
}

TerminalRowLook TerminalRowPainter::look(double sceneScale, double windowRatio) {
    const double paintScale = terminalPaintScale(sceneScale);
    return {windowRatio * paintScale, sceneScale < 1 && paintScale != sceneScale};
}

TerminalRowPainter::TerminalRowPainter(const QFont& font) : m_font(font) {
    for (auto& table : m_asciiGlyphs) table.fill(kTerminalUnknownGlyph);
    for (int variant = 0; variant < 4; ++variant) {
        QFont styled = font;
        styled.setBold(variant == bold || variant == boldItalic);
        styled.setItalic(variant == italic || variant == boldItalic);
        m_fonts[std::size_t(variant)] = styled;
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
        decoration.clearDefaultBackground ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // A ratio below 1 does not scale what a painter draws on the image: the painter
    // scales instead, or glyphs would be drawn whole-size and cut off by the image.
    image.setDevicePixelRatio(std::max(devicePixelRatio, 1.0));

    VtDefaultColors defaults = decoration.defaults;
    if (decoration.reverseVideo) std::swap(defaults.foreground, defaults.background);
    const QRgb defaultBackground = 0xFF000000u | defaults.background;
    if (decoration.clearDefaultBackground)
        image.fill(Qt::transparent);
    else
        image.fill(QColor::fromRgb(defaultBackground));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (devicePixelRatio < 1) painter.scale(devicePixelRatio, devicePixelRatio);

    const std::vector<CellColors> colors = columnColors(line, columns, decoration, defaults);
    paintBackgrounds(painter, colors, defaultBackground);

    TerminalGlyphBatch batch;
    const auto flush = [&] {
        if (batch.glyphs.isEmpty()) return;
        QGlyphRun run;
        run.setRawFont(rawFont(batch.variant));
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
        const CellColors& cellColors = colors[std::size_t(column)];
        const double x = column * cellWidth;
        const int width = cell.isWide() ? 2 : 1;
        const int variant = (cell.isBold() ? 1 : 0) | (cell.isItalic() ? 2 : 0);
        const bool visible = !cell.has(VtAttribute::invisible);
        if (visible && !cell.isEmpty() && cell.codePoint() != U' ') {
            quint32 glyph = kTerminalNoGlyph;
            if (!cell.isCluster()) glyph = glyphFor(variant, cell.codePoint());
            if (glyph != kTerminalNoGlyph) {
                if (batch.variant != variant || batch.color != cellColors.foreground) {
                    flush();
                    batch.variant = variant;
                    batch.color = cellColors.foreground;
                }
                batch.glyphs.append(glyph);
                batch.positions.append(QPointF(x, m_metrics.ascent));
            } else {
                // A character the terminal font lacks: Qt's fallback fonts draw it.
                flush();
                painter.setFont(m_fonts[std::size_t(variant)]);
                painter.setPen(QColor::fromRgb(cellColors.foreground));
                painter.drawText(QRectF(x, 0, width * cellWidth, cellHeight),
                                 Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextDontClip, line.cellText(column));
            }
        }
        if (visible && (cell.isUnderline() || cell.isStrikethrough())) {
            const QColor color = QColor::fromRgb(cellColors.foreground);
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
        const QRgb color = TerminalPalette::text(cell.foreground(), cell.background(), defaults);
        const int width = cell.isWide() ? 2 : 1;
        painter.setPen(QPen(QColor::fromRgb(color), m_metrics.lineWidth));
        painter.setBrush(Qt::NoBrush);
        const double half = m_metrics.lineWidth / 2;
        painter.drawRect(QRectF(decoration.cursorColumn * cellWidth + half, half,
                                width * cellWidth - m_metrics.lineWidth, cellHeight - m_metrics.lineWidth));
    }
    return image;
}

std::vector<TerminalRowPainter::CellColors> TerminalRowPainter::columnColors(const VtLine& line, int columns,
                                                                             const TerminalRowDecoration& decoration,
                                                                             const VtDefaultColors& defaults) const {
    const auto colorsOf = [&](const VtCell& cell, int column) {
        const VtColor::Kind kind = cell.foreground().kind();
        QRgb foreground =
            cell.background().isDefault() && (kind == VtColor::Kind::basic || kind == VtColor::Kind::indexed)
                ? paletteText(cell.foreground(), defaults)
                : TerminalPalette::text(cell.foreground(), cell.background(), defaults);
        QRgb background = TerminalPalette::resolve(cell.background(), false, defaults);
        if (cell.isInverse()) {
            foreground = background;
            background = TerminalPalette::resolve(cell.foreground(), true, defaults);
        }
        if (cell.isDim()) foreground = TerminalPalette::dimmed(foreground, background);
        if (column >= decoration.selectionFrom && column < decoration.selectionTo) {
            background = kTerminalSelectionBackground;
        }
        if (column == decoration.cursorColumn && decoration.cursorFilled) std::swap(foreground, background);
        return CellColors{foreground, background};
    };

    std::vector<CellColors> colors;
    colors.reserve(std::size_t(columns));
    for (int column = 0; column < columns; ++column) colors.push_back(colorsOf(line.cellAt(column), column));
    return colors;
}

void TerminalRowPainter::paintBackgrounds(QPainter& painter, const std::vector<CellColors>& colors,
                                          QRgb defaultBackground) const {
    const double cellWidth = m_metrics.cellWidth;
    const double cellHeight = m_metrics.cellHeight;
    const int columns = int(colors.size());
    for (int column = 0; column < columns;) {
        const QRgb background = colors[std::size_t(column)].background;
        int end = column + 1;
        while (end < columns && colors[std::size_t(end)].background == background) ++end;
        if (background != defaultBackground) {
            painter.fillRect(QRectF(column * cellWidth, 0, (end - column) * cellWidth, cellHeight),
                             QColor::fromRgb(background));
        }
        column = end;
    }
}

quint32 TerminalRowPainter::glyphFor(int variant, char32_t codePoint) const {
    if (codePoint < 128) {
        quint32& ascii = m_asciiGlyphs[std::size_t(variant)][codePoint];
        if (ascii == kTerminalUnknownGlyph) ascii = lookUpGlyph(variant, codePoint);
        return ascii;
    }
    const quint64 key = (quint64(variant) << 32) | codePoint;
    const auto found = m_glyphs.constFind(key);
    if (found != m_glyphs.constEnd()) return *found;
    const quint32 glyph = lookUpGlyph(variant, codePoint);
    m_glyphs.insert(key, glyph);
    return glyph;
}

QRgb TerminalRowPainter::paletteText(VtColor foreground, const VtDefaultColors& defaults) const {
    if (defaults.foreground != m_paletteTextDefaults.foreground ||
        defaults.background != m_paletteTextDefaults.background) {
        m_paletteText.fill(0);
        m_paletteTextDefaults = defaults;
    }
    QRgb& color = m_paletteText[foreground.index()];
    if (color == 0) color = TerminalPalette::text(foreground, VtColor(), defaults);
    return color;
}

const QRawFont& TerminalRowPainter::rawFont(int variant) const {
    // Made on first use: each opens its face in every thread that paints, and most
    // screens never show bold or italic text.
    auto& font = m_rawFonts[std::size_t(variant)];
    if (!font) font = QRawFont::fromFont(m_fonts[std::size_t(variant)]);
    return *font;
}

quint32 TerminalRowPainter::lookUpGlyph(int variant, char32_t codePoint) const {
    const QRawFont& font = rawFont(variant);
    if (!font.isValid() || !font.supportsCharacter(uint(codePoint))) return kTerminalNoGlyph;
    const QList<quint32> indexes = font.glyphIndexesForString(QString::fromUcs4(&codePoint, 1));
    return indexes.size() == 1 && indexes.front() != 0 ? indexes.front() : kTerminalNoGlyph;
}

}  // namespace qm
