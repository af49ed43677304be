#include "Vt/VtLine.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace qm {

namespace {

void appendCodePoint(QString& text, char32_t codePoint) {
    if (codePoint < 0x10000) {
        text.append(QChar(char16_t(codePoint)));
    } else {
        text.append(QChar::highSurrogate(codePoint));
        text.append(QChar::lowSurrogate(codePoint));
    }
}

// Once a row has collected this many cluster entries per column, the stale
// ones (overwritten cells) are dropped.
constexpr std::size_t clusterGarbageFactor = 2;

}  // namespace

VtLine::VtLine(int columns, VtColor background)
    : m_cells(std::size_t(std::max(columns, 0)), VtCell::blank(background)) {
    if (!background.isDefault()) noteWritten(0, size(), VtCell::blank(background).pen());
}

VtLine::VtLine(const VtLine& other)
    : m_cells(other.m_cells),
      m_extent(other.m_extent),
      m_runs(other.m_runs),
      m_runsKnown(other.m_runsKnown),
      m_wrapped(other.m_wrapped) {
    if (other.m_clusters) m_clusters = std::make_unique<std::vector<std::u32string>>(*other.m_clusters);
}

VtLine& VtLine::operator=(const VtLine& other) {
    if (this != &other) *this = VtLine(other);
    return *this;
}

VtCell VtLine::cellAt(int column) const {
    if (column >= 0 && column < size()) return m_cells[std::size_t(column)];
    return {};
}

bool VtLine::hasContent() const {
    return std::any_of(m_cells.begin(), m_cells.end(),
                       [](const VtCell& cell) { return !cell.isEmpty() || cell.isWideTrailer(); });
}

std::u32string VtLine::cellCodePoints(int column) const {
    if (column < 0 || column >= size()) return {};
    const VtCell& cell = m_cells[std::size_t(column)];
    if (cell.isCluster()) {
        if (m_clusters && cell.clusterIndex() < m_clusters->size()) return (*m_clusters)[cell.clusterIndex()];
        return {};
    }
    if (cell.isEmpty()) return {};
    return std::u32string(1, cell.codePoint());
}

QString VtLine::cellText(int column) const {
    QString text;
    for (char32_t codePoint : cellCodePoints(column)) appendCodePoint(text, codePoint);
    return text;
}

void VtLine::appendCombining(int column, char32_t codePoint) {
    if (column < 0 || column >= size()) return;
    VtCell& cell = m_cells[std::size_t(column)];
    if (cell.isWideTrailer()) return;
    if (!m_clusters) m_clusters = std::make_unique<std::vector<std::u32string>>();
    if (cell.isCluster() && cell.clusterIndex() < m_clusters->size()) {
        std::u32string& cluster = (*m_clusters)[cell.clusterIndex()];
        // A runaway stream of marks on one cell must not grow without bound.
        if (cluster.size() < 32) cluster.push_back(codePoint);
        return;
    }
    if (m_clusters->size() >= clusterGarbageFactor * m_cells.size() + 8) collectClusters();
    // A mark on a cell never written sits on a space, as xterm draws it.
    std::u32string cluster{cell.isEmpty() ? U' ' : cell.codePoint(), codePoint};
    m_clusters->push_back(std::move(cluster));
    cell.makeCluster(std::uint32_t(m_clusters->size() - 1));
    if (column >= m_extent) noteWritten(column, column + 1, cell.pen());
}

QString VtLine::text(int from, int to) const {
    QString text;
    from = std::max(from, 0);
    for (int column = from; column < to; ++column) {
        if (column >= size()) {
            text.append(QLatin1Char(' '));
            continue;
        }
        const VtCell& cell = m_cells[std::size_t(column)];
        if (cell.isWideTrailer()) continue;
        if (cell.isCluster()) {
            for (char32_t codePoint : cellCodePoints(column)) appendCodePoint(text, codePoint);
        } else if (cell.isEmpty()) {
            text.append(QLatin1Char(' '));
        } else {
            appendCodePoint(text, cell.codePoint());
        }
    }
    return text;
}

int VtLine::lengthWithoutTrailingBlanks() const {
    int length = size();
    while (length > 0) {
        const VtCell& cell = m_cells[std::size_t(length - 1)];
        if (!cell.isEmpty() && !(cell.codePoint() == U' ' && !cell.isCluster())) break;
        if (cell.isWideTrailer()) break;
        --length;
    }
    return length;
}

QString VtLine::text() const { return text(0, lengthWithoutTrailingBlanks()); }

void VtLine::clear(VtColor background) {
    assert(tracksCells());
    fill(0, size(), VtCell::blank(background));
    m_clusters.reset();
    m_wrapped = false;
}

