#include "UI/Cards/ConversationPickerPolicy.h"

#include <QStringList>

#include "Foundation/Text/DisplayText.h"

namespace qm::ConversationPickerPolicy {

namespace {

bool isKnownTime(const QDateTime& date) { return date.isValid() && date > Record::distantPast(); }

// One span of the relative text: how many seconds a unit holds and its short name.
struct RelativeUnit {
    qint64 seconds;
    const char* name;
    const char* plural;
};

constexpr RelativeUnit kRelativeUnits[] = {
    {365LL * 24 * 3600, "yr", "yr"},
    {30LL * 24 * 3600, "mo", "mo"},
    {7LL * 24 * 3600, "wk", "wk"},
    {24LL * 3600, "day", "days"},
    {3600, "hr", "hr"},
    {60, "min", "min"},
};

}  // namespace

QString conversationRowMetadata(const Record& record, bool savedUpdateKnown, const QLocale& locale) {
    const QString unknown = QStringLiteral("Unknown");
    const QString updated = savedUpdateKnown && isKnownTime(record.updatedAt)
                                ? locale.toString(record.updatedAt.toLocalTime(), QLocale::LongFormat)
                                : unknown;
    const QString folder =
        record.directory && !record.directory->isEmpty() ? DisplayText::singleLine(*record.directory) : unknown;
    return QStringList{QStringLiteral("Conversation ID: ") + DisplayText::singleLine(record.id),
                       QStringLiteral("Updated: ") + updated, QStringLiteral("Folder: ") + folder}
        .join(u'\n');
}

QString relativeDate(const QDateTime& date, const QDateTime& now, const QLocale& locale) {
    if (!isKnownTime(date)) return QStringLiteral("unknown");
    const qint64 seconds = date.secsTo(now);
    const qint64 span = seconds < 0 ? -seconds : seconds;
    for (const RelativeUnit& unit : kRelativeUnits) {
        if (span < unit.seconds) continue;
        const qint64 count = span / unit.seconds;
        const QString amount = locale.toString(count) + u' ' + QLatin1String(count == 1 ? unit.name : unit.plural);
        return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
    }
    return QStringLiteral("now");
}

QString identifierLine(const Record& record, const QString& shownID) {
    QString line = DisplayText::singleLine(shownID);
    if (record.codename && !record.codename->isEmpty())
        line += QStringLiteral(" · ") + DisplayText::singleLine(*record.codename);
    return line;
}

}  // namespace qm::ConversationPickerPolicy
