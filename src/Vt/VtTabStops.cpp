#include "Vt/VtTabStops.h"

#include <algorithm>

namespace qm {

namespace {

constexpr std::size_t kTabWidth = 8;

}  // namespace

VtTabStops::VtTabStops(int columns) : m_stops(std::size_t(columns), false) { setDefaults(0); }

void VtTabStops::clearAll() { std::fill(m_stops.begin(), m_stops.end(), false); }

void VtTabStops::resize(int columns) {
    const std::size_t kept = m_stops.size();
    m_stops.resize(std::size_t(columns), false);
    setDefaults(kept);
}

void VtTabStops::reset() { setDefaults(0); }

void VtTabStops::setDefaults(std::size_t fromColumn) {
    for (std::size_t column = fromColumn; column < m_stops.size(); ++column) {
        m_stops[column] = column > 0 && column % kTabWidth == 0;
    }
}

}  // namespace qm
