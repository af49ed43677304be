#pragma once

#include <algorithm>
#include <array>

#include <QColor>

namespace qm::AnnotationPalette {

// The five stroke colours, sRGB and opaque, in index order.
inline constexpr std::array<std::array<double, 3>, 5> colours{{
    {1.0, 0.42, 0.32},
    {1.0, 0.78, 0.25},
    {0.38, 0.85, 0.55},
    {0.42, 0.68, 1.0},
    {0.95, 0.95, 0.95},
}};

inline int clampedIndex(int index) { return std::clamp(index, 0, static_cast<int>(colours.size()) - 1); }

// A stored index outside the palette draws in its nearest end.
inline QColor colour(int index) {
    const auto& rgb = colours[static_cast<std::size_t>(clampedIndex(index))];
    return QColor::fromRgbF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]));
}

}  // namespace qm::AnnotationPalette
