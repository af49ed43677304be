#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "UI/Terminal/TerminalPalette.h"

namespace qm {
namespace {

// WCAG 2's contrast ratio: relative luminances of the linearised sRGB channels.
double wcagContrast(QRgb first, QRgb second) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&](QRgb color) {
        return 0.2126 * channel(qRed(color)) + 0.7152 * channel(qGreen(color)) + 0.0722 * channel(qBlue(color));
    };
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Every colour a program can pick from the palette reads on the default background
// (4.5:1, WCAG's level for body text), on the dark defaults and in reverse video.
TEST(TerminalPalette, EveryPaletteColourReadsOnTheDefaultBackground) {
    const VtDefaultColors dark;
    const VtDefaultColors reversed{dark.background, dark.foreground};
    for (const VtDefaultColors& defaults : {dark, reversed}) {
        const QRgb background = 0xFF000000u | defaults.background;
        for (int index = 0; index < 256; ++index) {
            std::vector<VtColor> colors{VtColor::indexed(std::uint8_t(index))};
            if (index < 16) colors.push_back(VtColor::basic(std::uint8_t(index)));
            for (const VtColor color : colors) {
                const QRgb text = TerminalPalette::text(color, VtColor(), defaults);
                EXPECT_GE(wcagContrast(text, background), 4.5)
                    << "index " << index << " on " << std::hex << defaults.background;
            }
        }
    }
    // The sixteen basic colours read as they are, black aside: programs also paint
    // backgrounds with it, under light text.
    for (int index = 1; index < 16; ++index) {
        EXPECT_GE(wcagContrast(TerminalPalette::indexed(index), 0xFF000000u | dark.background), 4.5) << index;
    }
}

// Only what would not read changes, and no further than it must.
TEST(TerminalPalette, ColoursThatReadAndBackgroundsStayAsChosen) {
    const VtDefaultColors defaults;
    const QRgb background = 0xFF000000u | defaults.background;
    // Folders in `ls`: bold blue.
    EXPECT_EQ(TerminalPalette::text(VtColor::basic(4), VtColor(), defaults), TerminalPalette::indexed(4));
    EXPECT_EQ(TerminalPalette::text(VtColor::indexed(196), VtColor(), defaults), TerminalPalette::indexed(196));
    // Black text on yellow, and exact colours, are the program's own choice.
    EXPECT_EQ(TerminalPalette::text(VtColor::basic(0), VtColor::basic(3), defaults), TerminalPalette::indexed(0));
    EXPECT_EQ(TerminalPalette::text(VtColor::rgb(1, 2, 3), VtColor(), defaults), qRgb(1, 2, 3));
    EXPECT_EQ(TerminalPalette::resolve(VtColor::basic(0), false, defaults), TerminalPalette::indexed(0));
    const QRgb black = TerminalPalette::text(VtColor::basic(0), VtColor(), defaults);
    EXPECT_LT(wcagContrast(black, background), 4.8);
    EXPECT_EQ(TerminalPalette::text(VtColor(), VtColor(), defaults), 0xFF000000u | defaults.foreground);
}

}  // namespace
}  // namespace qm
