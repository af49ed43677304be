#pragma once

#include <cstddef>
#include <vector>

namespace qm {

// The tab stops of a screen, one flag a column; a new column gets the default
// stop every eight columns.
class VtTabStops {
public:
    explicit VtTabStops(int columns);

    bool isStop(int column) const { return m_stops[std::size_t(column)]; }
    void set(int column) { m_stops[std::size_t(column)] = true; }
    void clear(int column) { m_stops[std::size_t(column)] = false; }
    void clearAll();
    // Stops in the columns kept stay as they are.
    void resize(int columns);
    // Every column back to the default stops.
    void reset();

private:
    void setDefaults(std::size_t fromColumn);

    std::vector<bool> m_stops;
};

}  // namespace qm
