#include "Foundation/Text/RelativeDateText.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace qm {
namespace {

URelativeDateTimeUnit icuUnit(RelativeDateText::Unit unit) {
    switch (unit) {
    case RelativeDateText::Unit::second: return UDAT_REL_UNIT_SECOND;
    case RelativeDateText::Unit::minute: return UDAT_REL_UNIT_MINUTE;
    case RelativeDateText::Unit::hour: return UDAT_REL_UNIT_HOUR;
    case RelativeDateText::Unit::day: return UDAT_REL_UNIT_DAY;
    case RelativeDateText::Unit::week: return UDAT_REL_UNIT_WEEK;
    case RelativeDateText::Unit::month: return UDAT_REL_UNIT_MONTH;
    case RelativeDateText::Unit::year: return UDAT_REL_UNIT_YEAR;
    }
    return UDAT_REL_UNIT_SECOND;
}

QString fromIcu(const icu::UnicodeString& text, UErrorCode status) {
    if (U_FAILURE(status)) return {};
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

struct RelativeDateText::Formatter {
    Formatter(const icu::Locale& locale, Style style) {
        UErrorCode status = U_ZERO_ERROR;
        const UDateRelativeDateTimeFormatterStyle icuStyle = style == Style::full ? UDAT_STYLE_LONG : UDAT_STYLE_SHORT;
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(locale, nullptr, icuStyle,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_SUCCESS(status)) icu = std::move(made);
    }

    std::unique_ptr<icu::RelativeDateTimeFormatter> icu;
};

RelativeDateText::RelativeDateText()
    : m_formatter(std::make_unique<Formatter>(icu::Locale::getDefault(), Style::short_)) {}

RelativeDateText::RelativeDateText(const QLocale& locale, Style style)
    : m_formatter(std::make_unique<Formatter>(
          icu::Locale(locale.language() == QLocale::C ? "en" : locale.name().toUtf8().constData()), style)) {}

RelativeDateText::~RelativeDateText() = default;

bool RelativeDateText::isAvailable() const { return m_formatter->icu != nullptr; }

QString RelativeDateText::ago(double count, Unit unit) const {
    if (!isAvailable()) return {};
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts the past as a negative offset.
    m_formatter->icu->formatNumeric(-count, icuUnit(unit), text, status);
    return fromIcu(text, status);
}

QString RelativeDateText::now() const {
    if (!isAvailable()) return {};
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    m_formatter->icu->format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
    return fromIcu(text, status);
}

}  // namespace qm
