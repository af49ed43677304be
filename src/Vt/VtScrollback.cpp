#include "Vt/VtScrollback.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

constexpr std::uint32_t kCharacterBits = 0x00FFFFFFu;  // code point and layout flags
constexpr int kMaxCells = 0xFFFF;
constexpr std::size_t kSlotCount = 1024;  // pens told apart per row, at most 255 of them
constexpr std::size_t kMinimumCapacity = 16 * 1024;

// A pen in 64 bits: the colours' 26 bits each, the attribute byte split over
// the spare bits of both.
std::uint64_t packPen(const VtCell& cell) {
    const std::uint32_t attributes = cell.attributes();
    const std::uint32_t low = cell.foreground().raw() | ((attributes & 0x3Fu) << 26);
    const std::uint32_t high = cell.background().raw() | ((attributes >> 6) << 26);
    return (std::uint64_t(high) << 32) | low;
}

VtCell unpackCell(std::uint32_t character, std::uint64_t pen) {
    const auto low = std::uint32_t(pen);
    const auto high = std::uint32_t(pen >> 32);
    const std::uint32_t attributes = (low >> 26) | ((high >> 26) << 6);
    return VtCell::fromPacked(character | (attributes << 24), VtColor::fromRaw(low), VtColor::fromRaw(high));
}

std::uint64_t loadPen(const std::uint8_t* at) {
    std::uint64_t pen;
    std::memcpy(&pen, at, sizeof pen);
    return pen;
}

