// The history search stepping through a fixture home, and the picker model on top of it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/AgentConversationHistorySearch.h"
#include "Agents/Catalog/AgentConversationPickerCatalog.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"

namespace qm::agentconversationhistorysearchtests {
namespace {

using namespace std::chrono_literals;
using Search = AgentConversationHistorySearch;
using Record = Search::Record;

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

// Time that moves a second at every look, so that a window of seconds closes by itself.
class RacingClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    Nanoseconds uptime() const override { return std::chrono::seconds(++m_reads); }
    TimerId schedule(Nanoseconds, std::function<void()>) override { return 0; }
    void cancel(TimerId) override {}

private:
    mutable std::atomic<qint64> m_reads{0};
};

class HistorySearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(project()));
    }
    QString home() const { return root.filePath("home"); }
    QString project() const { return root.filePath("home/app"); }

    void write(const QString& path, const QByteArray& bytes, qint64 secondsAgo = 0) {
        test::writeDatedFile(path, bytes, secondsAgo);
    }
    // A Codex rollout of `folder`, titled by its first prompt when it has one.
    void rollout(const QString& id, const QString& folder, const QString& prompt, int secondsAgo) {
        QByteArray bytes = line({{"type", "session_meta"}, {"payload", QJsonObject{{"id", id}, {"cwd", folder}}}});
        if (!prompt.isEmpty())
            bytes +=
                line({{"type", "event_msg"}, {"payload", QJsonObject{{"type", "user_message"}, {"message", prompt}}}});
        write(home() + QString("/.codex/sessions/2025/0%1/01/rollout-x-%2.jsonl").arg(1 + secondsAgo % 9).arg(id),
              bytes, secondsAgo);
    }
    std::shared_ptr<Search> search(const QString& agent, const QString& query) {
        return std::make_shared<Search>(agent, project(), query, home(), 40, clock);
    }

    QTemporaryDir root;
    ManualClock clock;
};

TEST_F(HistorySearchTest, ACodexHistoryIsWalkedInBoundedStepsUntilCompleteAndKeepsTheFortyNewest) {
    for (int i = 0; i < 1000; ++i) {
        const QString folder = i % 10 == 0 ? home() : project();
        rollout(QString("0000%1-aaaa-7bbb-8ccc-dddddddddddd").arg(i, 4, 10, QChar(u'0')), folder,
                QString("task %1").arg(i), 5000 - i);
    }
    rollout("feedface-0000-7000-8000-000000000000", project(), "", 1);

    const std::shared_ptr<Search> everything = search("codex", "");
    Search::Page page;
    qint64 lastScanned = 0;
    int steps = 0;
    while (!page.complete) {
        page = everything->step(160, 0.12);
        EXPECT_GT(page.scanned, lastScanned);
        lastScanned = page.scanned;
        ASSERT_LT(++steps, 100);
    }
    EXPECT_GT(steps, 5);
    ASSERT_EQ(page.matches.size(), 40);
    EXPECT_TRUE(page.hasMoreMatches);
    EXPECT_EQ(page.matches.first().title, "task 999");
    for (const Record& record : page.matches) EXPECT_NE(record.title, "Saved Codex conversation");
    EXPECT_EQ(everything->step(160, 0.12), page) << "a complete search reads nothing more";

    // An untitled rollout is found only by the start of its identifier.
    const auto finds = [&](const QString& query) {
        const std::shared_ptr<Search> found = search("codex", query);
        Search::Page result;
        while (!result.complete) result = found->step(400, 1);
        return result.matches;
    };
    const QList<Record> byID = finds("FEEDFACE");
    ASSERT_EQ(byID.size(), 1);
    EXPECT_EQ(byID.first().title, "Saved Codex conversation");
    EXPECT_TRUE(finds("face").isEmpty());
    const QList<Record> byWords = finds("task 998");
    ASSERT_EQ(byWords.size(), 1);
    EXPECT_EQ(byWords.first().id, "00000998-aaaa-7bbb-8ccc-dddddddddddd");
    EXPECT_TRUE(finds("task 990").isEmpty()) << "another folder's thread";
}

