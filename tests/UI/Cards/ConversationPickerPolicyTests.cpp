// The texts both conversation pickers show of a saved conversation.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "UI/Cards/ConversationPickerPolicy.h"

namespace qm::conversationpickerpolicytests {
namespace {

using Record = ConversationPickerPolicy::Record;

Record record(QDateTime updatedAt, std::optional<QString> directory) {
    return Record{.id = QStringLiteral("019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7b"),
                  .title = QStringLiteral("fix lint"),
                  .updatedAt = std::move(updatedAt),
                  .directory = std::move(directory),
                  .codename = std::nullopt,
                  .resumeBlockReason = std::nullopt};
}

TEST(ConversationRowMetadata, SaysUnknownForWhatIsNotKnown) {
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QDateTime known(QDate(2025, 1, 2), QTime(15, 4, 5), Qt::UTC);
    const QString knownText = locale.toString(known.toLocalTime(), QLocale::LongFormat);
    struct Case {
        const char* name;
        Record record;
        bool savedUpdateKnown;
        QString updated;
        QString folder;
    };
    const Case cases[] = {
        {"known", record(known, QStringLiteral("/home/me/app")), true, knownText, QStringLiteral("/home/me/app")},
        {"not saved", record(known, QStringLiteral("/home/me/app")), false, QStringLiteral("Unknown"),
         QStringLiteral("/home/me/app")},
        {"distant past", record(Record::distantPast(), std::nullopt), true, QStringLiteral("Unknown"),
         QStringLiteral("Unknown")},
        {"invalid time, empty folder", record(QDateTime(), QString()), true, QStringLiteral("Unknown"),
         QStringLiteral("Unknown")},
        // A folder name that could break the line or turn the text around is one plain line.
        {"folder with controls", record(known, QStringLiteral("/tmp/a\nb\u202Ec")), true, knownText,
         QStringLiteral("/tmp/a b c")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            ConversationPickerPolicy::conversationRowMetadata(c.record, c.savedUpdateKnown, locale),
            "Conversation ID: 019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7b\nUpdated: " + c.updated + "\nFolder: " + c.folder);
    }
}

TEST(ConversationRowMetadata, RelativeTimesAreShortAndUnknownForTheDistantPast) {
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QDateTime now(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    struct Case {
        QDateTime date;
        QString text;
    };
    const Case cases[] = {
        {Record::distantPast(), QStringLiteral("unknown")},
        {QDateTime(), QStringLiteral("unknown")},
        {now, QStringLiteral("now")},
        {now.addSecs(-59), QStringLiteral("now")},
        {now.addSecs(-120), QStringLiteral("2 min ago")},
        {now.addSecs(-3 * 3600 - 5), QStringLiteral("3 hr ago")},
        {now.addDays(-1), QStringLiteral("1 day ago")},
        {now.addDays(-2), QStringLiteral("2 days ago")},
        {now.addDays(-15), QStringLiteral("2 wk ago")},
        {now.addDays(-400), QStringLiteral("1 yr ago")},
        {now.addSecs(300), QStringLiteral("in 5 min")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(ConversationPickerPolicy::relativeDate(c.date, now, locale), c.text);
    }
}

TEST(ConversationRowMetadata, IdentifierLine) {
    Record withCodename = record(QDateTime(), std::nullopt);
    withCodename.codename = QStringLiteral("Juniper");
    EXPECT_EQ(ConversationPickerPolicy::identifierLine(withCodename, "019a2b3c"), "019a2b3c · Juniper");
    EXPECT_EQ(ConversationPickerPolicy::identifierLine(record(QDateTime(), std::nullopt), "019a2b3c-9"), "019a2b3c-9");
    EXPECT_EQ(ConversationPickerPolicy::identifierLine(withCodename, QStringLiteral("019a\u202Eb3c")),
              "019a b3c · Juniper");
}

}  // namespace
}  // namespace qm::conversationpickerpolicytests
