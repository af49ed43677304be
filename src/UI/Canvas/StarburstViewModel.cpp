#include "UI/Canvas/StarburstViewModel.h"

#include <algorithm>
#include <cmath>

#include <QBrush>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace qm {
namespace {

// Texels per point of the star: sharp where the particles grow.
constexpr int kStarScale = 2;

QUrl pngDataUrl(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64()));
}

QImage whiteWithCoverage(const QImage& coverage) {
    QImage image(coverage.size(), QImage::Format_ARGB32);
    for (int y = 0; y < coverage.height(); ++y) {
        for (int x = 0; x < coverage.width(); ++x)
            image.setPixel(x, y, qRgba(255, 255, 255, qAlpha(coverage.pixel(x, y))));
    }
    return image;
}

QImage drawStar() {
    // Tips 9 points from the centre on the axes, inner corners 2.6 points out on the diagonals.
    const double inner = 2.6 * std::sqrt(0.5);
    QPainterPath star;
    star.moveTo(10, 1);
    star.lineTo(10 + inner, 10 - inner);
    star.lineTo(19, 10);
    star.lineTo(10 + inner, 10 + inner);
    star.lineTo(10, 19);
    star.lineTo(10 - inner, 10 + inner);
    star.lineTo(1, 10);
    star.lineTo(10 - inner, 10 - inner);
    star.closeSubpath();
    // Drawn as coverage alone, then made white: the particles tint it with the theme's colours.
    QImage coverage(20 * kStarScale, 20 * kStarScale, QImage::Format_Alpha8);
    coverage.fill(0);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(kStarScale, kStarScale);
        painter.fillPath(star, QBrush(Qt::SolidPattern));
    }
    return whiteWithCoverage(coverage);
}

}  // namespace

StarburstViewModel::StarburstViewModel(QObject* parent) : QObject(parent) {}

void StarburstViewModel::setBounds(QSizeF bounds) {
    if (bounds == m_bounds) return;
    m_bounds = bounds;
    Q_EMIT boundsChanged();
}

QSizeF StarburstViewModel::emitterSizeFor(QSizeF bounds) {
    const auto side = [](double length) { return length - 30 <= 10 ? 10.0 : length - 30; };
    return {side(bounds.width()), side(bounds.height())};
}

QUrl StarburstViewModel::starImage() const {
    static const QUrl image = pngDataUrl(drawStar());
    return image;
}

double StarburstViewModel::opacityAt(double perSecond, double age) {
    return std::clamp(1 - perSecond * std::max(age, 0.0), 0.0, 1.0);
}

}  // namespace qm
