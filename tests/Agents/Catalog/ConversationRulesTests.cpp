#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "Agents/Catalog/ConversationRules.h"

namespace qm::TerminalPresentationPolicy {
namespace {

ConversationRecord at(const QString& id, const QString& title, qint64 seconds) {
    return {.id = id, .title = title, .updatedAt = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)};
}

TEST(ConversationRules, TitlesComeFromTheUsersRequestOnOneLineAndAreCut) {
    const QString ninety(90, u'a');
    const struct {
        const char* label;
        QString text;
        QString title;
    } cases[] = {
        {"the query between its tags", "<env>x</env>\n<user_query>\n\t fix   the\n bug \n</user_query> tail",
         "fix the bug"},
        {"an opening tag alone is a tag", "<user_query> fix it", "fix it"},
        {"a tag keeps words apart", "one<b>two", "one two"},
        {"a long bracketed run stays", "a <" + QString(81, u'x') + "> b", "a <" + QString(81, u'x') + "> b"},
        {"white space only", " \n\t ", ""},
        {"ninety characters stay whole", ninety, ninety},
        {"ninety-one are cut with an ellipsis", ninety + "b", QString(89, u'a') + QChar(0x2026)},
        {"the cut loses a trailing space", QString(88, u'a') + " " + QString(5, u'b'),
         QString(88, u'a') + QChar(0x2026)},
        {"characters, not code units", QString(95, QChar(0x00E9)).normalized(QString::NormalizationForm_D),
         QString(89, QChar(0x00E9)).normalized(QString::NormalizationForm_D) + QChar(0x2026)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(conversationTitle(c.text), c.title);
    }
    EXPECT_EQ(acceptedTitle("  <command>ls</command> "), std::nullopt);
    EXPECT_EQ(acceptedTitle(" \n "), std::nullopt);
    EXPECT_EQ(acceptedTitle("  run the tests\n"), "run the tests");
}

TEST(ConversationRules, ACodeNameIsOneCapitalisedWordOfLetters) {
    for (const char* yes : {"Zeno", " Zoë\t", "Ärger"}) EXPECT_TRUE(looksLikeCodename(QString::fromUtf8(yes))) << yes;
    for (const char* no : {"", "zeno", "Two Words", "Re-do", "R2", "Abcdefghijklmnopqrstuvwxy"})
        EXPECT_FALSE(looksLikeCodename(QString::fromUtf8(no))) << no;
}

TEST(ConversationRules, ContentTextIsTheTextOrTheFirstTextBlock) {
    EXPECT_EQ(userText(QJsonValue(QString())), QString());
    const QJsonArray blocks{QJsonObject{{"type", "image"}, {"text", "not this"}},
                            QJsonObject{{"type", "input_text"}, {"text", ""}}, QJsonObject{{"text", "this one"}}};
    EXPECT_EQ(userText(blocks), "this one");
    EXPECT_EQ(userText(QJsonValue(3)), std::nullopt);
    EXPECT_EQ(userText(QJsonArray{1, 2}), std::nullopt);
    EXPECT_EQ(userText(QJsonValue()), std::nullopt);
}

TEST(ConversationRules, TimesAreSecondsMillisecondsOrStrictInternetDates) {
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    EXPECT_EQ(parseTimestamp(1'750'000'000), moment);
    EXPECT_EQ(parseTimestamp(1'750'000'000'000.0), moment);
    EXPECT_EQ(parseTimestamp(QStringLiteral("1750000000")), moment);
    EXPECT_EQ(parseTimestamp(QStringLiteral("2025-06-15T15:06:40Z")), moment);
    EXPECT_EQ(parseTimestamp(QStringLiteral("2025-06-15T17:06:40.000+02:00")), moment);
    EXPECT_EQ(parseTimestamp(QStringLiteral("2025-06-15T15:06:40.250Z")), moment.addMSecs(250));
    for (const char* unreadable : {" 1750000000", "2025-06-15 15:06:40Z", "2025-06-15T15:06:40", "soon", ""})
        EXPECT_EQ(parseTimestamp(QString::fromLatin1(unreadable)), std::nullopt) << unreadable;
    EXPECT_EQ(parseTimestamp(QJsonObject{}), std::nullopt);
    EXPECT_EQ(parseTimestamp(QJsonValue::Null), std::nullopt);
}

TEST(ConversationRules, DuplicatesKeepTheLatestOrTheFirstAndComeNewestFirst) {
    const QList<ConversationRecord> merged =
        deduplicatedByID({at("a", "first a", 10), at("b", "old b", 5), at("a", "same time a", 10), at("b", "new b", 20),
                          at("c", "c", 15)});
    ASSERT_EQ(merged.size(), 3);
    EXPECT_EQ(merged[0].title, "new b");
    EXPECT_EQ(merged[1].title, "c");
    EXPECT_EQ(merged[2].title, "first a");
}

TEST(ConversationRules, AQueryMatchesTitlesLooselyOrTheStartOfAnID) {
    const QList<ConversationRecord> records{at("9F3A-1", "Fix the Café login bug", 1), at("b2", "Write docs", 2)};
    const auto ids = [&](const QString& query) {
        QStringList found;
        for (const ConversationRecord& record : filtered(records, query)) found.append(record.id);
        return found;
    };
    EXPECT_EQ(ids("   "), (QStringList{"9F3A-1", "b2"}));
    EXPECT_EQ(ids("CAFE LOGIN"), QStringList{"9F3A-1"});
    EXPECT_EQ(ids("bug login"), QStringList{"9F3A-1"});
    EXPECT_EQ(ids("9f3a"), QStringList{"9F3A-1"});
    EXPECT_EQ(ids("login docs"), QStringList{});
}

TEST(ConversationRules, ProjectFolderNamesOfClaudeCodeAndGrok) {
    EXPECT_EQ(claudeProjectDirectoryName("/home/me/my_project.v2 x"), "-home-me-my-project-v2-x");
    EXPECT_EQ(claudeProjectDirectoryName(QString::fromUtf8("/tmp/Café")), QString::fromUtf8("-tmp-Café"));
    EXPECT_EQ(grokSessionDirectoryName("/home/me/a b~c"), "%2Fhome%2Fme%2Fa%20b~c");
    EXPECT_EQ(grokSessionDirectoryName(QString::fromUtf8("/tmp/Café→x")), QString::fromUtf8("%2Ftmp%2FCafé%E2%86%92x"));
}

// What may reach an agent's command line and name its files.
// Codex's ids begin with the time they were made: two made in the same minute share more
// than the eight characters a list shows, and the list shows as many as tell them apart.
TEST(ConversationRules, AListShowsAsMuchOfEachIDAsTellsItFromTheOthers) {
    const QString a = "01a2cbf7-1c2d-7e3f-a702-069014fc3fb7";
    const QString b = "01a2cbf7-4410-7b02-9c11-5e0a7d3b0c21";
    const QString c = "01a2b7dc-db62-7f23-a702-069014fc3fb7";
    const struct {
        const char* label;
        QStringList ids;
        QStringList shown;
    } cases[] = {
        {"apart within eight", {c, "019a2b3c-0000-7000-8000-000000000000"}, {"01a2b7dc", "019a2b3c"}},
        {"the same start", {a, b, c}, {"01a2cbf7-1", "01a2cbf7-4", "01a2b7dc"}},
        {"one alone", {a}, {"01a2cbf7"}},
        {"a short id whole", {"abc", a}, {"abc", "01a2cbf7"}},
        {"one the start of another", {"01a2cbf7", a}, {"01a2cbf7", "01a2cbf7-"}},
        {"the same id twice", {a, a}, {"01a2cbf7", "01a2cbf7"}},
        {"none", {}, {}},
    };
    for (const auto& row : cases) EXPECT_EQ(distinguishingPrefixes(row.ids), row.shown) << row.label;
}

TEST(ConversationRules, OnlyAPlainIdentifierIsResumable) {
    const struct {
        QString id;
        bool resumable;
    } cases[] = {
        {"3f2a1111-0000-4000-8000-000000000001", true},
        {"ses_01HXYZ", true},
        {"thread.v2-a", true},
        {"", false},
        {"-c", false},
        {"--dangerously-bypass-approvals-and-sandbox", false},
        {"../../etc/passwd", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a..b", false},
        {"a\nb", false},
        {"a\x01"
         "b",
         false},
        {QString(QChar(0)) + "x", false},
        {"a" + QString(QChar(0x7F)) + "b", false},
        {"a" + QString(QChar(0x2028)) + "b", false},
        {"a" + QString(QChar(0x202E)) + "b", false},
        {QString(maximumConversationIDLength, u'a'), true},
        {QString(maximumConversationIDLength + 1, u'a'), false},
        // A session id of 900 KB, as an agent once wrote one.
        {"3f2a1111-0000-4000-8000-" + QString(900 * 1024, u'0'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isResumableConversationID(c.id), c.resumable) << c.id.left(80).toStdString();
}

}  // namespace
}  // namespace qm::TerminalPresentationPolicy
