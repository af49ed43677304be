#include "Terminal/Sessions/Reading/TerminalScreenReading.h"

#include <algorithm>
#include <array>
#include <string>

#include <QVarLengthArray>

#include "Vt/VtEmulator.h"
#include "Vt/VtScreen.h"

namespace qm {
namespace {

// Text over static storage: copies share it without reference counting, as
// string literals do.
QString staticText(const char16_t* units, qsizetype size) {
    return QString(QStringPrivate(nullptr, const_cast<char16_t*>(units), size));
}

// Every basic-plane character as static text, so that a cell's character costs
// no allocation: a screen reading has thousands of cells.
constexpr auto basicPlane = [] {
    std::array<char16_t, 0x10000> units{};
    for (std::size_t unit = 0; unit < units.size(); ++unit) units[unit] = char16_t(unit);
    return units;
}();

// Colour signatures of the palette colours, built once.
class PaletteSignatures {
public:
    static const PaletteSignatures& shared() {
        static const PaletteSignatures signatures;
        return signatures;
    }
    QString basic(std::uint8_t index) const { return text(m_basic[index & 0x0Fu]); }
    QString indexed(std::uint8_t index) const { return text(m_indexed[index]); }

private:
    PaletteSignatures() {
        for (std::size_t index = 0; index < m_basic.size(); ++index)
            m_basic[index] = QStringLiteral("basic:%1").arg(index).toStdU16String();
        for (std::size_t index = 0; index < m_indexed.size(); ++index)
            m_indexed[index] = QStringLiteral("indexed:%1").arg(index).toStdU16String();
    }
    static QString text(const std::u16string& units) { return staticText(units.data(), qsizetype(units.size())); }
    std::array<std::u16string, 16> m_basic;
    std::array<std::u16string, 256> m_indexed;
};

// Equal exactly for equal colours, which is all the composer readers compare.
QString foregroundSignature(VtColor color) {
    switch (color.kind()) {
    case VtColor::Kind::defaultColor: return QStringLiteral("default");
    case VtColor::Kind::basic: return PaletteSignatures::shared().basic(color.index());
    case VtColor::Kind::indexed: return PaletteSignatures::shared().indexed(color.index());
    case VtColor::Kind::rgb: break;
    }
    return QStringLiteral("rgb:%1").arg(color.raw() & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

// Runs of one colour share one signature.
class ForegroundSignatures {
public:
    const QString& of(VtColor color) {
        if (color != m_color) {
            m_color = color;
            m_signature = foregroundSignature(color);
        }
        return m_signature;
    }

private:
    VtColor m_color;
    QString m_signature = QStringLiteral("default");
};

QString characterOf(const VtLine& line, int column, const VtCell& cell) {
    if (cell.isCluster()) return line.cellText(column);
    if (cell.isEmpty()) return QString();
    const char32_t codePoint = cell.codePoint();
    if (codePoint < 0x10000) return staticText(&basicPlane[codePoint], 1);
    return line.cellText(column);
}

// As the status evidence renders a cell: a blank where no character stands.
void appendRendered(QVarLengthArray<QChar, 512>& text, const QString& character) {
    if (character.size() == 1 && !character.front().isNull()) {
        text.append(character.front());
        return;
    }
    const bool hasScalar =
        std::any_of(character.cbegin(), character.cend(), [](QChar unit) { return unit.unicode() != 0; });
    if (hasScalar)
        text.append(character.constData(), character.size());
    else
        text.append(QLatin1Char(' '));
}

// QString::trimmed without an intermediate string.
QString trimmed(const QVarLengthArray<QChar, 512>& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].isSpace()) ++begin;
    while (end > begin && text[end - 1].isSpace()) --end;
    return QString(text.constData() + begin, end - begin);
}

}  // namespace

TerminalScreenReading TerminalScreenReading::of(const VtScreen& screen, const QString& reportedTitle) {
    return {screen.visibleText(), reportedTitle, screen.isAlternateScreen(), screen.modes().bracketedPaste};
}

TerminalScreenReading TerminalScreenReading::of(const VtEmulator& emulator) {
    return of(emulator.screen(), emulator.title());
}

bool TerminalScreenReading::continuesRowAbove(const VtScreen& screen, int row) {
    if (row < 1 || row >= screen.rows() || !screen.rowHasContent(row) || screen.columns() < 1) return false;
    // Only a wrapped row can join the one above; the text decides the rare rest.
    if (!screen.isRowWrapped(row)) return false;
    const int top = screen.topVisibleRow();
    const QString text = screen.text({0, top + row - 1}, {std::min(screen.columns() - 1, 1), top + row});
    return !text.contains(QLatin1Char('\n'));
}

TerminalScreenReading::StyledScreen TerminalScreenReading::styledScreen(const VtScreen& screen) {
    const int columns = std::max(screen.columns(), 0);
    const QString defaultSignature = QStringLiteral("default");
    // Rows with nothing written share one list of blank cells.
    const QList<TerminalStyledCell> blankRow(columns, {QString(), false, defaultSignature});
    ForegroundSignatures signatures;
    StyledScreen styledScreen;
    styledScreen.rows.reserve(screen.rows());
    styledScreen.renderedRows.reserve(screen.rows());
    QVarLengthArray<QChar, 512> text;
    for (int row = 0; row < screen.rows(); ++row) {
        TerminalStyledRow styled{row, {}, continuesRowAbove(screen, row)};
        const VtLine& line = screen.line(row);
        const int stored = std::min(line.size(), columns);
        const auto blank = [](const VtCell& cell) { return cell.packed() == 0 && cell.foreground().isDefault(); };
        int firstWritten = 0;
        while (firstWritten < stored && blank(line[firstWritten])) ++firstWritten;
        if (firstWritten == stored) {
            styled.cells = blankRow;
            styledScreen.renderedRows.append(columns > 0 ? QString(QStringLiteral("")) : QString());
            styledScreen.rows.append(std::move(styled));
            continue;
        }
        styled.cells = QList<TerminalStyledCell>(columns);
        TerminalStyledCell* cells = styled.cells.data();
        text.clear();
        for (int column = 0; column < stored; ++column) {
            const VtCell& cell = line[column];
            TerminalStyledCell& target = cells[column];
            if (blank(cell)) {
                target.foregroundSignature.emplace(defaultSignature);
                text.append(QLatin1Char(' '));
                continue;
            }
            target.character = characterOf(line, column, cell);
            target.isDim = cell.isDim();
            target.foregroundSignature.emplace(signatures.of(cell.foreground()));
            appendRendered(text, target.character);
        }
        for (int column = stored; column < columns; ++column)
            cells[column].foregroundSignature.emplace(defaultSignature);
        text.resize(text.size() + (columns - stored), QLatin1Char(' '));
        styledScreen.renderedRows.append(trimmed(text));
        styledScreen.rows.append(std::move(styled));
    }
    return styledScreen;
}

}  // namespace qm
