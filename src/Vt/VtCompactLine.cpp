#include "Vt/VtCompactLine.h"

#include <algorithm>

namespace qm {

namespace {

constexpr std::uint32_t characterBits = 0x00FFFFFFu;  // code point and layout flags
constexpr int maxCells = 0xFFFE;

}  // namespace

VtCompactLine::VtCompactLine(const VtLine& line) : m_wrapped(line.isWrapped()) {
    int length = line.size();
    while (length > 0 && line[length - 1].isBlankDefault()) --length;
    length = std::min(length, maxCells);
    m_cellCount = std::uint16_t(length);
    if (length == 0) return;

    int runs = 1;
    for (int column = 1; column < length; ++column) {
        if (line[column].pen() != line[column - 1].pen()) ++runs;
    }
    // Runs take three words each and a word per cell; cells alone take three.
    if (runs * 3 + length < length * 3) {
        m_runCount = std::uint16_t(runs);
        m_words = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(runs * 3 + length));
        std::uint32_t* run = m_words.get();
        std::uint32_t* characters = run + runs * 3;
        for (int column = 0; column < length; ++column) {
            const VtCell& cell = line[column];
            if (column == 0 || cell.pen() != line[column - 1].pen()) {
                run[0] = std::uint32_t(column) | (std::uint32_t(cell.attributes()) << 16);
                run[1] = cell.foreground().raw();
                run[2] = cell.background().raw();
                run += 3;
            }
            characters[column] = cell.packed() & characterBits;
        }
    } else {
        m_runCount = allCells;
        m_words = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(length) * 3);
        for (int column = 0; column < length; ++column) {
            const VtCell& cell = line[column];
            m_words[std::size_t(column) * 3] = cell.packed();
            m_words[std::size_t(column) * 3 + 1] = cell.foreground().raw();
            m_words[std::size_t(column) * 3 + 2] = cell.background().raw();
        }
    }
    if (line.m_clusters) m_clusters = std::make_unique<std::vector<std::u32string>>(*line.m_clusters);
}

VtLine VtCompactLine::expand(int columns) const {
    VtLine line(columns, VtColor());
    line.setWrapped(m_wrapped);
    const int count = std::min(int(m_cellCount), std::max(columns, 0));
    if (m_runCount == allCells) {
        for (int column = 0; column < count; ++column) {
            const std::uint32_t* cell = m_words.get() + std::size_t(column) * 3;
            line[column] = VtCell::fromPacked(cell[0], VtColor::fromRaw(cell[1]), VtColor::fromRaw(cell[2]));
        }
    } else if (count > 0) {
        const std::uint32_t* run = m_words.get();
        const std::uint32_t* runsEnd = run + std::size_t(m_runCount) * 3;
        const std::uint32_t* characters = runsEnd;
        for (int column = 0; column < count; ++column) {
            while (run + 3 < runsEnd && int(run[3] & 0xFFFFu) <= column) run += 3;
            const std::uint32_t attributes = (run[0] >> 16) & 0xFFu;
            line[column] = VtCell::fromPacked(characters[column] | (attributes << 24), VtColor::fromRaw(run[1]),
                                              VtColor::fromRaw(run[2]));
        }
    }
    if (count > 0 && count < m_cellCount && line[count - 1].isWide()) line[count - 1] = VtCell();
    line.forgetRuns();
    if (m_clusters) line.m_clusters = std::make_unique<std::vector<std::u32string>>(*m_clusters);
    return line;
}

}  // namespace qm
