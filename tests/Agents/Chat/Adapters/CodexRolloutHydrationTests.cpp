#include <gtest/gtest.h>

#include <QStringList>

#include "Agents/Chat/Adapters/CodexRolloutHydration.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"

namespace qm::codexrollouttests {
namespace {

using namespace std::chrono_literals;
using E = AgentChatEvent;
using Status = AgentToolCallStatus;

const AgentChatTimestamp kNow{std::chrono::seconds{1'800'000'000}};
// 2026-01-01T00:00:00Z
const AgentChatTimestamp kMidnight{std::chrono::seconds{1'767'225'600}};

QString completed(const QString& item, const QString& turn = {}, const QString& stamp = "2026-01-01T00:00:00Z") {
    const QString turnMember = turn.isEmpty() ? QString() : QStringLiteral(R"(,"turn_id":"%1")").arg(turn);
    return QStringLiteral(R"({"timestamp":"%1","type":"event_msg","payload":{"type":"item_completed","item":%2%3}})")
        .arg(stamp, item, turnMember);
}

QString message(const QString& role, const QString& text, const QString& id = {}) {
    const QString idMember = id.isEmpty() ? QString() : QStringLiteral(R"("id":"%1",)").arg(id);
    return QStringLiteral(
               R"({"timestamp":"2026-01-01T00:00:00Z","type":"response_item","payload":{"type":"message",%1"role":"%2","content":[{"type":"input_text","text":"%3"}]}})")
        .arg(idMember, role, text);
}

QList<AgentChatEvent> replay(const QStringList& lines) { return CodexRolloutHydration::events(lines, kNow); }

// The started call of each tool pair, with the status and output of its update.
struct Call {
    QString id;
    QString message;
    AgentToolKind kind;
    QString title;
    Status status;
    std::optional<QString> output;
    bool operator==(const Call&) const = default;
};

QList<Call> calls(const QList<AgentChatEvent>& events) {
    QList<Call> found;
    for (qsizetype i = 0; i + 1 < events.size(); ++i) {
        const auto* started = events[i].as<E::ToolCallStarted>();
        const auto* updated = events[i + 1].as<E::ToolCallUpdated>();
        if (!started || !updated) continue;
        EXPECT_EQ(updated->id, started->call.id);
        EXPECT_EQ(updated->status, started->call.status);
        EXPECT_EQ(updated->finishedAt, started->call.startedAt);
        found.append({started->call.id, started->messageID.value_or(QString()), started->call.kind, started->call.title,
                      started->call.status, updated->output});
    }
    return found;
}

TEST(CodexRolloutHydration, ReplaysCompletedItemsWithTheirTurnAndSkipsWhatItCannotRead) {
    const QString output(10'000, u'o');
    const QStringList lines{
        // The text began inside a record.
        R"(ayload":{"type":"item_completed","item":{"id":"cut","type":"AgentMessage"}}})",
        "   ",
        "plain text",
        completed(R"({"id":"a0","type":"AgentMessage","content":[{"text":"before any turn"}]})"),
        R"({"type":"event_msg","payload":{"type":"task_started","turn_id":"T1"}})",
        completed(R"({"id":"u1","type":"UserMessage","content":[{"type":"text","text":"run it"}]})"),
        completed(R"({"id":"u2","type":"UserMessage","content":[{"text":"<environment_context>"}]})"),
        completed(R"({"id":"c1","type":"CommandExecution","command":["/bin/zsh","-lc","make test"],)"
                  R"("status":"completed","exit_code":0,"aggregated_output":")" +
                  output + R"("})"),
        completed(
            R"({"id":"c2","type":"CommandExecution","command":["git","status"],"status":"completed","exit_code":2})",
            "T2"),
        completed(R"({"id":"c3","type":"CommandExecution","command":"ls","status":"declined"})"),
        completed(R"({"id":"c4","type":"CommandExecution","command":"ls"})"),
        completed(R"({"id":"f1","type":"FileChange","status":"completed","changes":)"
                  R"({"z/e.txt":{},"a/d.txt":{},"b/c.txt":{},"a/b.txt":{},"a/a.txt":{}}})"),
        completed(R"({"id":"f2","type":"FileChange","status":"failed"})"),
        completed(R"({"id":"m1","type":"McpToolCall","server":"docs","tool":"find","status":"completed"})"),
        completed(R"({"id":"m2","type":"McpToolCall","status":"completed"})"),
        completed(R"({"id":"w1","type":"WebSearch","status":"completed"})"),
        completed(R"({"id":"x1","type":"Reasoning","status":"completed"})"),
        completed(R"({"type":"AgentMessage","content":[{"text":"no id"}]})"),
        completed(R"({"id":"a1","type":"AgentMessage","content":[{"text":"done"},{"text":7}]})", {}, "yesterday"),
        // Both forms: only the items replay.
        message("user", "a plain message"),
    };
    const QList<AgentChatEvent> events = replay(lines);

    QList<AgentChatEvent> texts;
    for (const AgentChatEvent& event : events)
        if (event.as<E::UserMessage>() || event.as<E::AssistantText>()) texts << event;
    EXPECT_EQ(texts,
              (QList<AgentChatEvent>{E::AssistantText{"codex-turn", "a0", "before any turn"},
                                     E::UserMessage{"u1", "run it", {}}, E::AssistantText{"T2", "a1", "done\n7"}}));
    EXPECT_EQ(
        calls(events),
        (QList<Call>{
            {"c1", "T1", AgentToolKind::command, "make test", Status::succeeded, QString(8000, u'o')},
            {"c2", "T2", AgentToolKind::command, "git status", Status::failed, std::nullopt},
            {"c3", "T2", AgentToolKind::command, "ls", Status::denied, std::nullopt},
            {"c4", "T2", AgentToolKind::command, "ls", Status::running, std::nullopt},
            {"f1", "T2", AgentToolKind::edit, "Edited a.txt, b.txt, d.txt and 2 more", Status::succeeded, std::nullopt},
            {"f2", "T2", AgentToolKind::edit, "Edited files", Status::failed, std::nullopt},
            {"m1", "T2", AgentToolKind::mcp, "docs.find", Status::succeeded, std::nullopt},
            {"m2", "T2", AgentToolKind::mcp, "Tool", Status::succeeded, std::nullopt},
            {"w1", "T2", AgentToolKind::web, "Searched the web: ", Status::succeeded, std::nullopt},
        }));
    ASSERT_GT(events.size(), 2);
    const auto* first = events[2].as<E::ToolCallStarted>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->call.startedAt, kMidnight);
}

TEST(CodexRolloutHydration, FileChangesNameFilesInTheOrderOfTheirPaths) {
    struct Case {
        QString changes;
        QString title;
    };
    const QList<Case> cases{
        {R"({"a.txt":{},"b.txt":{},"c.txt":{},"d.txt":{},"e.txt":{}})", "Edited a.txt, b.txt, c.txt and 2 more"},
        {R"({"src/z.cpp":{},"lib/y.cpp":{}})", "Edited y.cpp, z.cpp"},
        {R"({"a/b.txt":{},"a/c.txt":{},"x.txt":{},"y.txt":{}})", "Edited b.txt, c.txt, x.txt and 1 more"},
        {R"("not an object")", "Edited files"},
    };
    for (const Case& test : cases) {
        const auto found =
            calls(replay({completed(R"({"id":"f","type":"FileChange","changes":)" + test.changes + "}")}));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.first().title, test.title);
    }
}

TEST(CodexRolloutHydration, WithoutItemsTheMessagesReplayUnderTheirRepliesNumbers) {
    const QStringList lines{
        message("assistant", "hello first"),
        message("user", "<user_instructions>"),
        message("user", "question", "u-id"),
        message("assistant", "part one"),
        message("assistant", "part two", "r-id"),
        message("developer", "ignored"),
        message("user", ""),
        completed(R"({"id":"x","type":"Reasoning"})"),
    };
    EXPECT_EQ(replay(lines), (QList<AgentChatEvent>{E::AssistantText{"codex-reply-0", "codex-message-1", "hello first"},
                                                    E::UserMessage{"u-id", "question", {}},
                                                    E::AssistantText{"codex-reply-1", "codex-message-4", "part one"},
                                                    E::AssistantText{"codex-reply-1", "r-id", "part two"}}));
}

TEST(CodexRolloutHydration, ARecordTimeNeedsAZone) {
    struct Case {
        QString stamp;
        AgentChatTimestamp expected;
    };
    const QList<Case> cases{{"2026-01-01T00:00:00.250Z", kMidnight + 250ms},
                            {"2026-01-01T01:00:00+01:00", kMidnight},
                            {"2026-01-01T00:00:00", kNow},
                            {"soon", kNow}};
    for (const Case& test : cases) {
        const QList<AgentChatEvent> events =
            replay({completed(R"({"id":"w","type":"WebSearch","query":"q"})", {}, test.stamp)});
        ASSERT_EQ(events.size(), 2);
        EXPECT_EQ(events.first().as<E::ToolCallStarted>()->call.startedAt, test.expected) << test.stamp.toStdString();
    }
}

TEST(CodexRolloutHydration, TypesSpeltWithEscapesAreReadLikeAnyOther) {
    const QStringList items{
        R"({"type":"event_msg","payload":{"type":"task\u005fstarted","turn_id":"T1"}})",
        R"({"type":"event_msg","payload":{"type":"item_c\u006fmpleted","item":{"id":"a1","type":"AgentMessage","content":[{"text":"one"}]}}})",
    };
    EXPECT_EQ(replay(items), (QList<AgentChatEvent>{E::AssistantText{"T1", "a1", "one"}}));

    const QStringList messages{
        R"({"type":"response_item","payload":{"type":"m\u0065ssage","role":"user","content":[{"text":"asked"}]}})",
        R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"text":"answered"}]}})",
    };
    EXPECT_EQ(replay(messages),
              (QList<AgentChatEvent>{E::UserMessage{"codex-message-1", "asked", {}},
                                     E::AssistantText{"codex-reply-1", "codex-message-2", "answered"}}));
}

