#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "Foundation/Text/RelativeDateText.h"

namespace qm {

// How long ago something happened, short and in the user's language ("now",
// "12 sec. ago", "3 min. ago", "2 hr. ago", "4 days ago"), by ICU's relative date
// formatter. Counts whole seconds; a time ahead of `now` reads as now. Main thread only.
class AttentionRelativeTime {
public:
    explicit AttentionRelativeTime(const QLocale& locale = QLocale());

    QString since(const QDateTime& then, const QDateTime& now) const;

private:
    RelativeDateText m_text;
};

}  // namespace qm