TEST_F(HistorySearchTest, GroksPromptHistorySkipsAnOversizedLineAndShellCommands) {
    const QString folder =
        home() + "/.grok/sessions/" + TerminalPresentationPolicy::grokSessionDirectoryName(project());
    const QString first = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString second = QUuid::createUuid().toString(QUuid::WithoutBraces);
    write(folder + "/" + first + "/chat_history.jsonl", "{}\n", 100);
    write(folder + "/" + second + "/chat_history.jsonl", "{}\n", 10);
    const QByteArray huge = line({{"session_id", first}, {"prompt", QString(600'000, u'x')}});
    write(folder + "/prompt_history.jsonl", huge + line({{"session_id", first}, {"prompt", "refactor the parser"}}) +
                                                line({{"session_id", second}, {"prompt", "ls"}, {"is_bash", true}}) +
                                                line({{"session_id", second}, {"prompt", "write docs"}}));
    const std::shared_ptr<Search> all = search("grok", "");
    Search::Page page;
    while (!page.complete) page = all->step(0, 1);
    ASSERT_EQ(page.matches.size(), 2);
    EXPECT_EQ(page.matches[0].title, "write docs");
    EXPECT_EQ(page.matches[1].title, "refactor the parser");
    EXPECT_EQ(page.warning, std::nullopt);

    const Search::Page shell = search("shell", "")->step(160, 0.12);
    EXPECT_TRUE(shell.complete);
    EXPECT_TRUE(shell.matches.isEmpty());
    EXPECT_EQ(shell.warning, std::nullopt);
    // Zero entries still take one step.
    EXPECT_EQ(search("grok", "")->step(0, 0).scanned, 1);
}

TEST_F(HistorySearchTest, DatabaseRowsAreDatedInSecondsOrMillisecondsAndABadSchemaIsSaidOnce) {
    const QString path = home() + "/.local/share/opencode/opencode.db";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    const QByteArray rows =
        "create table session(id text, title text, directory text, time_updated real);"
        "insert into session values('b', 'in seconds', '" +
        project().toUtf8() + "', 1700000000);insert into session values('a', 'in milliseconds', '" +
        project().toUtf8() + "', 1700000000000);insert into session values('c', 'elsewhere', '/x', 1);";
    ASSERT_EQ(sqlite3_exec(db, rows.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    Search::Page page;
    const std::shared_ptr<Search> found = search("opencode", "");
    while (!page.complete) page = found->step(1, 1);
    ASSERT_EQ(page.matches.size(), 2);
    EXPECT_EQ(page.matches[0].updatedAt, page.matches[1].updatedAt);
    EXPECT_EQ(page.matches[0].id, "a") << "equal times go by identifier";
    EXPECT_EQ(page.scanned, 4);

    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "drop table session;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const Search::Page changed = search("opencode", "")->step(1, 1);
    EXPECT_EQ(changed.warning, "This agent's history format has changed. Some saved conversations may be unavailable.");
    EXPECT_TRUE(changed.complete) << "no session files to fall back on";
}

// Whether `work` ends while a pipe stands at `pipePath` with no writer. One that waits on the
// pipe is released afterwards by opening it for writing, so that the test itself ends.
bool endsBesideAPipe(const QString& pipePath, const std::function<void()>& work) {
    const QByteArray path = QFile::encodeName(pipePath);
    if (::mkfifo(path.constData(), 0600) != 0) return false;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool ended = test::waitUntil([&] { return done.load(); });
    while (!done) {
        const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        test::waitUntil([&] { return done.load(); }, std::chrono::milliseconds(100));
    }
    worker.join();
    return ended;
}

// A pipe where Grok's or OpenCode's database should be is not opened: it would hold the
// worker that lists or searches conversations for good.
TEST_F(HistorySearchTest, APipeWhereADatabaseShouldBeIsPassedOver) {
    const QString grok = home() + "/.grok/sessions";
    const QString opencode = home() + "/.local/share/opencode";
    ASSERT_TRUE(QDir().mkpath(grok + "/" + TerminalPresentationPolicy::grokSessionDirectoryName(project())));
    ASSERT_TRUE(QDir().mkpath(opencode));

    Search::Page grokPage;
    EXPECT_TRUE(endsBesideAPipe(grok + "/session_search.sqlite", [&] {
        const std::shared_ptr<Search> found = search("grok", "");
        for (int steps = 0; steps < 100 && !grokPage.complete; ++steps) grokPage = found->step(10, 1);
    }));
    EXPECT_TRUE(grokPage.complete);
    EXPECT_TRUE(grokPage.matches.isEmpty());

    Search::Page openCodePage;
    EXPECT_TRUE(
        endsBesideAPipe(opencode + "/opencode.db", [&] { openCodePage = search("opencode", "")->step(10, 1); }));
    EXPECT_TRUE(openCodePage.matches.isEmpty());

    // The catalog's own listing reads the same Grok index beside the session folders.
    const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(
        QDir().mkpath(grok + "/" + TerminalPresentationPolicy::grokSessionDirectoryName(project()) + "/" + session));
    ASSERT_TRUE(QFile::remove(grok + "/session_search.sqlite"));
    EXPECT_TRUE(endsBesideAPipe(grok + "/session_search.sqlite",
                                [&] { (void)AgentConversationCatalog::grokConversations(home(), project()); }));
}

TEST_F(HistorySearchTest, AToolsSearchStopsAtItsWindowAsIncompleteNeverEmptyAndFinal) {
    for (int i = 0; i < 400; ++i)
        rollout(QUuid::createUuid().toString(QUuid::WithoutBraces), project(), QString("job %1").arg(i), i);
    RacingClock racing;
    const auto slow = std::make_shared<Search>("codex", project(), "job", home(), 40, racing);
    std::optional<Search::Outcome> outcome;
    auto running = [](std::shared_ptr<Search> search, const Clock& clock,
                      std::optional<Search::Outcome>& out) -> QCoro::Task<void> {
        out = co_await Search::searchWithin(std::move(search), clock);
    }(slow, racing, outcome);
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->incomplete);
    EXPECT_FALSE(outcome->page.complete);
}

class PickerCatalogTest : public HistorySearchTest {
protected:
    bool settle(AgentConversationPickerCatalog& picker) {
        return test::waitUntil([&] {
            clock.advance(50ms);
            return !picker.isLoading();
        });
    }
    // Without moving the clock, so that a slow machine cannot run a search past its window.
    static bool finish(AgentConversationPickerCatalog& picker) {
        return test::waitUntil([&] { return !picker.isLoading(); });
    }
    static Record record(const QString& id, qint64 seconds) {
        return {.id = id, .title = id, .updatedAt = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)};
    }
};

TEST_F(PickerCatalogTest, RecentConversationsAreDedupedAndOnlyTheLastTypedRequestRuns) {
    AgentConversationPickerCatalog picker(home(), clock);
    int loads = 0;
    const auto loader = [&loads]() -> QCoro::Task<QList<Record>> {
        ++loads;
        QList<Record> recent;
        for (int i = 0; i < 60; ++i) recent.append(record(QString("c%1").arg(i % 45), 1000 + i));
        co_return recent;
    };
    for (int i = 0; i < 3; ++i) picker.start("claude", project(), "   ", true, false, loader);
    ASSERT_TRUE(settle(picker));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(picker.records().size(), 40);
    EXPECT_EQ(picker.records().first().id, "c14");

    const QList<Record> withSelection = picker.listed(record("picked", 1));
    EXPECT_EQ(withSelection.last().id, "picked");
    EXPECT_EQ(picker.listed(picker.records().first()).size(), 40);
}

TEST_F(PickerCatalogTest, AStoppedSearchKeepsItsResultsAndContinuesWhereItStopped) {
    for (int i = 0; i < 600; ++i)
        rollout(QUuid::createUuid().toString(QUuid::WithoutBraces), project(), QString("job %1").arg(i), i);
    AgentConversationPickerCatalog picker(home(), clock);
    // Stopped as the first page is published, as a user's click between two pages would.
    QList<Record> kept;
    const QMetaObject::Connection stopping = QObject::connect(&picker, &AgentConversationPickerCatalog::changed, [&] {
        if (picker.records().isEmpty() || !kept.isEmpty()) return;
        kept = picker.records();
        picker.stop();
    });
    picker.start("codex", project(), "job", false, false, {});
    ASSERT_TRUE(test::waitUntil([&] { return !kept.isEmpty(); }));
    QObject::disconnect(stopping);
    EXPECT_EQ(picker.records(), kept);
    EXPECT_FALSE(picker.isLoading());
    EXPECT_TRUE(picker.searchIncomplete());
    EXPECT_EQ(picker.warningText(),
              "Search stopped. Your results and selection are kept. Refresh or continue searching.");

    picker.start("codex", project(), "job", false, true, {});
    EXPECT_EQ(picker.records(), kept) << "continuing clears nothing first";
    ASSERT_TRUE(finish(picker));
    EXPECT_FALSE(picker.searchIncomplete());
    EXPECT_EQ(picker.records().size(), 40);
    EXPECT_TRUE(picker.hasMoreMatches());
    // A finished search has nothing left to continue.
    picker.stop();
    EXPECT_FALSE(picker.searchIncomplete());

    picker.start("codex", project(), "job 5", false, true, {});
    EXPECT_TRUE(picker.records().isEmpty()) << "another text starts afresh";
    EXPECT_FALSE(picker.hasMoreMatches());
    ASSERT_TRUE(finish(picker));
    EXPECT_FALSE(picker.records().isEmpty());
}

}  // namespace
}  // namespace qm::agentconversationhistorysearchtests
