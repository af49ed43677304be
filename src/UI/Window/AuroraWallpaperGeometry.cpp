#include "UI/Window/AuroraWallpaperGeometry.h"

#include <algorithm>

#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace qm::AuroraWallpaperGeometry {

namespace {

struct BlobMotion {
    double speed;  // radians per second
    double phase;  // radians
    double sizeFactor;
};

// Each blob sweeps across in 2π/speed seconds (103 to 161) and up and down 1.31 times
// faster: a slow Lissajous path round the middle.
constexpr std::array<BlobMotion, blobCount> kAuroraMotions = {{
    {0.061, 0.0, 0.52},
    {0.047, 1.9, 0.62},
    {0.039, 3.7, 0.46},
    {0.055, 5.1, 0.58},
    {0.043, 2.6, 0.40},
}};

}  // namespace

double secondsSinceReference(const QDateTime& now) {
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return double(reference.msecsTo(now)) / 1000.0;
}

std::array<Blob, blobCount> blobs(QSizeF size, double seconds) {
    std::array<Blob, blobCount> result;
    const double w = size.width();
    const double h = size.height();
    for (int i = 0; i < blobCount; ++i) {
        const BlobMotion& motion = kAuroraMotions[std::size_t(i)];
        const double angle = motion.speed * seconds + motion.phase;
        result[std::size_t(i)] = Blob{
            .centre =
                QPointF(w * (0.5 + 0.42 * std::cos(angle)), h * (0.5 + 0.38 * std::sin(1.31 * angle + motion.phase))),
            .radius = w * motion.sizeFactor,
            .index = i,
        };
    }
    return result;
}

void paint(QPainter& painter, QSizeF size, double seconds, const Palette& palette) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QLinearGradient base(QPointF(0, 0), QPointF(size.width(), size.height()));
    base.setColorAt(0.0, palette.base[0]);
    base.setColorAt(0.5, palette.base[1]);
    base.setColorAt(1.0, palette.base[2]);
    painter.fillRect(QRectF(QPointF(0, 0), size), base);
    for (const Blob& blob : blobs(size, seconds)) {
        if (blob.radius <= 0) continue;
        QColor inner = palette.blobs[std::size_t(blob.index)];
        inner.setAlphaF(float(centreOpacity));
        QColor outer = inner;
        outer.setAlphaF(0.0f);
        QRadialGradient light(blob.centre, blob.radius);
        light.setColorAt(0.0, inner);
        light.setColorAt(1.0, outer);
        painter.setBrush(light);
        painter.drawEllipse(blob.centre, blob.radius, blob.radius);
    }
    if (std::ranges::all_of(palette.scrim, [](const QColor& colour) { return colour.alpha() == 0; })) return;
    QLinearGradient scrim(QPointF(0, 0), QPointF(0, size.height()));
    scrim.setColorAt(0.0, palette.scrim[0]);
    scrim.setColorAt(0.5, palette.scrim[1]);
    scrim.setColorAt(1.0, palette.scrim[2]);
    painter.fillRect(QRectF(QPointF(0, 0), size), scrim);
}

}  // namespace qm::AuroraWallpaperGeometry
