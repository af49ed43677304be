#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include "Orchestrator/Toolkit/FileSearchPolicy.h"
#include "Orchestrator/Toolkit/FileSearchTool.h"
#include "Orchestrator/Toolkit/FileToolsFixture.h"

namespace qm::filesearchtooltests {

namespace {

using test::FileToolsFixture;

QStringList texts(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& item : value.toArray()) out << item.toString();
    return out;
}

class FileSearchToolTest : public FileToolsFixture {
protected:
    void SetUp() override {
        FileToolsFixture::SetUp();
        write("Documents/Report.txt", "The quarterly numbers");
        write("Documents/notes/groceries.md", "eggs, milk");
        write("Documents/photo.png", QByteArray("\x89PNG\r\n", 6));
        write("Documents/.hidden-report.txt", "draft");
        ASSERT_TRUE(QFile::link(at("Documents/Report.txt"), at("Documents/report-link.txt")));
        ASSERT_TRUE(QFile::link(at("Documents/notes"), at("Documents/report-folder")));
    }

    QJsonObject search(QJsonObject args) {
        if (!args.contains("path")) args.insert("path", "~/Documents");
        return call(ToolName::searchFiles, args);
    }
};

TEST_F(FileSearchToolTest, FindsByNameWithEveryKeyAndNeverFollowsLinks) {
    const QJsonObject found = search({{"query", "REPORT"}});
    EXPECT_EQ(found, (QJsonObject{{"results", QJsonArray{"~/Documents/.hidden-report.txt", "~/Documents/Report.txt"}},
                                  {"scope", at("Documents")},
                                  {"search_mode", "name"},
                                  {"offset", 0},
                                  {"limit", 20},
                                  {"total_found", 2},
                                  {"has_more", false},
                                  {"next_offset", 2},
                                  {"spotlight_succeeded", false},
                                  {"filesystem_fallback_used", true},
                                  {"spotlight_truncated", false},
                                  {"filesystem_entries_checked", 7},
                                  {"coverage_complete", true},
                                  {"note", FileSearchTool::completeNote}}));
}

TEST_F(FileSearchToolTest, FindsByContentAndSaysWhatItCouldNotSearch) {
    const QJsonObject found = search({{"query", "QUARTERLY"}, {"search_mode", "content"}});
    EXPECT_EQ(found.size(), 14);
    EXPECT_EQ(texts(found.value("results")), QStringList{"~/Documents/Report.txt"});
    // The image's content could not be searched.
    EXPECT_FALSE(found.value("coverage_complete").toBool());
    EXPECT_EQ(found.value("note").toString(), FileSearchTool::incompleteNote);

    const QJsonObject inFolder = search({{"query", "milk"}, {"search_mode", "content"}, {"path", "~/Documents/notes"}});
    EXPECT_EQ(texts(inFolder.value("results")), QStringList{"~/Documents/notes/groceries.md"});
    EXPECT_TRUE(inFolder.value("coverage_complete").toBool());
}

TEST_F(FileSearchToolTest, FiltersByKindAndDate) {
    write("Documents/old-report.pdf", "x", 3600 * 24 * 10);
    const auto iso = [](qint64 secondsAgo) {
        return QDateTime::currentDateTimeUtc().addSecs(-secondsAgo).toString(Qt::ISODate);
    };
    struct Case {
        const char* name;
        QJsonObject args;
        QStringList expected;
    } cases[] = {
        {"folders only", {{"query", "notes"}, {"kind", "Directory"}}, {"~/Documents/notes"}},
        {"images only", {{"query", "o"}, {"kind", "image"}}, {"~/Documents/photo.png"}},
        {"pdf only", {{"query", "report"}, {"kind", "pdf"}}, {"~/Documents/old-report.pdf"}},
        {"unknown kind filters nothing",
         {{"query", "report."}, {"kind", "song"}},
         {"~/Documents/.hidden-report.txt", "~/Documents/Report.txt", "~/Documents/old-report.pdf"}},
        {"after a day ago",
         {{"query", "report"}, {"modified_after", iso(86400)}},
         {"~/Documents/.hidden-report.txt", "~/Documents/Report.txt"}},
        {"before a day ago", {{"query", "report"}, {"modified_before", iso(86400)}}, {"~/Documents/old-report.pdf"}},
    };
    for (const Case& c : cases) EXPECT_EQ(texts(search(c.args).value("results")), c.expected) << c.name;
}

TEST_F(FileSearchToolTest, RefusesWhatItCannotSearch) {
    const QJsonObject unclear{{"error", "Provide a search query and name or content mode."}};
    const QJsonObject badDates{
        {"error", "Use valid ISO 8601 modified_after/modified_before dates in ascending order."}};
    struct Case {
        const char* name;
        QJsonObject args;
        QJsonObject expected;
    } cases[] = {
        {"blank query", {{"query", " \n "}}, unclear},
        {"capitalised mode", {{"query", "report"}, {"search_mode", "Name"}}, unclear},
        {"missing folder",
         {{"query", "report"}, {"path", "~/Nowhere/../Gone"}},
         {{"error", "The requested search folder does not exist."}, {"scope", at("Gone")}}},
        {"a file is no folder",
         {{"query", "report"}, {"path", "~/Documents/Report.txt"}},
         {{"error", "The requested search folder does not exist."}, {"scope", at("Documents/Report.txt")}}},
        {"date without time", {{"query", "report"}, {"modified_after", "2025-03-01"}}, badDates},
        {"reversed dates",
         {{"query", "report"}, {"modified_after", "2025-03-02T00:00:00Z"}, {"modified_before", "2025-03-01T00:00:00Z"}},
         badDates},
    };
    for (const Case& c : cases) EXPECT_EQ(search(c.args), c.expected) << c.name;

    const QJsonObject sameInstant = search({{"query", "report"},
                                            {"modified_after", "2025-03-01T09:30:00Z"},
                                            {"modified_before", "2025-03-01T10:30:00+01:00"}});
    EXPECT_EQ(sameInstant.value("total_found").toInt(), 0);
    EXPECT_FALSE(sameInstant.contains("error"));
}

TEST_F(FileSearchToolTest, PagesTheSortedDistinctPaths) {
    struct Case {
        const char* name;
        qint64 offset, limit;
        QStringList results;
        qint64 reportedOffset, reportedLimit, nextOffset;
        bool hasMore;
    } cases[] = {
        {"first page of one", 0, 1, {"~/Documents/.hidden-report.txt"}, 0, 1, 1, true},
        {"limit 0 is 1", 1, 0, {"~/Documents/Report.txt"}, 1, 1, 2, false},
        {"limit 500 is 100", 0, 500, {"~/Documents/.hidden-report.txt", "~/Documents/Report.txt"}, 0, 100, 2, false},
        {"past the end", 5, 20, {}, 5, 20, 2, false},
        {"negative offset", -3, 20, {"~/Documents/.hidden-report.txt", "~/Documents/Report.txt"}, 0, 20, 2, false},
    };
    for (const Case& c : cases) {
        const QJsonObject page = search({{"query", "report"}, {"offset", c.offset}, {"limit", c.limit}});
        EXPECT_EQ(texts(page.value("results")), c.results) << c.name;
        EXPECT_EQ(page.value("offset").toInteger(), c.reportedOffset) << c.name;
        EXPECT_EQ(page.value("limit").toInteger(), c.reportedLimit) << c.name;
        EXPECT_EQ(page.value("next_offset").toInteger(), c.nextOffset) << c.name;
        EXPECT_EQ(page.value("has_more").toBool(), c.hasMore) << c.name;
        EXPECT_EQ(page.value("total_found").toInteger(), 2) << c.name;
    }
    FileSearchRequest request;
    request.limit = 10;
    EXPECT_EQ(request.page({"/b", "/a", "/b", "/B"}), (FileSearchRequest::Page{{"/B", "/a", "/b"}, 3, false}));
}

TEST_F(FileSearchToolTest, WalkStopsAtItsBoundsAndAtCancellation) {
    FileSearchRequest request;
    request.query = "e";
    request.root = at("Documents");
    request.mode = "name";
    const auto bounded = request.filesystemFallback(3, 3.0, {});
    EXPECT_EQ(bounded.visited, 3);
    EXPECT_FALSE(bounded.complete);
    const auto whole = request.filesystemFallback(7, 3.0, {});
    EXPECT_EQ(whole.visited, 7);
    EXPECT_TRUE(whole.complete);
    const auto outOfTime = request.filesystemFallback(100, 0.0, {});
    EXPECT_EQ(outOfTime.visited, 0);
    EXPECT_FALSE(outOfTime.complete);
    const auto cancelled = request.filesystemFallback(100, 3.0, cancelledToken());
    EXPECT_FALSE(cancelled.complete);

    EXPECT_EQ(call(ToolName::searchFiles, {{"query", "report"}}, cancelledToken()).value("status").toString(),
              "cancelled");
}

TEST_F(FileSearchToolTest, MatchesQuotesAndStarsLiterally) {
    write("Quotes/it's*done.txt", "a 'quoted*' word");
    write("Quotes/its-done.txt", "a quoted word");
    EXPECT_EQ(texts(search({{"query", "'s*"}, {"path", "~/Quotes"}}).value("results")),
              QStringList{"~/Quotes/it's*done.txt"});
    EXPECT_EQ(
        texts(search({{"query", "'QUOTED*'"}, {"search_mode", "content"}, {"path", "~/Quotes"}}).value("results")),
        QStringList{"~/Quotes/it's*done.txt"});
}

TEST_F(FileSearchToolTest, AFolderOfMoreThanTwentyThousandEntriesIsCheckedInPart) {
    ASSERT_TRUE(QDir(home).mkpath("Crowd"));
    for (int i = 0; i <= FileSearchRequest::walkEntryLimit; ++i) {
        QFile file(at(QStringLiteral("Crowd/f%1").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QJsonObject found = search({{"query", "f1"}, {"path", "~/Crowd"}});
    EXPECT_EQ(found.value("filesystem_entries_checked").toInteger(), FileSearchRequest::walkEntryLimit);
    EXPECT_FALSE(found.value("coverage_complete").toBool());
    EXPECT_TRUE(found.value("has_more").toBool());
    EXPECT_EQ(found.value("note").toString(), FileSearchTool::incompleteNote);
}

TEST(FileSearchDateTest, AcceptsOnlyInternetDateTimes) {
    const struct {
        const char* text;
        bool parses;
    } cases[] = {{"2025-03-01T09:30:00Z", true},
                 {"2025-03-01T09:30:00+02:00", true},
                 {"2025-03-01", false},
                 {"2025-03-01T09:30:00", false},
                 {"2025-03-01T09:30:00.5Z", false},
                 {"2025-02-30T09:30:00Z", false},
                 {"yesterday", false}};
    for (const auto& c : cases) EXPECT_EQ(FileSearchRequest::parseDate(c.text).has_value(), c.parses) << c.text;
    EXPECT_EQ(*FileSearchRequest::parseDate("2025-03-01T11:30:00+02:00"),
              QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC));
}

}  // namespace
}  // namespace qm::filesearchtooltests
