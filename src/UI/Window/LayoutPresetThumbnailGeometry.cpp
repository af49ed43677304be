#include "UI/Window/LayoutPresetThumbnailGeometry.h"

#include <algorithm>

namespace qm::LayoutPresetThumbnailGeometry {

namespace {

constexpr double kInset = 7;

QRectF clamped(double x, double y, double width, double height) {
    return QRectF(x, y, std::max(width, 0.0), std::max(height, 0.0));
}

}  // namespace

QList<QRectF> frames(CanvasLayoutMode mode, QSizeF size, double gap) {
    const double w = std::max(size.width() - 2 * kInset, 1.0);
    const double h = std::max(size.height() - 2 * kInset, 1.0);
    const double e = (w - gap) / 2;
    const double f = (h - gap) / 2;
    const double i = kInset;
    switch (mode) {
    case CanvasLayoutMode::autoGrid:
        return {clamped(i, i, e, f), clamped(i + e + gap, i, e, f), clamped(i, i + f + gap, e, f),
                clamped(i + e + gap, i + f + gap, e, f)};
    case CanvasLayoutMode::focusStack: {
        const double m = 0.64 * w;
        return {clamped(i, i, m, h), clamped(i + m + gap, i, w - m - gap, f),
                clamped(i + m + gap, i + f + gap, w - m - gap, f)};
    }
    case CanvasLayoutMode::twoColumns: return {clamped(i, i, e, h), clamped(i + e + gap, i, e, h)};
    case CanvasLayoutMode::sideBySide: {
        const double c = (w - 2 * gap) / 3;
        QList<QRectF> list;
        for (int k = 0; k < 3; ++k) list.append(clamped(i + k * (c + gap), i, c, h));
        return list;
    }
    case CanvasLayoutMode::stacked: {
        const double r = (h - 2 * gap) / 3;
        QList<QRectF> list;
        for (int k = 0; k < 3; ++k) list.append(clamped(i, i + k * (r + gap), w, r));
        return list;
    }
    case CanvasLayoutMode::manual:
        return {clamped(i, i, 0.58 * w, 0.62 * h), clamped(i + 0.42 * w, i + 0.38 * h, 0.58 * w, 0.62 * h)};
    }
    return {};
}

}  // namespace qm::LayoutPresetThumbnailGeometry
