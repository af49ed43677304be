#include "UI/Hud/AttentionRelativeTime.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace qm {

struct AttentionRelativeTime::Formatter {
    std::unique_ptr<icu::RelativeDateTimeFormatter> icu;
};

AttentionRelativeTime::AttentionRelativeTime(const QLocale& locale) : m_formatter(std::make_unique<Formatter>()) {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale has no ICU data of its own; it reads as English.
    const QByteArray name = locale.language() == QLocale::C ? QByteArrayLiteral("en") : locale.name().toUtf8();
    auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(
        icu::Locale(name.constData()), nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_SUCCESS(status)) m_formatter->icu = std::move(formatter);
}

AttentionRelativeTime::~AttentionRelativeTime() = default;

QString AttentionRelativeTime::since(const QDateTime& then, const QDateTime& now) const {
    if (!m_formatter->icu || !then.isValid() || !now.isValid()) return {};
    const qint64 seconds = std::max<qint64>(0, then.secsTo(now));
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    if (seconds == 0) {
        m_formatter->icu->format(UDAT_DIRECTION_PLAIN, UDAT_ABSOLUTE_NOW, text, status);
    } else {
        // The largest unit that fits, counted down so the text never overstates.
        struct Step {
            qint64 seconds;
            URelativeDateTimeUnit unit;
        };
        static constexpr Step kRelativeSteps[] = {{86400, UDAT_REL_UNIT_DAY},
                                                  {3600, UDAT_REL_UNIT_HOUR},
                                                  {60, UDAT_REL_UNIT_MINUTE},
                                                  {1, UDAT_REL_UNIT_SECOND}};
        for (const Step& step : kRelativeSteps) {
            if (seconds < step.seconds) continue;
            m_formatter->icu->formatNumeric(-double(seconds / step.seconds), step.unit, text, status);
            break;
        }
    }
    if (U_FAILURE(status)) return {};
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace qm
