#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qm {

// A colour packed into 32 bits: the kind in bits 24-25, below it a palette
// index or 0xRRGGBB. The 16 basic colours (SGR 30-37, 90-97) stay apart from
// the same indices chosen from the 256-colour palette, as programs sent them.
class VtColor {
public:
    enum class Kind : std::uint8_t { defaultColor, basic, indexed, rgb };

    constexpr VtColor() = default;
    static constexpr VtColor basic(std::uint8_t index) { return VtColor(kindBits(Kind::basic) | (index & 0x0Fu)); }
    static constexpr VtColor indexed(std::uint8_t index) { return VtColor(kindBits(Kind::indexed) | index); }
    static constexpr VtColor rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return VtColor(kindBits(Kind::rgb) | (std::uint32_t(red) << 16) | (std::uint32_t(green) << 8) | blue);
    }

    constexpr Kind kind() const { return Kind((m_raw >> 24) & 0x3u); }
    constexpr bool isDefault() const { return kind() == Kind::defaultColor; }
    // Palette index for basic and indexed colours.
    constexpr std::uint8_t index() const { return std::uint8_t(m_raw & 0xFFu); }
    constexpr std::uint8_t red() const { return std::uint8_t((m_raw >> 16) & 0xFFu); }
    constexpr std::uint8_t green() const { return std::uint8_t((m_raw >> 8) & 0xFFu); }
    constexpr std::uint8_t blue() const { return std::uint8_t(m_raw & 0xFFu); }
    constexpr std::uint32_t raw() const { return m_raw; }
    static constexpr VtColor fromRaw(std::uint32_t raw) { return VtColor(raw & 0x03FFFFFFu); }

    friend constexpr bool operator==(VtColor, VtColor) = default;

private:
    constexpr explicit VtColor(std::uint32_t raw) : m_raw(raw) {}
    static constexpr std::uint32_t kindBits(Kind kind) { return std::uint32_t(kind) << 24; }
    std::uint32_t m_raw = 0;
};

// Character attributes as one byte.
namespace VtAttribute {
inline constexpr std::uint8_t bold = 0x01;
inline constexpr std::uint8_t dim = 0x02;
inline constexpr std::uint8_t italic = 0x04;
inline constexpr std::uint8_t underline = 0x08;
inline constexpr std::uint8_t blink = 0x10;
inline constexpr std::uint8_t inverse = 0x20;
inline constexpr std::uint8_t invisible = 0x40;
inline constexpr std::uint8_t strikethrough = 0x80;
}  // namespace VtAttribute

// What the cursor writes with: attributes and colours.
struct VtPen {
    std::uint8_t attributes = 0;
    VtColor foreground;
    VtColor background;
    friend constexpr bool operator==(const VtPen&, const VtPen&) = default;
};

// One screen cell in 12 bytes; scrollback holds many of them per session.
// The first word packs the code point (21 bits), three layout flags and the
// attribute byte. A cell holding a combining sequence keeps, instead of a code
// point, an index into its line's cluster list.
class VtCell {
public:
    static constexpr std::uint32_t codePointMask = 0x1FFFFFu;
    static constexpr std::uint32_t wideFlag = 1u << 21;         // first half of a width-2 character
    static constexpr std::uint32_t wideTrailerFlag = 1u << 22;  // second half; holds no character
    static constexpr std::uint32_t clusterFlag = 1u << 23;

    constexpr VtCell() = default;
    constexpr VtCell(char32_t codePoint, const VtPen& pen, bool wide = false)
        : m_packed((std::uint32_t(codePoint) & codePointMask) | (wide ? wideFlag : 0u) |
                   (std::uint32_t(pen.attributes) << 24)),
          m_foreground(pen.foreground),
          m_background(pen.background) {}

    // A blank that carries only a background colour, as erasing leaves it.
    static constexpr VtCell blank(VtColor background) {
        VtCell cell;
        cell.m_background = background;
        return cell;
    }
    static constexpr VtCell wideTrailer(const VtPen& pen) {
        VtCell cell(0, pen);
        cell.m_packed |= wideTrailerFlag;
        return cell;
    }

    // 0 for a cell never written or erased; for a cluster cell see VtLine::cellText.
    constexpr char32_t codePoint() const { return isCluster() ? 0 : char32_t(m_packed & codePointMask); }
    constexpr bool isEmpty() const { return (m_packed & (codePointMask | clusterFlag)) == 0; }
    constexpr bool isWide() const { return m_packed & wideFlag; }
    constexpr bool isWideTrailer() const { return m_packed & wideTrailerFlag; }
    constexpr bool isCluster() const { return m_packed & clusterFlag; }
    constexpr std::uint32_t clusterIndex() const { return m_packed & codePointMask; }

    constexpr std::uint8_t attributes() const { return std::uint8_t(m_packed >> 24); }
    constexpr bool has(std::uint8_t attribute) const { return attributes() & attribute; }
    constexpr bool isBold() const { return has(VtAttribute::bold); }
    constexpr bool isDim() const { return has(VtAttribute::dim); }
    constexpr bool isItalic() const { return has(VtAttribute::italic); }
    constexpr bool isUnderline() const { return has(VtAttribute::underline); }
    constexpr bool isInverse() const { return has(VtAttribute::inverse); }
    constexpr bool isStrikethrough() const { return has(VtAttribute::strikethrough); }
    constexpr VtColor foreground() const { return m_foreground; }
    constexpr VtColor background() const { return m_background; }
    constexpr VtPen pen() const { return {attributes(), m_foreground, m_background}; }

    // True for a cell that cannot be told from one never written.
    constexpr bool isBlankDefault() const {
        return m_packed == 0 && m_background.isDefault() && m_foreground.isDefault();
    }

    // The first word whole: code point, layout flags and attributes.
    constexpr std::uint32_t packed() const { return m_packed; }
    static constexpr VtCell fromPacked(std::uint32_t packed, VtColor foreground, VtColor background) {
        VtCell cell;
        cell.m_packed = packed;
        cell.m_foreground = foreground;
        cell.m_background = background;
        return cell;
    }

    // Writes one cell per character, each one column wide and all with `pen`:
    // the bulk of what is printed. Two stores a cell; a whole cell put
    // together in a register first takes several moves more. The pen is read
    // once, before any cell: a written cell could alias it.
    template <typename Character>
    static void writeNarrow(VtCell* cells, const Character* characters, std::size_t count, const VtPen& pen) {
        static_assert(offsetof(VtCell, m_foreground) == 4 && offsetof(VtCell, m_background) == 8);
        const std::uint32_t attributes = std::uint32_t(pen.attributes) << 24;
        const std::uint64_t colors = std::uint64_t(pen.foreground.raw()) | (std::uint64_t(pen.background.raw()) << 32);
        auto* out = reinterpret_cast<unsigned char*>(cells);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t packed = std::uint32_t(std::make_unsigned_t<Character>(characters[i])) | attributes;
            std::memcpy(out, &packed, sizeof packed);
            std::memcpy(out + sizeof packed, &colors, sizeof colors);
            out += sizeof(VtCell);
        }
    }

    constexpr void makeCluster(std::uint32_t index) {
        m_packed = (m_packed & ~(codePointMask | clusterFlag)) | clusterFlag | (index & codePointMask);
    }

    friend constexpr bool operator==(const VtCell&, const VtCell&) = default;

private:
    std::uint32_t m_packed = 0;
    VtColor m_foreground;
    VtColor m_background;
};

static_assert(sizeof(VtCell) == 12, "cells must stay compact");

}  // namespace qm