TEST(CodexRolloutHydration, MessagesBeforeTheFirstItemGiveWayToTheItems) {
    const QStringList lines{
        message("user", "first question"),
        message("assistant", "first answer"),
        completed(R"({"id":"a1","type":"AgentMessage","content":[{"text":"later answer"}]})", "T1"),
        message("assistant", "after the item"),
    };
    EXPECT_EQ(replay(lines), (QList<AgentChatEvent>{E::AssistantText{"T1", "a1", "later answer"}}));
}

TEST(CodexRolloutHydration, EachRecordKeepsItsOwnTime) {
    const QStringList lines{
        completed(R"({"id":"w1","type":"WebSearch"})", {}, "2026-01-01T00:00:00Z"),
        completed(R"({"id":"w2","type":"WebSearch"})", {}, "2026-01-01T00:00:00Z"),
        completed(R"({"id":"w3","type":"WebSearch"})", {}, "2026-01-01T00:00:01Z"),
        completed(R"({"id":"w4","type":"WebSearch"})", {}, "later"),
        R"({"type":"event_msg","payload":{"type":"item_completed","item":{"id":"w5","type":"WebSearch"}}})",
        completed(R"({"id":"w6","type":"WebSearch"})", {}, "2026-01-01T00:00:00Z"),
    };
    QList<AgentChatTimestamp> times;
    for (const AgentChatEvent& event : replay(lines))
        if (const auto* started = event.as<E::ToolCallStarted>()) times << started->call.startedAt;
    EXPECT_EQ(times, (QList<AgentChatTimestamp>{kMidnight, kMidnight, kMidnight + 1s, kNow, kNow, kMidnight}));
}

