#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QStringList>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/CursorChatAdapter.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Support/TestSupport.h"

namespace qm::cursoradaptertests {
namespace {

using E = AgentChatEvent;
using Mode = TerminalAgentLaunchConfiguration::PermissionMode;
using Intent = AgentChatConversationIntent;
using State = AgentChatAttachment::State;

using test::zshMissing;

QString out(const QString& record) { return QStringLiteral("out ") + record + QStringLiteral("\\n"); }

// The scripted agent in place of the Cursor agent, one script per run, started through
// real zsh by the adapter.
struct Cursor : test::ScriptedAgentHome {
    std::shared_ptr<CursorChatAdapter> adapter;

    explicit Cursor(const QList<QStringList>& runs, TerminalAgentLaunchConfiguration configuration = {},
                    Intent intent = Intent::new_(), AgentChatProcessLimits limits = {})
        : ScriptedAgentHome(runs) {
        adapter = std::make_shared<CursorChatAdapter>(
            AgentChatLaunchContext{AgentKind::cursor, test::kScriptedChatAgent, project.path(), QStringLiteral("Chat"),
                                   std::move(configuration), std::move(intent), limits},
            clock);
        adapter->events = [this](const AgentChatEvent& event) { events << event; };
    }

    // A run still going is killed and reaped with the adapter.
    ~Cursor() {
        adapter->stop();
        adapter->events = {};
        adapter.reset();
    }

    bool send(const QString& text, const AgentChatAdapter::Attachments& attachments = {}) {
        const auto sent = QCoro::waitFor(adapter->send(text, attachments, QString("m")));
        EXPECT_TRUE(sent) << (sent ? "" : describe(sent.error()).toStdString());
        return sent.has_value();
    }

    // The arguments after the program's own name, one list per run.
    QList<QStringList> runArguments() const {
        QList<QStringList> runs;
        for (const QString& line : record()) {
            if (!line.startsWith(QLatin1String("arg "))) continue;
            const qsizetype gap = line.indexOf(u' ', 4);
            if (line.mid(4, gap - 4) == u"0") {
                runs.append(QStringList());
                continue;
            }
            if (!runs.isEmpty()) runs.last() << test::decoded(line.mid(gap + 1));
        }
        return runs;
    }
    QStringList turnMessageIDs() const {
        QStringList ids;
        for (const auto& delta : all<E::AssistantTextDelta>()) ids << delta.messageID;
        return ids;
    }
};

TEST(CursorChatAdapter, BuildsTheModelValueFromTheCardsEffortAndFastMode) {
    struct Case {
        QString model;
        std::optional<QString> effort;
        std::optional<bool> fast;
        QString expected;
    };
    const QList<Case> cases{
        {"M", "high", false, "M[effort=high,fast=false]"},
        {"M", std::nullopt, true, "M[fast=true]"},
        {"M", "low", std::nullopt, "M[effort=low]"},
        {"M", std::nullopt, std::nullopt, "M"},
        {"M[x=1]", "high", true, "M[x=1]"},
    };
    for (const Case& test : cases) {
        TerminalAgentLaunchConfiguration configuration;
        configuration.reasoningEffort = test.effort;
        configuration.fastMode = test.fast;
        EXPECT_EQ(CursorChatAdapter::modelSpecification(test.model, configuration), test.expected)
            << test.expected.toStdString();
    }
}

TEST(CursorChatAdapter, PromptsListTheFilesThatDidNotFailAndNeverBeginWithADash) {
    const AgentChatAttachment a{"1", "a.txt", "/p/a.txt", State::attached};
    const AgentChatAttachment b{"2", "b.txt", "/p/b.txt", State::failed};
    const AgentChatAttachment c{"3", "c.txt", "/p/c.txt", State::queued};
    EXPECT_EQ(CursorChatAdapter::prompt("look", {a, b, c}), "look\n\nAttached files:\n- /p/a.txt\n- /p/c.txt");
    EXPECT_EQ(CursorChatAdapter::prompt("look", {b}), "look");
    EXPECT_EQ(CursorChatAdapter::prompt("--force x", {}), " --force x");
    EXPECT_EQ(CursorChatAdapter::prompt("-", {}), " -");
}

TEST(CursorChatAdapter, RunsOncePerMessageAndResumesTheConversationTheAgentReported) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    TerminalAgentLaunchConfiguration configuration;
    configuration.model = "M";
    configuration.reasoningEffort = "high";
    configuration.fastMode = false;
    configuration.permissionMode = Mode::auto_;
    Cursor cursor({{"read", out(R"({"type":"system","subtype":"init","session_id":"C1","model":"M"})"),
                    out(R"({"type":"assistant","message":{"content":[{"type":"text","text":"one"}]}})"),
                    out(R"({"type":"result","subtype":"success","is_error":false})")},
                   {out(R"({"type":"assistant","message":{"content":[{"type":"text","text":"two"}]}})")}},
                  configuration);
    ASSERT_TRUE(cursor.started(*cursor.adapter));
    EXPECT_EQ(cursor.events, (QList<AgentChatEvent>{E::SessionStarted{std::nullopt, "M"}}));

