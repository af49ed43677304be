#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QFont>
#include <QHash>
#include <QImage>
#include <QRawFont>

#include "Vt/VtEmulator.h"
#include "Vt/VtLine.h"

class QPainter;

namespace qm {

// The size of one cell and where a glyph sits in it, in device-independent pixels.
struct TerminalCellMetrics {
    double cellWidth = 8;
    double cellHeight = 16;
    double ascent = 12;
    double underlineOffset = 14;  // from the cell's top
    double strikeOffset = 9;
    double lineWidth = 1;
};

// What a row shows beyond its cells.
struct TerminalRowDecoration {
    VtDefaultColors defaults;
    bool reverseVideo = false;
    // The cursor's column on this row, or -1.
    int cursorColumn = -1;
    // A filled block while the terminal has focus, an outline otherwise.
    bool cursorFilled = true;
    // Selected columns [selectionFrom, selectionTo), or an empty range.
    int selectionFrom = 0;
    int selectionTo = 0;
    // Cells on the default background stay clear, so that what lies under the row
    // shows through them; other backgrounds still paint.
    bool clearDefaultBackground = false;
};

// How rows show when the scene shows the item at a scale: the pixel ratio their
// textures are painted at, and whether the scene scales those textures by what
// remains of the scale, which only filtering does without dropping whole rows of
// pixels (a dash is one such row).
struct TerminalRowLook {
    double devicePixelRatio = 1;
    bool filtered = false;
};

// Paints one row of cells into an image: backgrounds, glyphs from the monospace
// font (a character the font lacks, such as CJK or emoji, from Qt's fallback
// fonts), bold, dim, italic, underline, strikethrough, inverse, the cursor and
// the selection. Every glyph is placed at its cell, so the grid holds whatever the
// fonts' own advances are. Not thread-bound: one painter per thread.
class TerminalRowPainter {
public:
    explicit TerminalRowPainter(const QFont& font);

    // The terminal's monospace font at a pixel size.
    static QFont terminalFont(double pixelSize);
    // What a row was drawn from: its cells, their combining sequences and the
    // decoration; an equal key draws the same image.
    static std::size_t rowKey(const VtLine& line, int columns, const TerminalRowDecoration& decoration,
                              double devicePixelRatio, std::uint64_t painterGeneration);
    // Rows shown at `sceneScale` in a window of `windowRatio`.
    static TerminalRowLook look(double sceneScale, double windowRatio);
    // Whether a painted row is clear in every pixel: over the ghost backdrop it adds
    // nothing, while drawing it blends a texture over the whole row.
    static bool isClear(const QImage& image);
    // One clear pixel: what a clear row shows, in place of a row's width of clear pixels.
    static const QImage& clearPixel();

    const TerminalCellMetrics& metrics() const { return m_metrics; }
    const QFont& font() const { return m_font; }

    // An image of `columns` cells at `devicePixelRatio`; default backgrounds paint
    // unless the decoration keeps them clear.
    QImage paint(const VtLine& line, int columns, const TerminalRowDecoration& decoration,
                 double devicePixelRatio) const;

private:
    // The glyph of a character in the terminal font, or 0xFFFFFFFF when the font lacks it.
    quint32 glyphFor(int variant, char32_t codePoint) const;
    quint32 lookUpGlyph(int variant, char32_t codePoint) const;
    const QRawFont& rawFont(int variant) const;
    // TerminalPalette::text of a palette colour on the default background, which
    // searches for a colour that reads: kept per index while the defaults stay.
    QRgb paletteText(VtColor foreground, const VtDefaultColors& defaults) const;
    struct CellColors {
        QRgb foreground;
        QRgb background;
    };
    // Each column's colours, with the selection and a filled cursor applied.
    std::vector<CellColors> columnColors(const VtLine& line, int columns, const TerminalRowDecoration& decoration,
                                         const VtDefaultColors& defaults) const;
    // Backgrounds in runs of one colour; the default one is the image's fill already.
    void paintBackgrounds(QPainter& painter, const std::vector<CellColors>& colors, QRgb defaultBackground) const;

    enum Variant : std::uint8_t { regular, bold, italic, boldItalic };

    QFont m_font;
    std::array<QFont, 4> m_fonts;
    mutable std::array<std::optional<QRawFont>, 4> m_rawFonts;
    TerminalCellMetrics m_metrics;
    mutable QHash<quint64, quint32> m_glyphs;
    // ASCII glyphs by variant; 0xFFFFFFFE until looked up.
    mutable std::array<std::array<quint32, 128>, 4> m_asciiGlyphs;
    // By palette index; 0 until worked out.
    mutable std::array<QRgb, 256> m_paletteText{};
    mutable VtDefaultColors m_paletteTextDefaults;
};

}  // namespace qm
