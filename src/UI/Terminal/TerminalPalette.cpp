#include "UI/Terminal/TerminalPalette.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qm::TerminalPalette {
namespace {

// The basic 16 for the card's background (#08121A): the colours and bright colours
// read at 5:1 or more, dark enough still to carry black text as backgrounds. Black
// stays dark for backgrounds; as text on the default background it is lifted.
constexpr std::array<QRgb, 16> kTerminalBasicColors{
    0xFF484F58, 0xFFE5534B, 0xFF3FB950, 0xFFD29922, 0xFF4C9AFF, 0xFFC678DD, 0xFF39C5CF, 0xFFB1BAC4,
    0xFF8B949E, 0xFFFF7B72, 0xFF56D364, 0xFFE3B341, 0xFF79C0FF, 0xFFD2A8FF, 0xFF56D4DD, 0xFFF0F6FC,
};

constexpr int cubeLevel(int step) { return step == 0 ? 0 : 55 + step * 40; }

double relativeLuminance(QRgb color) {
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> table{};
        for (std::size_t value = 0; value < table.size(); ++value) {
            const double c = double(value) / 255;
            table[value] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    return 0.2126 * linear[std::size_t(qRed(color))] + 0.7152 * linear[std::size_t(qGreen(color))] +
           0.0722 * linear[std::size_t(qBlue(color))];
}

QRgb mix(QRgb from, QRgb to, double amount) {
    const auto channel = [amount](int a, int b) { return int(std::lround(a + (b - a) * amount)); };
    return qRgb(channel(qRed(from), qRed(to)), channel(qGreen(from), qGreen(to)), channel(qBlue(from), qBlue(to)));
}

}  // namespace

QRgb indexed(int index) {
    index &= 0xFF;
    if (index < 16) return kTerminalBasicColors[std::size_t(index)];
    if (index < 232) {
        const int cube = index - 16;
        return qRgb(cubeLevel(cube / 36), cubeLevel((cube / 6) % 6), cubeLevel(cube % 6));
    }
    const int grey = 8 + (index - 232) * 10;
    return qRgb(grey, grey, grey);
}

QRgb resolve(VtColor color, bool foreground, const VtDefaultColors& defaults) {
    switch (color.kind()) {
    case VtColor::Kind::defaultColor: return 0xFF000000u | (foreground ? defaults.foreground : defaults.background);
    case VtColor::Kind::basic:
    case VtColor::Kind::indexed: return indexed(color.index());
    case VtColor::Kind::rgb: return qRgb(color.red(), color.green(), color.blue());
    }
    return 0xFF000000u | defaults.foreground;
}

QRgb text(VtColor foreground, VtColor background, const VtDefaultColors& defaults) {
    const QRgb color = resolve(foreground, true, defaults);
    const bool palette = foreground.kind() == VtColor::Kind::basic || foreground.kind() == VtColor::Kind::indexed;
    if (!palette || !background.isDefault()) return color;
    const QRgb shown = 0xFF000000u | defaults.background;
    if (contrastRatio(color, shown) >= minimumContrast) return color;
    // The least move toward the default foreground that reads, found by halving.
    const QRgb target = 0xFF000000u | defaults.foreground;
    double low = 0;
    double high = 1;
    for (int step = 0; step < 12; ++step) {
        const double middle = (low + high) / 2;
        (contrastRatio(mix(color, target, middle), shown) >= minimumContrast ? high : low) = middle;
    }
    return mix(color, target, high);
}

double contrastRatio(QRgb first, QRgb second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QRgb dimmed(QRgb foreground, QRgb background) {
    return qRgb((qRed(foreground) + qRed(background)) / 2, (qGreen(foreground) + qGreen(background)) / 2,
                (qBlue(foreground) + qBlue(background)) / 2);
}

}  // namespace qm::TerminalPalette