    const AgentChatAttachment attached{"1", "a.txt", "/p/a.txt", State::attached};
    const AgentChatAttachment failed{"2", "b.txt", "/p/b.txt", State::failed};
    ASSERT_TRUE(cursor.send("fix it's bug", {attached, failed}));
    ASSERT_TRUE(cursor.waitFor<E::TurnCompleted>(2));
    // The agent's input is closed at once: its read ends without a line.
    EXPECT_TRUE(cursor.record().contains("input-end"));
    ASSERT_TRUE(cursor.send("--force x"));
    ASSERT_TRUE(cursor.waitFor<E::TurnCompleted>(3));

    const QList<QStringList> runs = cursor.runArguments();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0],
              (QStringList{"-p", "--output-format", "stream-json", "--trust", "--model", "M[effort=high,fast=false]",
                           "--auto-review", "fix it's bug\n\nAttached files:\n- /p/a.txt"}));
    EXPECT_EQ(runs[1], (QStringList{"-p", "--output-format", "stream-json", "--trust", "--resume", "C1", "--model",
                                    "M[effort=high,fast=false]", "--auto-review", " --force x"}));
    EXPECT_EQ(cursor.turnMessageIDs(), (QStringList{"cursor-turn-1", "cursor-turn-2"}));
    EXPECT_EQ(cursor.all<E::TurnStarted>().size(), 2);
    // The agent's own result, then the run's end, then the second run's end.
    EXPECT_EQ(cursor.all<E::TurnCompleted>(), (QList<E::TurnCompleted>{{"success"}, {"end_turn"}, {"end_turn"}}));
    EXPECT_TRUE(cursor.all<E::Failure>().isEmpty());
}

TEST(CursorChatAdapter, ModelAndModeChangesReachTheNextRunOnly) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    struct Case {
        Mode mode;
        QStringList flags;
    };
    const QList<Case> cases{
        {Mode::plan, {"--mode", "plan"}}, {Mode::unrestricted, {"--force"}}, {Mode::edits, {}}, {Mode::default_, {}}};
    for (const Case& test : cases) {
        SCOPED_TRACE(rawValue(test.mode).toStdString());
        TerminalAgentLaunchConfiguration configuration;
        configuration.model = "M";
        Cursor cursor(QList<QStringList>{QStringList()}, configuration, Intent::resume("R7"));
        ASSERT_TRUE(cursor.started(*cursor.adapter));
        EXPECT_TRUE(QCoro::waitFor(cursor.adapter->setModel(std::nullopt)));
        EXPECT_TRUE(QCoro::waitFor(cursor.adapter->setPermissionMode(test.mode)));
        EXPECT_EQ(cursor.events, (QList<AgentChatEvent>{E::SessionStarted{"R7", "M"}, E::ModelChanged{std::nullopt},
                                                        E::PermissionModeChanged{rawValue(test.mode)}}));
        ASSERT_TRUE(cursor.send("go"));
        ASSERT_TRUE(cursor.waitFor<E::TurnCompleted>());
        const QStringList expected = QStringList{"-p", "--output-format", "stream-json", "--trust", "--resume", "R7"} +
                                     test.flags + QStringList{"go"};
        EXPECT_EQ(cursor.runArguments().value(0), expected);
    }
}

