#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Vt/VtLine.h"

namespace qm {

// A row kept in scrollback, stored small: trailing blanks are left out, and
// when the row has few changes of colour or attribute, each cell keeps only
// its character while the pens are kept once per run of cells. A session's
// scrollback is mostly such rows.
class VtCompactLine {
public:
    VtCompactLine() = default;
    explicit VtCompactLine(const VtLine& line);
    VtCompactLine(VtCompactLine&&) noexcept = default;
    VtCompactLine& operator=(VtCompactLine&&) noexcept = default;

    // The stored cells; columns past them are blanks.
    int size() const { return m_cellCount; }
    bool isWrapped() const { return m_wrapped; }
    // The row again, `columns` wide.
    VtLine expand(int columns) const;

private:
    static constexpr std::uint16_t allCells = 0xFFFF;  // run count of a row stored cell by cell

    std::unique_ptr<std::uint32_t[]> m_words;
    std::unique_ptr<std::vector<std::u32string>> m_clusters;
    std::uint16_t m_cellCount = 0;
    std::uint16_t m_runCount = 0;
    bool m_wrapped = false;
};

}  // namespace qm
