#pragma once

#include <array>

#include <QColor>
#include <QDateTime>
#include <QPointF>
#include <QSizeF>

class QPainter;

namespace qm::AuroraWallpaperGeometry {

inline constexpr int blobCount = 5;
// Each blob's colour at its centre, fading to nothing at its radius.
inline constexpr double centreOpacity = 0.55;

// One disc of coloured light, `index` the row of the palette's blob colours it takes.
struct Blob {
    QPointF centre;
    double radius = 0;
    int index = 0;
};

// The colours, from the theme: the base gradient's three stops (top-left to
// bottom-right), one per blob, opaque, and the scrim's three stops (top, middle, bottom)
// laid over the whole; a scrim left transparent lays nothing.
struct Palette {
    std::array<QColor, 3> base;
    std::array<QColor, blobCount> blobs;
    std::array<QColor, 3> scrim{QColor(Qt::transparent), QColor(Qt::transparent), QColor(Qt::transparent)};
};

// The picture's clock: seconds since 1 January 2001, 00:00 UTC, so the picture is the
// same whenever it is drawn at the same moment.
double secondsSinceReference(const QDateTime& now);

// The blobs over a `size` picture at `seconds`, in painting order. The width sets
// every radius, the vertical extent too.
std::array<Blob, blobCount> blobs(QSizeF size, double seconds);

// Paints the whole picture over (0, 0, size): the diagonal base gradient, then the
// blobs, each over the ones before it, then the scrim's vertical gradient.
void paint(QPainter& painter, QSizeF size, double seconds, const Palette& palette);

}  // namespace qm::AuroraWallpaperGeometry