TEST(CursorChatAdapter, ARunsExitEndsTheTurnAndAnInterruptEndsItAsInterrupted) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    {
        Cursor cursor({{"exit 3"}});
        ASSERT_TRUE(cursor.send("go"));
        ASSERT_TRUE(cursor.waitFor<E::TurnCompleted>());
        EXPECT_EQ(cursor.events, (QList<AgentChatEvent>{E::TurnStarted{}, E::Failure{"Cursor exited with code 3."},
                                                        E::TurnCompleted{"end_turn"}}));
    }
    {
        Cursor cursor(QList<QStringList>{{"sleep 30000", "exit 4"}});
        // Between messages there is nothing to stop.
        cursor.adapter->interrupt();
        ASSERT_TRUE(cursor.send("go"));
        ASSERT_TRUE(cursor.waitForRecorded("cwd", 1));
        cursor.adapter->interrupt();
        ASSERT_TRUE(cursor.waitFor<E::TurnCompleted>());
        EXPECT_EQ(cursor.events, (QList<AgentChatEvent>{E::TurnStarted{}, E::TurnCompleted{"interrupted"}}));
    }
}

TEST(CursorChatAdapter, AnEarlierRunsLateLinesAndExitEndNothing) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Cursor cursor({{"ignore-term", "sleep 300",
                    out(R"({"type":"assistant","message":{"content":[{"type":"text","text":"late"}]}})"), "exit 7"},
                   {"sleep 1500"}});
    ASSERT_TRUE(cursor.send("first"));
    ASSERT_TRUE(cursor.waitForRecorded("cwd", 1));
    ASSERT_TRUE(cursor.send("second"));
    ASSERT_TRUE(cursor.waitFor<E::TurnCompleted>());
    EXPECT_EQ(cursor.events, (QList<AgentChatEvent>{E::TurnStarted{}, E::TurnStarted{}, E::TurnCompleted{"end_turn"}}));
}

TEST(CursorChatAdapter, TakesNoSteerAndNoQuestionAndOnlyRecordsAPermissionAnswer) {
    Cursor cursor(QList<QStringList>{QStringList()});
    const auto steered = QCoro::waitFor(cursor.adapter->steer("more", {}, QString("m")));
    ASSERT_FALSE(steered);
    EXPECT_EQ(describe(steered.error()), "This agent takes new input only between turns.");
    EXPECT_FALSE(cursor.adapter->respond(AgentChatQuestionRequest{}, {}, true));
    EXPECT_FALSE(QCoro::waitFor(cursor.adapter->setReasoningEffort(QString("high"))));
    cursor.adapter->respond(AgentPermissionRequest{.id = "p1"}, AgentPermissionOption{.id = "o", .label = "Allow"});
    EXPECT_EQ(cursor.events, (QList<AgentChatEvent>{E::PermissionResolved{"p1", "Allow"}}));
    EXPECT_TRUE(cursor.adapter->isRunning());
    EXPECT_TRUE(cursor.record().isEmpty()) << "nothing was launched";
}

// The run is ended for its line that never ends: its turn fails with that reason, not
// with the exit code of the end it was given, and the next message runs anew.
TEST(CursorChatAdapter, ARunWritingALineThatNeverEndsFailsItsTurnWithTheReason) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Cursor cursor({{"repeat 2000 zzzzzzzz", "sleep 60000"}, {"exit 0"}}, {}, Intent::new_(),
                  {.maximumLineBytes = 4096});
    ASSERT_TRUE(cursor.send("go"));
    ASSERT_TRUE(cursor.waitFor<E::TurnCompleted>());
    ASSERT_TRUE(cursor.send("again"));
    ASSERT_TRUE(cursor.waitFor<E::TurnCompleted>(2));
    EXPECT_EQ(cursor.events,
              (QList<AgentChatEvent>{
                  E::TurnStarted{},
                  E::Failure{"The agent wrote a line longer than 4096 bytes to its output, so Quillmere stopped it."},
                  E::TurnCompleted{"error"}, E::TurnStarted{}, E::TurnCompleted{"end_turn"}}));
}

}  // namespace
}  // namespace qm::cursoradaptertests
