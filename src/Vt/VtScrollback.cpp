#include "Vt/VtScrollback.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {

namespace {

constexpr std::uint32_t kCharacterBits = 0x00FFFFFFu;  // code point and layout flags
constexpr int kMaxCells = 0xFFFF;
constexpr std::size_t kSlotCount = 1024;    // pens told apart per row, at most 255 of them
constexpr std::size_t kBlockSize = 0xFFFF;  // every offset in a block fits 16 bits

// A pen in 64 bits: the colours' 26 bits each, the attribute byte split over
// the spare bits of both.
std::uint64_t packPen(const VtPen& pen) {
    const std::uint32_t attributes = pen.attributes;
    const std::uint32_t low = pen.foreground.raw() | ((attributes & 0x3Fu) << 26);
    const std::uint32_t high = pen.background.raw() | ((attributes >> 6) << 26);
    return (std::uint64_t(high) << 32) | low;
}

std::uint64_t packPen(const VtCell& cell) { return packPen(cell.pen()); }

VtCell unpackCell(std::uint32_t character, std::uint64_t pen) {
    const auto low = std::uint32_t(pen);
    const auto high = std::uint32_t(pen >> 32);
    const std::uint32_t attributes = (low >> 26) | ((high >> 26) << 6);
    return VtCell::fromPacked(character | (attributes << 24), VtColor::fromRaw(low), VtColor::fromRaw(high));
}

// Grows, never shrinks: a vector shrunk and grown again would zero the cells
// it grew by on every row.
template <typename T>
void growTo(std::vector<T>& vector, std::size_t size) {
    if (vector.size() < size) vector.resize(size);
}

// Each cell's character bits into `out`; returns all first words or-ed together.
std::uint32_t gatherCharacters(const VtCell* cells, int count, std::uint32_t* out) {
    static_assert(sizeof(VtCell) == 12);
    std::uint32_t all = 0;
    int column = 0;
#if defined(__SSE2__)
    // Four cells are three vectors of words; the first word of each is
    // picked out with two shuffles.
    const auto* words = reinterpret_cast<const float*>(cells);
    const __m128i mask = _mm_set1_epi32(int(kCharacterBits));
    __m128i any = _mm_setzero_si128();
    for (; column + 4 <= count; column += 4) {
        const __m128 first = _mm_loadu_ps(words + column * 3);
        const __m128 second = _mm_loadu_ps(words + column * 3 + 4);
        const __m128 third = _mm_loadu_ps(words + column * 3 + 8);
        const __m128 later = _mm_shuffle_ps(second, third, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128i packed = _mm_castps_si128(_mm_shuffle_ps(first, later, _MM_SHUFFLE(2, 0, 3, 0)));
        any = _mm_or_si128(any, packed);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column), _mm_and_si128(packed, mask));
    }
    any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(1, 0, 3, 2)));
    any = _mm_or_si128(any, _mm_shuffle_epi32(any, _MM_SHUFFLE(2, 3, 0, 1)));
    all = std::uint32_t(_mm_cvtsi128_si32(any));
#endif
    for (; column < count; ++column) {
        const std::uint32_t packed = cells[column].packed();
        all |= packed;
        out[column] = packed & kCharacterBits;
    }
    return all;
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
    m_blocks.clear();
    m_firstBlock = 0;
    m_clusters.clear();
    m_firstSerial = 0;
}

void VtScrollback::popFront() {
    if (m_count == 0) return;
    if (m_rows[m_first].flags & clusterFlag) m_clusters.erase(m_firstSerial);
    if (++m_first == m_rows.size()) m_first = 0;
    --m_count;
    ++m_firstSerial;
    // Blocks before the oldest row's hold nothing any more; the last block
    // stays, for the next row.
    const std::uint32_t oldest =
        m_count > 0 ? m_rows[m_first].block : m_firstBlock + std::uint32_t(m_blocks.size() - 1);
    while (m_firstBlock != oldest) {
        if (m_blocks.front().size == kBlockSize) m_spare = std::move(m_blocks.front());
        m_blocks.pop_front();
        ++m_firstBlock;
    }
    if (m_count == 0) {
        m_first = 0;
        m_blocks.back().used = 0;
    }
}

void VtScrollback::popBack() {
    if (m_count == 0) return;
    const Row& last = row(m_count - 1);
    if (last.flags & clusterFlag) m_clusters.erase(serial(m_count - 1));
    // The last row is always in the last block, at its end.
    if (last.block - m_firstBlock == m_blocks.size() - 1) m_blocks.back().used = last.offset;
    --m_count;
    if (m_count == 0) {
        m_first = 0;
        m_blocks.clear();
    }
}