// A long tail is read on several threads: its replay is the replay of its turns one after
// another, records interleaved with lines it passes over and lines it cannot read.
TEST(CodexRolloutHydration, ALongTailReplaysAsItsTurnsDoOneByOne) {
    QList<QStringList> turns;
    for (int turn = 0; turn < 60; ++turn) {
        QStringList lines{
            QStringLiteral(R"({"type":"event_msg","payload":{"type":"task_started","turn_id":"T%1"}})").arg(turn)};
        for (int call = 0; call < 12; ++call) {
            const QString id = QStringLiteral("c%1-%2").arg(turn).arg(call);
            lines << completed(QStringLiteral(R"({"id":"%1","type":"CommandExecution","command":"echo %2",)"
                                              R"("status":"completed","exit_code":0,"aggregated_output":"%3"})")
                                   .arg(id)
                                   .arg(call)
                                   .arg(QString(call * 40, u'x') + QStringLiteral("\\n")))
                  << QStringLiteral(R"({"type":"event_msg","payload":{"type":"token_count"}})")
                  << QStringLiteral(R"({"type":"event_msg","payload":{"type":"item_completed",)");
        }
        turns << lines;
    }
    QStringList all;
    QList<AgentChatEvent> expected;
    for (const QStringList& lines : turns) {
        all << lines;
        expected << replay(lines);
    }
    ASSERT_EQ(expected.size(), 60 * 12 * 2);
    EXPECT_EQ(replay(all), expected);
}

}  // namespace
}  // namespace qm::codexrollouttests
