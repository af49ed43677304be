#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QLocale>
#include <QString>
#include <QStringView>

namespace qm {

// Folds screen text for marker searches: case and diacritics under a locale, white space
// collapsed. Most screen text is made of units that fold alone; the table learns each unit
// once and folds such text in one pass, and only other text takes the full fold. A table
// belongs to one thread (`current`).
class ScreenTextFold {
public:
    // How one UTF-16 unit fares under the full fold. A unit that the fold leaves
    // alone (or only ASCII-lowers) and that can neither compose with nor change
    // the casing of its neighbours folds the same in any text, so text made only
    // of such units can skip the locale lowering and normalization passes.
    enum class UnitFold : std::uint8_t { unknown, kept, keptSpace, asciiLowered, full };

    explicit ScreenTextFold(const QLocale& locale) : m_locale(locale) {}

    // The table for the current default locale on this thread.
    static ScreenTextFold& current();

    const QLocale& locale() const { return m_locale; }
    // Inline: the quick fold asks it once per unit of every screen.
    UnitFold at(char16_t unit) {
        UnitFold& fold = m_units[unit];
        if (fold == UnitFold::unknown) fold = classify(unit);
        return fold;
    }

    // Normalized text by the unit table; none when some unit needs the full fold.
    std::optional<QString> quicklyNormalized(QStringView text);
    // The quick fold where it applies, the full fold otherwise; the two always agree.
    QString normalized(const QString& text);
    // Case and diacritics folded under `locale`, every run of white space one space, none
    // at either end: the long way, for every input.
    static QString fullyNormalized(const QString& text, const QLocale& locale);

private:
    UnitFold classify(char16_t unit) const;

    QLocale m_locale;
    std::array<UnitFold, 0x10000> m_units{};
};

}  // namespace qm
