#include "Terminal/Sessions/Reading/ScreenTextFold.h"

#include <memory>

#include <QChar>

namespace qm {
namespace {

// Drops nonspacing marks after canonical decomposition, so "é" reads as "e"
// while "…" and other compatibility characters keep their form.
QString withoutDiacritics(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        char32_t codePoint = decomposed.at(i).unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(codePoint) && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1));
            length = 2;
        }
        if (QChar::category(codePoint) != QChar::Mark_NonSpacing) kept.append(decomposed.mid(i, length));
        i += length - 1;
    }
    return kept.normalized(QString::NormalizationForm_C);
}

bool isWhiteSpace(const QString& text, qsizetype index) {
    // No white-space character lies outside the basic plane.
    return text.at(index).isSpace();
}

// Case and diacritics folded, white space not yet collapsed.
QString fullyFolded(const QString& text, const QLocale& locale) {
    return withoutDiacritics(locale.toLower(text)).toCaseFolded().toLower();
}

QString collapsedWhiteSpace(const QString& folded) {
    QString result;
    result.reserve(folded.size());
    qsizetype index = 0;
    while (index < folded.size()) {
        while (index < folded.size() && isWhiteSpace(folded, index)) ++index;
        const qsizetype start = index;
        while (index < folded.size() && !isWhiteSpace(folded, index)) ++index;
        if (index == start) break;
        if (!result.isEmpty()) result.append(QLatin1Char(' '));
        result.append(QStringView(folded).sliced(start, index - start));
    }
    return result;
}

bool mayInteractWithNeighbours(char16_t unit) {
    if (unit < 0x80) return false;
    if (QChar::isSurrogate(unit)) return true;
    switch (QChar::category(char32_t(unit))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_NotAssigned: return true;
    default: break;
    }
    if (QChar::combiningClass(char32_t(unit)) != 0) return true;
    if (QChar::decompositionTag(char32_t(unit)) == QChar::Canonical) return true;
    // Hangul jamo and syllables compose with each other without being marks.
    return (unit >= 0x1100 && unit <= 0x11FF) || (unit >= 0xA960 && unit <= 0xA97F) || unit >= 0xAC00;
}

}  // namespace

ScreenTextFold& ScreenTextFold::current() {
    thread_local std::unique_ptr<ScreenTextFold> table;
    const QLocale locale;
    if (!table || table->m_locale != locale) table = std::make_unique<ScreenTextFold>(locale);
    return *table;
}

ScreenTextFold::UnitFold ScreenTextFold::classify(char16_t unit) const {
    if (unit >= 0xAC00 && unit < 0xE000) return UnitFold::full;  // Hangul syllables, surrogates
    if (mayInteractWithNeighbours(unit)) return UnitFold::full;
    const QString alone(QChar{unit});
    const QString folded = fullyFolded(alone, m_locale);
    if (folded == alone) return QChar::isSpace(char32_t(unit)) ? UnitFold::keptSpace : UnitFold::kept;
    // The lowered letter must itself be kept, so quick output stays quick when folded again.
    const QString lowered(QChar(char16_t(unit + 0x20)));
    if (unit >= u'A' && unit <= u'Z' && folded == lowered && fullyFolded(lowered, m_locale) == lowered)
        return UnitFold::asciiLowered;
    return UnitFold::full;
}

std::optional<QString> ScreenTextFold::quicklyNormalized(QStringView text) {
    if (text.isEmpty()) return QString();
    QString result(text.size(), Qt::Uninitialized);
    QChar* out = result.data();
    qsizetype length = 0;
    bool spacePending = false;
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        switch (at(unit)) {
        case UnitFold::keptSpace: spacePending = length > 0; continue;
        case UnitFold::kept:
            if (spacePending) out[length++] = QLatin1Char(' ');
            spacePending = false;
            out[length++] = character;
            continue;
        case UnitFold::asciiLowered:
            if (spacePending) out[length++] = QLatin1Char(' ');
            spacePending = false;
            out[length++] = QChar(char16_t(unit + 0x20));
            continue;
        case UnitFold::unknown:
        case UnitFold::full: return std::nullopt;
        }
    }
    if (length == 0) return QString();
    result.truncate(length);
    return result;
}

QString ScreenTextFold::normalized(const QString& text) {
    if (std::optional<QString> quick = quicklyNormalized(text)) return *std::move(quick);
    return fullyNormalized(text, m_locale);
}

QString ScreenTextFold::fullyNormalized(const QString& text, const QLocale& locale) {
    return collapsedWhiteSpace(fullyFolded(text, locale));
}

}  // namespace qm
