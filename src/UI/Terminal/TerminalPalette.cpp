#include "UI/Terminal/TerminalPalette.h"

#include <array>

namespace qm::TerminalPalette {
namespace {

// xterm's default 16 colours.
constexpr std::array<QRgb, 16> kTerminalBasicColors{
    0xFF000000, 0xFFCD0000, 0xFF00CD00, 0xFFCDCD00, 0xFF0000EE, 0xFFCD00CD, 0xFF00CDCD, 0xFFE5E5E5,
    0xFF7F7F7F, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF5C5CFF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};

constexpr int cubeLevel(int step) { return step == 0 ? 0 : 55 + step * 40; }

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

QRgb dimmed(QRgb foreground, QRgb background) {
    return qRgb((qRed(foreground) + qRed(background)) / 2, (qGreen(foreground) + qGreen(background)) / 2,
                (qBlue(foreground) + qBlue(background)) / 2);
}

}  // namespace qm::TerminalPalette
