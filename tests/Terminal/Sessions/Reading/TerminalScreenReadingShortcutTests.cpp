// The shortcuts of screen reading against the long way round: folding unit by
// unit against the full locale fold, and the styled screen read in one pass
// against cell-by-cell reading.
#include <gtest/gtest.h>

#include <QLocale>

#include "Terminal/Sessions/Reading/TerminalReadinessPolicy.h"
#include "Terminal/Sessions/Reading/TerminalScreenReading.h"
#include "Terminal/Sessions/Reading/TerminalStatusEvidencePolicy.h"
#include "Vt/VtEmulator.h"
#include "Vt/VtScreen.h"
#include "Vt/VtTestHelpers.h"

namespace qm::terminalscreenreadingshortcuttests {
namespace {

class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

TEST(TerminalScreenReadingShortcuts, NormalizingAgreesWithTheFullFoldInEveryLocale) {
    const char* const texts[] = {
        "  Esc to INTERRUPT\t(12s \xC2\xB7 \xE2\x86\x91 1.2k tokens)  ",
        "\xE2\x97\x8F Read(src/VtScreen.cpp)\n  \xE2\x8E\xBF  Read 812 lines\r\n\xE2\x9D\xAF ",
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 ? for shortcuts \xE2\x94\x80",
        "Caf\xC3\xA9 \xC3\x9C"
        "ber na\xCC\x88ive e\xCC\x81",                                     // precomposed and combining marks
        "ISTANBUL \xC4\xB0stanbul \xC4\xB1\xC4\xB0 Iu\xCC\x87 i\xCC\x87",  // dotted and dotless I
        "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3 \xEF\xBD\x81 \xEF\xBC\x91",  // full-width letters and digit
        "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\xB1",               // Greek final sigma
        "Stra\xC3\x9F"
        "e \xEF\xAC\x81le \xE1\xBA\x9E",                                  // sharp s, ligature, capital sharp s
        "\xED\x95\x9C\xEA\xB8\x80 \xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB",  // Hangul syllables and jamo
        "a\xE2\x80\x80"
        "b\xC2\xA0"
        "c\xE2\x80\x83"
        "d\xE2\x80\xA8"
        "e\xE3\x80\x80"
        "f",                                        // odd spaces
        "\xF0\x9F\x99\x82 smile \xF0\x9D\x90\x80",  // outside the basic plane
        "Responding\xE2\x80\xA6 \xE2\x80\xBA \xC2\xBB \xE2\x9C\xBB",
        "",
        " \n\t ",
    };
    for (const char* localeName : {"en_US", "C", "tr_TR", "az_AZ", "lt_LT", "el_GR", "de_DE"}) {
        const DefaultLocale locale{QLocale(QString::fromLatin1(localeName))};
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(localeName) + " / " + text);
            const QString input = QString::fromUtf8(text);
            // Twice: the first use of a character decides how it is folded from then on.
            for (int pass = 0; pass < 2; ++pass)
                EXPECT_EQ(TerminalReadinessPolicy::normalized(input),
                          TerminalReadinessPolicy::normalizedByFullFold(input));
        }
    }
}

TEST(TerminalScreenReadingShortcuts, ScreenMarkersMatchAcrossLinesAndLocales) {
    // Markers are sought in text whose lines were folded one by one; under a
    // Turkish locale the capital I of a line must still take the full fold.
    const QString screen = QString::fromUtf8("\xE2\x97\x8F Working\nPress ESC\nto INTERRUPT\n");
    for (const char* localeName : {"en_US", "tr_TR"}) {
        SCOPED_TRACE(localeName);
        const DefaultLocale locale{QLocale(QString::fromLatin1(localeName))};
        const TerminalReadinessPolicy::ActivityInput input{.agent = AgentKind::claude, .visibleText = screen};
        const bool turkish = QString::fromLatin1(localeName) == u"tr_TR";
        // "INTERRUPT" folds to a dotless i in Turkish, so the busy marker is not there.
        EXPECT_EQ(TerminalReadinessPolicy::activity(input).kind(),
                  turkish ? TerminalActivitySignal::Kind::indeterminate : TerminalActivitySignal::Kind::busy);
    }
}

// The cells as VtScreen gives them, one call per cell.
QList<TerminalStyledRow> cellByCell(const VtScreen& screen) {
    QList<TerminalStyledRow> rows;
    for (int row = 0; row < screen.rows(); ++row) {
        TerminalStyledRow styled{row, {}, TerminalScreenReading::continuesRowAbove(screen, row)};
        for (int column = 0; column < screen.columns(); ++column) {
            const VtCell cell = screen.cell(row, column);
            const VtColor color = cell.foreground();
            QString signature;
            switch (color.kind()) {
            case VtColor::Kind::defaultColor: signature = "default"; break;
            case VtColor::Kind::basic: signature = QStringLiteral("basic:%1").arg(color.index()); break;
            case VtColor::Kind::indexed: signature = QStringLiteral("indexed:%1").arg(color.index()); break;
            case VtColor::Kind::rgb:
                signature = QStringLiteral("rgb:%1").arg(color.raw() & 0xFFFFFF, 6, 16, QChar('0'));
                break;
            }
            styled.cells.append({screen.cellText(row, column), cell.isDim(), signature});
        }
        rows.append(styled);
    }
    return rows;
}

TEST(TerminalScreenReadingShortcuts, StyledScreenMatchesCellByCellReading) {
    VtEmulator emulator(24, 8);
    test::feed(
        emulator,
        "\x1b[2mdim\x1b[0m \x1b[31mred\x1b[0m \x1b[38;5;200mpal\x1b[0m \x1b[38;2;1;2;3mrgb\x1b[38;2;1;2;4mX\x1b[0m\r\n"
        "wide \xE4\xB8\xAD\xE6\x96\x87 e\xCC\x81 \xF0\x9F\x99\x82 \xE2\x9D\xAF\r\n"
        "\x1b[44m\x1b[K\x1b[0m\r\n"                     // a blank row with only a background colour
        "\x1b[2m   \x1b[0m  \x1b[32m \x1b[0m tail\r\n"  // blank cells that carry a style
        "\r\n"
        "0123456789012345678901234567890 wraps\r\n");
    const VtScreen& screen = emulator.screen();
    const TerminalScreenReading::StyledScreen styled = TerminalScreenReading::styledScreen(screen);
    const QList<TerminalStyledRow> expected = cellByCell(screen);
    ASSERT_EQ(styled.rows.size(), expected.size());
    for (qsizetype row = 0; row < expected.size(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(styled.rows[row], expected[row]);
    }
    EXPECT_EQ(styled.renderedRows, TerminalStatusEvidencePolicy::renderedRows(expected, {}));

    // Rows no span touches come from the unexcluded rendering; the others are rendered anew.
    const QList<TerminalComposerCellSpan> spans{{1, {0, 4}}, {6, {2, 30}}};
    EXPECT_EQ(TerminalStatusEvidencePolicy::renderedRows(expected, spans, styled.renderedRows),
              TerminalStatusEvidencePolicy::renderedRows(expected, spans));
}

}  // namespace
}  // namespace qm::terminalscreenreadingshortcuttests
