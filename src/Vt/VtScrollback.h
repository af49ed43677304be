#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Vt/VtCell.h"
#include "Vt/VtLine.h"

namespace qm {

// The rows that scrolled off the primary screen, oldest first, in one block
// of storage: a row is appended at its end and the oldest is trimmed from its
// front, with no allocation per row. A row keeps its characters in one, two or
// four bytes each, trailing never-written cells left out, and its pens either
// once per run of cells or, when they change often, once per distinct pen with
// a byte per cell naming it. Used from one thread.
class VtScrollback {
public:
    explicit VtScrollback(int limit = 0);

    int size() const { return m_count; }
    int limit() const { return m_limit; }
    // Drops the oldest rows past `rows`.
    void setLimit(int rows);
    void clear();

    // Appends the row, dropping the oldest one when the limit is reached.
    void push(const VtLine& line);
    // The same for `count` cells without combining sequences.
    void push(const VtCell* cells, int count, bool wrapped);
    // Appends row `index` of `other` as it is stored there.
    void pushCopy(const VtScrollback& other, int index);
    void popBack();

    // Cells stored for the row; columns past them are blanks.
    int cellCount(int index) const { return row(index).cells; }
    bool isWrapped(int index) const { return row(index).flags & wrappedFlag; }
    // Every cell holds one narrow character or none: no wide characters and
    // no combining sequences.
    bool isNarrow(int index) const { return (row(index).flags & charBytesMask) != fourBytes; }
    // The row, `columns` wide.
    VtLine line(int index, int columns) const;
    // Writes the row's stored cells to `cells`, which has room for cellCount().
    void readCells(int index, VtCell* cells) const;

private:
    struct Row {
        std::uint32_t offset;
        std::uint16_t cells;
        std::uint16_t pens;
        std::uint8_t flags;
    };
    static constexpr std::uint8_t wrappedFlag = 0x01;
    static constexpr std::uint8_t clusterFlag = 0x02;
    static constexpr std::uint8_t perCellFlag = 0x04;  // a byte per cell names its pen
    static constexpr std::uint8_t charBytesMask = 0x18;
    static constexpr std::uint8_t oneByte = 0x00;
    static constexpr std::uint8_t twoBytes = 0x08;
    static constexpr std::uint8_t fourBytes = 0x10;

    const Row& row(int index) const { return m_rows[slot(index)]; }
    std::size_t slot(int index) const { return (m_first + std::size_t(index)) % m_rows.size(); }
    static std::size_t rowBytes(const Row& row);
    std::uint64_t serial(int index) const { return m_firstSerial + std::uint64_t(index); }

    void popFront();
    // Room for a new row of `bytes` at the end of the storage; returns where it goes.
    std::uint8_t* reserveRow(std::size_t bytes);
    std::size_t liveStart() const { return m_count == 0 ? m_end : m_rows[m_first].offset; }
    void relocate(std::size_t capacity);
    void appendRow(const Row& row);
    void encode(const VtCell* cells, int count, std::uint8_t flags);

    int m_limit;
    std::vector<Row> m_rows;  // a ring: row 0 is at m_first
    std::size_t m_first = 0;
    int m_count = 0;
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_capacity = 0;
    std::size_t m_end = 0;
    // Combining sequences of the few rows that have them, by row serial.
    std::unordered_map<std::uint64_t, std::vector<std::u32string>> m_clusters;
    std::uint64_t m_firstSerial = 0;

    // Reused while encoding a row.
    std::vector<std::uint64_t> m_pens;
    std::vector<std::uint16_t> m_runStarts;
    std::vector<std::uint8_t> m_cellPens;
    std::vector<std::uint64_t> m_slotKeys;
    std::vector<std::uint8_t> m_slotPens;
    std::vector<std::uint32_t> m_slotStamps;
    std::uint32_t m_stamp = 0;
};

}  // namespace qm