void VtLine::resize(int columns, VtColor background) {
    columns = std::max(columns, 0);
    const int oldSize = size();
    m_cells.resize(std::size_t(columns), VtCell::blank(background));
    if (columns < oldSize) {
        if (m_extent > columns) {
            m_extent = columns;
            if (m_runsKnown) dropRunsFrom(columns);
        }
        if (columns > 0 && m_cells[std::size_t(columns - 1)].isWide()) {
            // The second half of this character falls off the edge.
            m_cells[std::size_t(columns - 1)] = VtCell::blank(background);
            noteWritten(columns - 1, columns, VtCell::blank(background).pen());
        }
    } else if (!background.isDefault()) {
        noteWritten(oldSize, columns, VtCell::blank(background).pen());
    }
}

void VtLine::fill(int from, int to, const VtCell& cell) {
    from = std::clamp(from, 0, size());
    to = std::clamp(to, from, size());
    if (cell == VtCell()) {
        // The usual erase: a never-written cell is all zero bytes, as every
        // cell past the extent is already.
        const int written = std::min(to, m_extent);
        if (written > from) {
            std::memset(static_cast<void*>(m_cells.data() + from), 0, std::size_t(written - from) * sizeof(VtCell));
        }
        noteErased(from, to);
        return;
    }
    std::fill(m_cells.begin() + from, m_cells.begin() + to, cell);
    noteWritten(from, to, cell.pen());
}

void VtLine::copyCell(int column, const VtLine& source, int sourceColumn) {
    VtCell cell = source[sourceColumn];
    if (cell.isCluster()) {
        if (!m_clusters) m_clusters = std::make_unique<std::vector<std::u32string>>();
        m_clusters->push_back(source.cellCodePoints(sourceColumn));
        cell.makeCluster(std::uint32_t(m_clusters->size() - 1));
    }
    m_cells[std::size_t(column)] = cell;
    noteWritten(column, column + 1, cell.pen());
}

void VtLine::collectClusters() {
    if (!m_clusters) return;
    // Several cells may share one entry (a repeated character).
    std::vector<std::uint32_t> remap(m_clusters->size(), UINT32_MAX);
    std::vector<std::u32string> kept;
    for (VtCell& cell : m_cells) {
        if (!cell.isCluster()) continue;
        const std::uint32_t index = cell.clusterIndex();
        if (index >= m_clusters->size()) continue;
        if (remap[index] == UINT32_MAX) {
            remap[index] = std::uint32_t(kept.size());
            kept.push_back((*m_clusters)[index]);
        }
        cell.makeCluster(remap[index]);
    }
    if (kept.empty()) {
        m_clusters.reset();
    } else {
        *m_clusters = std::move(kept);
    }
}

void VtLine::noteWrittenAnywhere(int from, int to, const VtPen& pen) {
    if (from >= to) return;
    if (from == 0 && to >= m_extent) {
        // Everything written so far is replaced: the runs are known again.
        m_runs.clear();
        m_runsKnown = true;
    } else if (!m_runsKnown) {
        m_extent = std::max(m_extent, to);
        return;
    } else if (from > m_extent) {
        appendRun(m_extent, VtPen());  // the never-written cells between
    } else if (to < m_extent) {
        // Inside the written cells: splitting runs is not worth it for how rarely this happens.
        forgetRuns();
        return;
    } else {
        dropRunsFrom(from);
    }
    appendRun(from, pen);
    m_extent = to;
}

void VtLine::noteErased(int from, int to) {
    if (from >= to || from >= m_extent) return;
    if (to < m_extent) {
        noteWritten(from, to, VtPen());
        return;
    }
    m_extent = from;
    if (from == 0) {
        m_runs.clear();
        m_runsKnown = true;
    } else if (m_runsKnown) {
        dropRunsFrom(from);
    }
}

void VtLine::forgetRuns() {
    m_runs.clear();
    m_runsKnown = false;
    m_extent = size();
}

void VtLine::appendRun(int start, const VtPen& pen) {
    if (!m_runs.empty() && m_runs.back().pen == pen) return;
    m_runs.push_back({start, pen});
}

void VtLine::dropRunsFrom(int column) {
    while (!m_runs.empty() && m_runs.back().start >= column) m_runs.pop_back();
}

bool VtLine::tracksCells() const {
    if (m_extent < 0 || m_extent > size()) return false;
    for (int column = m_extent; column < size(); ++column) {
        if (!(m_cells[std::size_t(column)] == VtCell())) return false;
    }
    if (!m_runsKnown) return true;
    if (m_extent == 0) return m_runs.empty();
    if (m_runs.empty() || m_runs.front().start != 0) return false;
    for (std::size_t run = 0; run < m_runs.size(); ++run) {
        const int end = run + 1 < m_runs.size() ? m_runs[run + 1].start : m_extent;
        if (m_runs[run].start >= end) return false;
        if (run > 0 && m_runs[run - 1].pen == m_runs[run].pen) return false;
        for (int column = m_runs[run].start; column < end; ++column) {
            if (m_cells[std::size_t(column)].pen() != m_runs[run].pen) return false;
        }
    }
    return true;
}

}  // namespace qm