std::uint8_t* VtScrollback::reserveRow(std::size_t bytes, Row& added) {
    if (m_count == m_limit) popFront();
    // A block that a large row has to itself takes nothing after it.
    if (m_blocks.empty() || m_blocks.back().size > kBlockSize || m_blocks.back().used + bytes > m_blocks.back().size) {
        Block block;
        if (bytes <= kBlockSize && m_spare.data) {
            block = std::move(m_spare);
        } else {
            // A row larger than a block gets one of its own.
            block.size = std::max(bytes, kBlockSize);
            block.data = std::make_unique_for_overwrite<std::uint8_t[]>(block.size);
        }
        block.used = 0;
        if (m_blocks.empty()) m_firstBlock = 0;
        m_blocks.push_back(std::move(block));
    }
    Block& last = m_blocks.back();
    added.block = m_firstBlock + std::uint32_t(m_blocks.size() - 1);
    added.offset = std::uint16_t(last.used);
    return last.data.get() + last.used;
}

void VtScrollback::appendRow(const Row& added, std::size_t bytes) {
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
    m_blocks.back().used += bytes;
}

void VtScrollback::push(const VtLine& line) {
    if (m_limit == 0) return;
    assert(line.tracksCells());
    std::uint8_t flags = line.isWrapped() ? wrappedFlag : 0;
    if (line.m_clusters) flags |= clusterFlag;
    // Cells past the extent are never-written blanks, and the row's runs are
    // those a scan would find.
    const VtCell* cells = line.m_cells.data();
    const int count = std::min(storedLength(cells, line.m_extent), kMaxCells);
    std::uint32_t characters = 0;
    const std::size_t runs = line.m_runsKnown ? takeRuns(line, count, characters) : scanRuns(cells, count, characters);
    encode(cells, count, flags, runs, characters);
    if (line.m_clusters) m_clusters[serial(m_count - 1)] = *line.m_clusters;
}

void VtScrollback::push(const VtCell* cells, int count, bool wrapped) {
    if (m_limit == 0) return;
    count = std::min(storedLength(cells, count), kMaxCells);
    std::uint32_t characters = 0;
    const std::size_t runs = scanRuns(cells, count, characters);
    encode(cells, count, wrapped ? wrappedFlag : 0, runs, characters);
}

int VtScrollback::storedLength(const VtCell* cells, int count) {
    // Most of a row is often never written: all-zero cells, passed over
    // several at a time before the last few are looked at one by one.
    static_assert(sizeof(VtCell) == 12);
    const auto* bytes = reinterpret_cast<const unsigned char*>(cells);
    std::size_t end = std::size_t(count) * sizeof(VtCell);
    while (end >= 32) {
        std::uint64_t words[4];
        std::memcpy(words, bytes + end - 32, 32);
        if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
        end -= 32;
    }
    int length = int((end + sizeof(VtCell) - 1) / sizeof(VtCell));
    while (length > 0 && cells[length - 1].isBlankDefault()) --length;
    return length;
}

std::size_t VtScrollback::takeRuns(const VtLine& line, int count, std::uint32_t& characters) {
    const std::size_t room = std::size_t(count) + 1;
    growTo(m_pens, room);
    growTo(m_runStarts, room);
    growTo(m_characters, room);
    std::size_t runs = 0;
    for (const VtLine::PenRun& run : line.m_runs) {
        if (run.start >= count) break;
        m_runStarts[runs] = std::uint16_t(run.start);
        m_pens[runs] = packPen(run.pen);
        ++runs;
    }
    characters = gatherCharacters(line.m_cells.data(), count, m_characters.data());
    return runs;
}

std::size_t VtScrollback::scanRuns(const VtCell* cells, int count, std::uint32_t& characterBits) {
    // One pass finds the runs of equal pens and the widest character.
    growTo(m_pens, std::size_t(count) + 1);
    growTo(m_runStarts, std::size_t(count) + 1);
    growTo(m_characters, std::size_t(count) + 1);
    std::size_t runs = 0;
    std::uint32_t characters = 0;
    // Without a branch per cell: every cell writes its column into the next
    // run's slot, which only a change of pen keeps. No colour has its top
    // bits set, so the first cell always starts a run.
    std::uint64_t previousColors = ~std::uint64_t(0);
    std::uint32_t previousAttributes = 0;
    std::uint16_t* starts = m_runStarts.data();
    std::uint32_t* stored = m_characters.data();
    for (int column = 0; column < count; ++column) {
        const VtCell& cell = cells[column];
        const std::uint32_t packed = cell.packed();
        characters |= packed;
        stored[column] = packed & kCharacterBits;
        const std::uint64_t colors = cell.foreground().raw() | (std::uint64_t(cell.background().raw()) << 32);
        const std::uint32_t attributes = packed >> 24;
        starts[runs] = std::uint16_t(column);
        runs += (colors != previousColors) | (attributes != previousAttributes) ? 1 : 0;
        previousColors = colors;
        previousAttributes = attributes;
    }
    for (std::size_t run = 0; run < runs; ++run) m_pens[run] = packPen(cells[starts[run]]);
    characterBits = characters;
    return runs;
}