std::uint16_t loadShort(const std::uint8_t* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint32_t loadWord(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::size_t characterSize(std::uint8_t flags) {
    switch (flags & 0x18u) {
    case 0x00: return 1;
    case 0x08: return 2;
    default: return 4;
    }
}

}  // namespace

VtScrollback::VtScrollback(int limit) : m_limit(std::max(limit, 0)) {}

std::size_t VtScrollback::rowBytes(const Row& row) {
    const std::size_t pens = std::size_t(row.pens) * 8;
    const std::size_t penNames = (row.flags & perCellFlag) ? row.cells : std::size_t(row.pens) * 2;
    return pens + penNames + std::size_t(row.cells) * characterSize(row.flags);
}

void VtScrollback::setLimit(int rows) {
    m_limit = std::max(rows, 0);
    while (m_count > m_limit) popFront();
}

void VtScrollback::clear() {
    m_rows.clear();
    m_first = 0;
    m_count = 0;
    m_end = 0;
    m_clusters.clear();
    m_firstSerial = 0;
}

void VtScrollback::popFront() {
    if (m_count == 0) return;
    if (m_rows[m_first].flags & clusterFlag) m_clusters.erase(m_firstSerial);
    m_first = (m_first + 1) % m_rows.size();
    --m_count;
    ++m_firstSerial;
    if (m_count == 0) {
        m_first = 0;
        m_end = 0;
    }
}

void VtScrollback::popBack() {
    if (m_count == 0) return;
    const Row& last = row(m_count - 1);
    if (last.flags & clusterFlag) m_clusters.erase(serial(m_count - 1));
    m_end = last.offset;
    --m_count;
    if (m_count == 0) {
        m_first = 0;
        m_end = 0;
    }
}

void VtScrollback::relocate(std::size_t capacity) {
    // Live rows are contiguous from the oldest one's offset to the end.
    const std::size_t start = liveStart();
    const std::size_t live = m_end - start;
    if (capacity == m_capacity) {
        if (live > 0) std::memmove(m_data.get(), m_data.get() + start, live);
    } else {
        auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (live > 0) std::memcpy(data.get(), m_data.get() + start, live);
        m_data = std::move(data);
        m_capacity = capacity;
    }
    for (int index = 0; index < m_count; ++index) m_rows[slot(index)].offset -= std::uint32_t(start);
    m_end = live;
}

std::uint8_t* VtScrollback::reserveRow(std::size_t bytes) {
    if (m_count == m_limit) popFront();
    if (bytes == 0) return nullptr;
    if (m_end + bytes > m_capacity) {
        // Trimmed rows leave space at the front: reuse it once it is half the
        // storage, so that every byte is moved at most once per pass.
        const std::size_t live = m_end - liveStart();
        if ((live + bytes) * 2 <= m_capacity) {
            relocate(m_capacity);
        } else {
            relocate(std::max((live + bytes) * 2, kMinimumCapacity));
        }
    }
    return m_data.get() + m_end;
}

void VtScrollback::appendRow(const Row& added) {
    if (std::size_t(m_count) == m_rows.size()) {
        // Grow the ring, oldest row first again.
        std::vector<Row> rows;
        const std::size_t capacity = std::min(std::max<std::size_t>(m_rows.size() * 2, 64), std::size_t(m_limit));
        rows.reserve(capacity);
        for (int index = 0; index < m_count; ++index) rows.push_back(row(index));
        rows.resize(capacity);
        m_rows = std::move(rows);
        m_first = 0;
    }
    m_rows[slot(m_count)] = added;
    ++m_count;
    m_end = added.offset + rowBytes(added);
}

void VtScrollback::push(const VtLine& line) {
    if (m_limit == 0) return;
    int length = line.size();
    while (length > 0 && line[length - 1].isBlankDefault()) --length;
    std::uint8_t flags = line.isWrapped() ? wrappedFlag : 0;
    if (line.m_clusters) flags |= clusterFlag;
    encode(line.m_cells.data(), std::min(length, kMaxCells), flags);
    if (line.m_clusters) m_clusters[serial(m_count - 1)] = *line.m_clusters;
}

void VtScrollback::push(const VtCell* cells, int count, bool wrapped) {
    if (m_limit == 0) return;
    while (count > 0 && cells[count - 1].isBlankDefault()) --count;
    encode(cells, std::min(count, kMaxCells), wrapped ? wrappedFlag : 0);
}

void VtScrollback::encode(const VtCell* cells, int count, std::uint8_t flags) {
    // One pass finds the runs of equal pens and the widest character.
    m_pens.clear();
    m_runStarts.clear();
    std::uint32_t characters = 0;
    std::uint64_t previous = 0;
    for (int column = 0; column < count; ++column) {
        const VtCell& cell = cells[column];
        characters |= cell.packed() & kCharacterBits;
        const std::uint64_t pen = packPen(cell);
        if (column == 0 || pen != previous) {
            m_pens.push_back(pen);
            m_runStarts.push_back(std::uint16_t(column));
            previous = pen;
        }
    }
    std::uint8_t width = fourBytes;
    if (characters < 0x100) {
        width = oneByte;
    } else if (characters < 0x10000) {
        width = twoBytes;
    }
    flags |= width;
    const std::size_t characterBytes = characterSize(flags);

    // Runs take ten bytes each; many runs usually share few pens, named by a
    // byte per cell.
    std::size_t runs = m_pens.size();
    bool perCell = false;
    if (runs * 10 > std::size_t(count) + 16) {
        if (m_slotKeys.empty()) {
            m_slotKeys.resize(kSlotCount);
            m_slotPens.resize(kSlotCount);
            m_slotStamps.assign(kSlotCount, 0);
        }
        if (++m_stamp == 0) {
            std::fill(m_slotStamps.begin(), m_slotStamps.end(), 0);
            m_stamp = 1;
        }
        m_cellPens.resize(std::size_t(count));
        std::size_t distinct = 0;
        perCell = true;
        for (std::size_t run = 0; run < runs && perCell; ++run) {
            const std::uint64_t pen = m_pens[run];
            std::size_t slot = std::size_t((pen * 0x9E3779B97F4A7C15ull) >> 54) & (kSlotCount - 1);
            while (m_slotStamps[slot] == m_stamp && m_slotKeys[slot] != pen) slot = (slot + 1) & (kSlotCount - 1);
            if (m_slotStamps[slot] != m_stamp) {
                if (distinct == 255) {
                    perCell = false;
                    break;
                }
                m_slotStamps[slot] = m_stamp;
                m_slotKeys[slot] = pen;
                m_slotPens[slot] = std::uint8_t(distinct);
                m_pens[distinct++] = pen;  // never ahead of `run`
            }
            const std::size_t end = run + 1 < runs ? m_runStarts[run + 1] : std::size_t(count);
            std::fill(m_cellPens.begin() + m_runStarts[run], m_cellPens.begin() + std::ptrdiff_t(end),
                      m_slotPens[slot]);
        }
        if (perCell && distinct * 8 + std::size_t(count) < runs * 10) {
            runs = distinct;
        } else {
            // Back to runs: rebuild the pens that were folded together.
            perCell = false;
            m_pens.clear();
            for (std::size_t run = 0; run < m_runStarts.size(); ++run) {
                m_pens.push_back(packPen(cells[m_runStarts[run]]));
            }
        }
    }
    if (perCell) flags |= perCellFlag;

    Row added{0, std::uint16_t(count), std::uint16_t(runs), flags};
    const std::size_t bytes = rowBytes(added);
    std::uint8_t* out = reserveRow(bytes);
    added.offset = std::uint32_t(m_end);
    if (count == 0) {
        appendRow(added);
        return;
    }
    std::memcpy(out, m_pens.data(), runs * 8);
    out += runs * 8;
    if (perCell) {
        std::memcpy(out, m_cellPens.data(), std::size_t(count));
        out += count;
    } else {
        std::memcpy(out, m_runStarts.data(), runs * 2);
        out += runs * 2;
    }
    switch (characterBytes) {
    case 1:
        for (int column = 0; column < count; ++column) out[column] = std::uint8_t(cells[column].packed());
        break;
    case 2:
        for (int column = 0; column < count; ++column) {
            const auto character = std::uint16_t(cells[column].packed());
            std::memcpy(out + column * 2, &character, 2);
        }
        break;
    default:
        for (int column = 0; column < count; ++column) {
            const std::uint32_t character = cells[column].packed() & kCharacterBits;
            std::memcpy(out + column * 4, &character, 4);
        }
        break;
    }
    appendRow(added);
}

void VtScrollback::pushCopy(const VtScrollback& other, int index) {
    if (m_limit == 0) return;
    Row added = other.row(index);
    const std::size_t bytes = rowBytes(added);
    std::uint8_t* out = reserveRow(bytes);
    if (bytes > 0) std::memcpy(out, other.m_data.get() + added.offset, bytes);
    added.offset = std::uint32_t(m_end);
    appendRow(added);
    if (added.flags & clusterFlag) {
        const auto found = other.m_clusters.find(other.serial(index));
        if (found != other.m_clusters.end()) m_clusters[serial(m_count - 1)] = found->second;
    }
}

void VtScrollback::readCells(int index, VtCell* cells) const {
    const Row& stored = row(index);
    const std::uint8_t* pens = m_data.get() + stored.offset;
    const std::uint8_t* names = pens + std::size_t(stored.pens) * 8;
    const bool perCell = stored.flags & perCellFlag;
    const std::uint8_t* characters = names + (perCell ? stored.cells : std::size_t(stored.pens) * 2);
    const std::size_t characterBytes = characterSize(stored.flags);
    const int count = stored.cells;
    int run = 0;
    std::uint64_t pen = stored.pens > 0 ? loadPen(pens) : 0;
    int nextRun = stored.pens > 1 && !perCell ? loadShort(names + 2) : kMaxCells + 1;
    for (int column = 0; column < count; ++column) {
        if (perCell) {
            pen = loadPen(pens + std::size_t(names[column]) * 8);
        } else if (column == nextRun) {
            ++run;
            pen = loadPen(pens + std::size_t(run) * 8);
            nextRun = run + 1 < stored.pens ? loadShort(names + std::size_t(run + 1) * 2) : kMaxCells + 1;
        }
        std::uint32_t character;
        if (characterBytes == 1) {
            character = characters[column];
        } else if (characterBytes == 2) {
            character = loadShort(characters + column * 2);
        } else {
            character = loadWord(characters + column * 4);
        }
        cells[column] = unpackCell(character, pen);
    }
}

VtLine VtScrollback::line(int index, int columns) const {
    const Row& stored = row(index);
    VtLine line(columns, VtColor());
    line.setWrapped(stored.flags & wrappedFlag);
    const int count = std::min(int(stored.cells), std::max(columns, 0));
    if (count == 0) return line;
    if (count == stored.cells) {
        readCells(index, line.data());
    } else {
        std::vector<VtCell> cells(stored.cells);
        readCells(index, cells.data());
        std::copy_n(cells.begin(), count, line.data());
        // The second half of this character falls off the edge.
        if (line[count - 1].isWide()) line[count - 1] = VtCell();
    }
    if (stored.flags & clusterFlag) {
        const auto found = m_clusters.find(serial(index));
        if (found != m_clusters.end()) {
            line.m_clusters = std::make_unique<std::vector<std::u32string>>(found->second);
        }
    }
    return line;
}

}  // namespace qm
