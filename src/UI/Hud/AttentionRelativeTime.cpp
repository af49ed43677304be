#include "UI/Hud/AttentionRelativeTime.h"

namespace qm {

AttentionRelativeTime::AttentionRelativeTime(const QLocale& locale) : m_text(locale) {}

QString AttentionRelativeTime::since(const QDateTime& then, const QDateTime& now) const {
    if (!m_text.isAvailable() || !then.isValid() || !now.isValid()) return {};
    const qint64 seconds = std::max<qint64>(0, then.secsTo(now));
    if (seconds == 0) return m_text.now();
    // The largest unit that fits, counted down so the text never overstates.
    struct Step {
        qint64 seconds;
        RelativeDateText::Unit unit;
    };
    static constexpr Step kRelativeSteps[] = {{86400, RelativeDateText::Unit::day},
                                              {3600, RelativeDateText::Unit::hour},
                                              {60, RelativeDateText::Unit::minute},
                                              {1, RelativeDateText::Unit::second}};
    for (const Step& step : kRelativeSteps) {
        if (seconds >= step.seconds) return m_text.ago(double(seconds / step.seconds), step.unit);
    }
    return {};
}

}  // namespace qm
