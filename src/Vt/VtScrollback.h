#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Vt/VtCell.h"
#include "Vt/VtLine.h"

namespace qm {

// The rows that scrolled off the primary screen, oldest first, in blocks of
// storage: a row is appended to the last block and a block goes once its rows
// have been trimmed, with no allocation per row. A row keeps its characters in one, two or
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
        std::uint32_t block;  // serial of the block the row is kept in
        std::uint16_t offset;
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
    // Without a division: every row is looked up here, several times per row pushed.
    std::size_t slot(int index) const {
        const std::size_t at = m_first + std::size_t(index);
        return at < m_rows.size() ? at : at - m_rows.size();
    }
    static std::size_t rowBytes(const Row& row);
    std::uint64_t serial(int index) const { return m_firstSerial + std::uint64_t(index); }

    void popFront();
    struct Block {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    // Room for a new row of `bytes` at the end of the storage; sets where
    // the row is kept and returns that place.
    std::uint8_t* reserveRow(std::size_t bytes, Row& row);
    void appendRow(const Row& row, std::size_t bytes);
    const std::uint8_t* rowData(const Row& row) const {
        return m_blocks[row.block - m_firstBlock].data.get() + row.offset;
    }
    // The runs of equal pens among the first `count` cells into m_runStarts and
    // m_pens, their characters into m_characters, and all their first words
    // or-ed together; either from the row's own record or by reading each cell.
    std::size_t takeRuns(const VtLine& line, int count, std::uint32_t& characters);
    std::size_t scanRuns(const VtCell* cells, int count, std::uint32_t& characterBits);
    // Stores the row from what one of the two found.
    void encode(const VtCell* cells, int count, std::uint8_t flags, std::size_t runs, std::uint32_t characters);
    // Cells up to the last one that differs from a never-written blank.
    static int storedLength(const VtCell* cells, int count);

    int m_limit;
    std::vector<Row> m_rows;  // a ring: row 0 is at m_first
    std::size_t m_first = 0;
    int m_count = 0;
    std::deque<Block> m_blocks;
    std::uint32_t m_firstBlock = 0;  // serial of m_blocks.front()
    Block m_spare;                   // the last block given up, kept for the next
    // Combining sequences of the few rows that have them, by row serial.
    std::unordered_map<std::uint64_t, std::vector<std::u32string>> m_clusters;
    std::uint64_t m_firstSerial = 0;

    // Reused while encoding a row.
    std::vector<std::uint64_t> m_pens;
    std::vector<std::uint16_t> m_runStarts;
    std::vector<std::uint8_t> m_cellPens;
    std::vector<std::uint32_t> m_characters;
    std::vector<std::uint16_t> m_narrowed;
    std::vector<std::uint64_t> m_slotKeys;
    std::vector<std::uint8_t> m_slotPens;
    std::vector<std::uint32_t> m_slotStamps;
    std::uint32_t m_stamp = 0;
};

}  // namespace qm