void VtScrollback::encode(const VtCell* cells, int count, std::uint8_t flags, std::size_t runs,
                          std::uint32_t characters) {
    characters &= kCharacterBits;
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
    const std::size_t runCount = runs;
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
        growTo(m_cellPens, std::size_t(count) + 16);
        std::size_t distinct = 0;
        perCell = true;
        // Whether a pen was seen before is as good as random: the slot is
        // written and the name chosen without a branch on it. The tables in
        // locals: the names written could alias the vectors' own pointers.
        std::uint64_t* pens = m_pens.data();
        const std::uint16_t* starts = m_runStarts.data();
        std::uint8_t* cellPens = m_cellPens.data();
        std::uint64_t* slotKeys = m_slotKeys.data();
        std::uint8_t* slotPens = m_slotPens.data();
        std::uint32_t* slotStamps = m_slotStamps.data();
        const std::uint32_t stamp = m_stamp;
        for (std::size_t run = 0; run < runs; ++run) {
            const std::uint64_t pen = pens[run];
            std::size_t slot = std::size_t((pen * 0x9E3779B97F4A7C15ull) >> 54) & (kSlotCount - 1);
            while (slotStamps[slot] == stamp && slotKeys[slot] != pen) slot = (slot + 1) & (kSlotCount - 1);
            const bool fresh = slotStamps[slot] != stamp;
            if (fresh && distinct == 255) {
                perCell = false;
                break;
            }
            const std::uint8_t name = fresh ? std::uint8_t(distinct) : slotPens[slot];
            slotStamps[slot] = stamp;
            slotKeys[slot] = pen;
            slotPens[slot] = name;
            pens[distinct] = pen;  // never ahead of `run`; kept only when fresh
            distinct += fresh ? 1 : 0;
            // Runs are short: sixteen names at once, the next run writing over
            // what this one stores past its end.
            const std::size_t start = starts[run];
            const std::size_t end = run + 1 < runCount ? starts[run + 1] : std::size_t(count);
            const std::uint64_t names = 0x0101010101010101ull * name;
            std::memcpy(cellPens + start, &names, 8);
            std::memcpy(cellPens + start + 8, &names, 8);
            for (std::size_t column = start + 16; column < end; column += 8) std::memcpy(cellPens + column, &names, 8);
        }
        if (perCell && distinct * 8 + std::size_t(count) < runs * 10) {
            runs = distinct;
        } else {
            // Back to runs: rebuild the pens that were folded together.
            perCell = false;
            for (std::size_t run = 0; run < runCount; ++run) m_pens[run] = packPen(cells[m_runStarts[run]]);
        }
    }
    if (perCell) flags |= perCellFlag;

    Row added{0, 0, std::uint16_t(count), std::uint16_t(runs), flags};
    const std::size_t bytes = rowBytes(added);
    std::uint8_t* out = reserveRow(bytes, added);
    if (count == 0) {
        appendRow(added, bytes);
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
    // From the contiguous copy made above: narrowing it is a loop the
    // compiler turns into a few vector instructions.
    const std::uint32_t* source = m_characters.data();
    switch (characterBytes) {
    case 1:
        for (int column = 0; column < count; ++column) out[column] = std::uint8_t(source[column]);
        break;
    case 2:
        growTo(m_narrowed, std::size_t(count));
        for (int column = 0; column < count; ++column) m_narrowed[std::size_t(column)] = std::uint16_t(source[column]);
        std::memcpy(out, m_narrowed.data(), std::size_t(count) * 2);
        break;
    default: std::memcpy(out, source, std::size_t(count) * 4); break;
    }
    appendRow(added, bytes);
}

void VtScrollback::pushCopy(const VtScrollback& other, int index) {
    if (m_limit == 0) return;
    Row added = other.row(index);
    const std::size_t bytes = rowBytes(added);
    const std::uint8_t* source = other.rowData(added);
    std::uint8_t* out = reserveRow(bytes, added);
    if (bytes > 0) std::memcpy(out, source, bytes);
    appendRow(added, bytes);
    if (added.flags & clusterFlag) {
        const auto found = other.m_clusters.find(other.serial(index));
        if (found != other.m_clusters.end()) m_clusters[serial(m_count - 1)] = found->second;
    }
}

void VtScrollback::readCells(int index, VtCell* cells) const {
    const Row& stored = row(index);
    const std::uint8_t* pens = rowData(stored);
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
        line.forgetRuns();
    } else {
        std::vector<VtCell> cells(stored.cells);
        readCells(index, cells.data());
        std::copy_n(cells.begin(), count, line.data());
        // The second half of this character falls off the edge.
        if (line[count - 1].isWide()) line[count - 1] = VtCell();
        line.forgetRuns();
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
