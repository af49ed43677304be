#include <gtest/gtest.h>

#include "Terminal/Tasks/AgentWorkStatusPolicy.h"

using namespace qm;

namespace {

const QDateTime kNoon(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

AgentWorkStatusRecord record(const QString& title, const QString& work, bool active = false, int minutesAgo = 0,
                             const QUuid& terminal = QUuid::createUuid()) {
    AgentWorkStatusRecord r;
    r.terminalID = terminal;
    r.taskID = QUuid::createUuid();
    r.terminalTitle = title;
    r.agentName = QStringLiteral("Codex");
    r.status = active ? QStringLiteral("running") : QStringLiteral("completed");
    r.workDescription = work;
    r.active = active;
    r.updatedAt = kNoon.addSecs(-60 * minutesAgo);
    return r;
}

QStringList titles(const QList<AgentWorkStatusRecord>& records) {
    QStringList out;
    for (const auto& r : records) out.append(r.terminalTitle);
    return out;
}

}  // namespace

TEST(AgentWorkStatusPolicy, ScoresWorkAndIdentityMatches) {
    // The score shows only through the order, so each query ranks a record of a known
    // score against probes that score just below and just above it.
    const auto rank = [](const QString& query, const AgentWorkStatusRecord& subject) {
        return titles(AgentWorkStatusPolicy::records(query, {subject}));
    };
    const AgentWorkStatusRecord login = record("A", "Fix the login-form layout");
    EXPECT_EQ(rank("login", login), QStringList{"A"});
    EXPECT_EQ(rank("login layout", login), QStringList{"A"});
    EXPECT_EQ(rank("login banana", login), QStringList{});

    // work == phrase (1200) > work contains phrase (900) > every word in work (700) > identity (500).
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid(), d = QUuid::createUuid();
    QList<AgentWorkStatusRecord> records{
        record("contains words", "fix the login form layout now", false, 0, a),
        record("exact", "Fix the login-form layout", false, 0, b),
        record("contains phrase", "please fix the login form layout", false, 0, c),
        record("fix the login form layout", "unrelated", true, 0, d),
    };
    records[0].workDescription = "layout fix the form login";
    EXPECT_EQ(titles(AgentWorkStatusPolicy::records("fix the login form layout", records)),
              (QStringList{"exact", "contains phrase", "fix the login form layout", "contains words"}));
}

TEST(AgentWorkStatusPolicy, AgentNamesFoldAndActiveRecordsWinTies) {
    AgentWorkStatusRecord claude = record("Left", "write docs");
    claude.agentName = QStringLiteral("Claude Code");
    AgentWorkStatusRecord active = record("Right", "write docs", true);
    active.agentName = QStringLiteral("Claude Code");
    EXPECT_EQ(titles(AgentWorkStatusPolicy::records("CLAUDE", {claude, active})), (QStringList{"Right", "Left"}));

    AgentWorkStatusRecord cafe = record("Cafe card", "menu");
    cafe.workspaceName = QStringLiteral("Cafe");
    EXPECT_EQ(titles(AgentWorkStatusPolicy::records(QStringLiteral("caf\u00e9"), {cafe})), QStringList{"Cafe card"});
    EXPECT_EQ(titles(AgentWorkStatusPolicy::records(QStringLiteral("\uFF2D\uFF25\uFF2E\uFF35"), {cafe})),
              QStringList{"Cafe card"});
    EXPECT_EQ(AgentWorkStatusPolicy::normalized(QStringLiteral("  Fix the login-form\tlayout!! ")),
              QStringLiteral("fix the login form layout"));
    EXPECT_EQ(AgentWorkStatusPolicy::normalized(QStringLiteral("--- ...")), QString());
}

TEST(AgentWorkStatusPolicy, OneRecordPerTerminalWithoutSupersededOnes) {
    const QUuid terminal = QUuid::createUuid();
    const AgentWorkStatusRecord yesterday = record("Old", "build", false, 24 * 60, terminal);
    const AgentWorkStatusRecord now = record("New", "build", true, 0, terminal);
    EXPECT_EQ(titles(AgentWorkStatusPolicy::records(std::nullopt, {yesterday, now})), QStringList{"New"});
    EXPECT_EQ(titles(AgentWorkStatusPolicy::records("build", {yesterday, now})), QStringList{"New"});

    AgentWorkStatusRecord superseded = record("Gone", "build");
    superseded.status = QStringLiteral("superseded");
    AgentWorkStatusRecord shouting = record("Kept", "build");
    shouting.status = QStringLiteral("SUPERSEDED");
    EXPECT_EQ(titles(AgentWorkStatusPolicy::records(std::nullopt, {superseded, shouting})), QStringList{"Kept"});
    EXPECT_EQ(titles(AgentWorkStatusPolicy::records("build", {superseded, shouting})), QStringList{"Kept"});
}

TEST(AgentWorkStatusPolicy, WithoutAQueryAtMostEightActiveThenNewestThenByName) {
    QList<AgentWorkStatusRecord> records;
    for (int i = 0; i < 12; ++i)
        records.append(record(QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0')), "w", i % 4 == 0, i));
    records.append(record("b same", "w", false, 30));
    records.append(record("A same", "w", false, 30));
    const QStringList chosen = titles(AgentWorkStatusPolicy::records(QStringLiteral("  "), records));
    EXPECT_EQ(chosen, (QStringList{"T00", "T04", "T08", "T01", "T02", "T03", "T05", "T06"}));

    QList<AgentWorkStatusRecord> tied{record("b same", "w", false, 30), record("A same", "w", false, 30)};
    EXPECT_EQ(titles(AgentWorkStatusPolicy::records(std::nullopt, tied)), (QStringList{"A same", "b same"}));
}
