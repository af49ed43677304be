#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/CodexChatAdapter.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"
#include "Terminal/TerminalFixtures.h"

namespace qm::codexadaptertests {
namespace {

using namespace std::chrono_literals;
using E = AgentChatEvent;
using Mode = TerminalAgentLaunchConfiguration::PermissionMode;
using Intent = AgentChatConversationIntent;
using Result = AgentChatAdapter::Result;

const QString& kAgent = test::kScriptedChatAgent;
using test::later;
using test::object;
using test::zshMissing;

const QString kInitialize = R"(answer initialize {"id":@@,"result":{"userAgent":"codex"}}\n)";
const QString kThreadStart = R"(answer thread/start {"id":@@,"result":{"thread":{"id":"th-1"},"model":"g-1"}}\n)";

QString out(const QString& message) { return QStringLiteral("out ") + message + QStringLiteral("\\n"); }

// The scripted agent in place of Codex, started through real zsh by the adapter, with a
// home and startup folder of its own so that no start-up file of this machine's user runs.
struct Codex : test::ScriptedAgentHome {
    std::shared_ptr<CodexChatAdapter> adapter;

    explicit Codex(const QStringList& steps, TerminalAgentLaunchConfiguration configuration = {},
                   Intent intent = Intent::new_(), AgentChatProcessLimits limits = {})
        : ScriptedAgentHome({steps}) {
        adapter = std::make_shared<CodexChatAdapter>(
            AgentChatLaunchContext{AgentKind::codex, kAgent, project.path(), QStringLiteral("Chat"),
                                   std::move(configuration), std::move(intent), limits},
            clock);
        adapter->events = [this](const AgentChatEvent& event) { events << event; };
    }

    ~Codex() { release(adapter); }

    bool start() { return started(*adapter); }

    QStringList methods() const {
        QStringList names;
        for (const QString& line : recorded(QStringLiteral("input")))
            names << object(line).value(QLatin1String("method")).toString();
        return names;
    }
    QJsonObject params(qsizetype input) const {
        return object(recorded(QStringLiteral("input")).value(input)).value(QLatin1String("params")).toObject();
    }
};

TEST(CodexChatAdapter, QuotesTheExecutableAndAppServerAsTwoWords) {
    EXPECT_EQ(CodexChatAdapter::command(QStringLiteral("/opt/it's/codex")),
              QStringLiteral(R"('/opt/it'\''s/codex' 'app-server')"));
}

TEST(CodexChatAdapter, StartsAThreadAndTurnsWithTheSettingsOfThePermissionMode) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    struct Case {
        Mode mode;
        std::optional<bool> fast;
        std::optional<QString> model;
        std::optional<QString> effort;
        QJsonObject thread;
        QJsonObject turn;
    };
    const QJsonObject readOnly{{"type", "readOnly"}};
    const QJsonObject workspace{{"type", "workspaceWrite"}, {"networkAccess", true}};
    const QList<Case> cases{
        {Mode::plan,
         true,
         "g",
         std::nullopt,
         {{"model", "g"}, {"approvalPolicy", "on-request"}, {"sandbox", "read-only"}, {"serviceTier", "priority"}},
         // The thread's effort is adopted when the card chose none.
         {{"model", "g"},
          {"effort", "high"},
          {"approvalPolicy", "on-request"},
          {"sandboxPolicy", readOnly},
          {"serviceTier", "priority"}}},
        {Mode::unrestricted,
         std::nullopt,
         std::nullopt,
         "low",
         {{"approvalPolicy", "never"}, {"sandbox", "danger-full-access"}},
         {{"effort", "low"},
          {"approvalPolicy", "never"},
          {"sandboxPolicy", QJsonObject{{"type", "dangerFullAccess"}}}}},
        {Mode::auto_,
         false,
         std::nullopt,
         std::nullopt,
         {{"approvalPolicy", "on-request"}, {"sandbox", "workspace-write"}, {"approvalsReviewer", "auto_review"}},
         {{"effort", "high"},
          {"approvalPolicy", "on-request"},
          {"sandboxPolicy", workspace},
          {"approvalsReviewer", "auto_review"}}},
        {Mode::edits,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {{"approvalPolicy", "on-request"}, {"sandbox", "workspace-write"}},
         {{"effort", "high"}, {"approvalPolicy", "on-request"}, {"sandboxPolicy", workspace}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(rawValue(test.mode).toStdString());
        TerminalAgentLaunchConfiguration configuration;
        configuration.permissionMode = test.mode;
        configuration.fastMode = test.fast;
        configuration.model = test.model;
        configuration.reasoningEffort = test.effort;
        Codex codex(
            {kInitialize,
             R"(answer thread/start {"id":@@,"result":{"thread":{"id":"th-1"},"model":"g-1","reasoningEffort":"high"}}\n)",
             R"(answer turn/start {"id":@@,"result":{"turn":{"id":"t1"}}}\n)", "read"},
            configuration);
        ASSERT_TRUE(codex.start());
        EXPECT_EQ(codex.events, (QList<AgentChatEvent>{E::SessionStarted{"th-1", "g-1"}}));
        EXPECT_TRUE(QCoro::waitFor(codex.adapter->send("hi", {}, QString("m-1"))));

        ASSERT_TRUE(codex.waitForRecorded("input", 4));
        EXPECT_EQ(codex.methods(), (QStringList{"initialize", "initialized", "thread/start", "turn/start"}));
        EXPECT_EQ(codex.params(0), object(R"({"clientInfo":{"name":"Quillmere","title":"Quillmere","version":"dev"},)"
                                          R"("capabilities":{"experimentalApi":true}})"));
        EXPECT_EQ(codex.params(1), QJsonObject());
        QJsonObject thread = test.thread;
        thread.insert("cwd", codex.project.path());
        EXPECT_EQ(codex.params(2), thread);
        QJsonObject turn = test.turn;
        turn.insert("threadId", "th-1");
        turn.insert("input", QJsonArray{QJsonObject{{"type", "text"}, {"text", "hi"}}});
        turn.insert("summary", "auto");
        turn.insert("clientUserMessageId", "m-1");
        EXPECT_EQ(codex.params(3), turn);
    }
}

TEST(CodexChatAdapter, LiveSettingsApplyFromTheNextTurnWithoutAMessage) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Codex codex({kInitialize, kThreadStart, R"(answer turn/start {"id":@@,"result":{}}\n)", "read"});
    ASSERT_TRUE(codex.start());
    EXPECT_TRUE(QCoro::waitFor(codex.adapter->setModel(QString("g-2"))));
    EXPECT_TRUE(QCoro::waitFor(codex.adapter->setReasoningEffort(QString("xhigh"))));
    EXPECT_TRUE(QCoro::waitFor(codex.adapter->setPermissionMode(Mode::plan)));
    codex.adapter->fastMode = true;
    EXPECT_TRUE(QCoro::waitFor(codex.adapter->send("hi", {})));
    ASSERT_TRUE(codex.waitForRecorded("input", 4));
    EXPECT_EQ(codex.methods(), (QStringList{"initialize", "initialized", "thread/start", "turn/start"}));
    const QJsonObject turn = codex.params(3);
    EXPECT_EQ(turn.value("model"), "g-2");
    EXPECT_EQ(turn.value("effort"), "xhigh");
    EXPECT_EQ(turn.value("sandboxPolicy"), (QJsonObject{{"type", "readOnly"}}));
    EXPECT_EQ(turn.value("serviceTier"), "priority");
    EXPECT_FALSE(turn.contains("clientUserMessageId"));
    EXPECT_EQ(codex.events, (QList<AgentChatEvent>{E::SessionStarted{"th-1", "g-1"}, E::ModelChanged{"g-2"},
                                                   E::PermissionModeChanged{"plan"}}));
}

TEST(CodexChatAdapter, AFailedStartEndsTheAgentAndReportsOnlyItsError) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    struct Case {
        QStringList steps;
        bool timesOut;
        QString error;
    };
    const QList<Case> cases{
        {{"hold initialize", "read"}, true, "initialize timed out after 20 seconds."},
        {{R"(answer initialize {"id":@@,"error":{"code":-32000,"message":"Not signed in"}}\n)", "read"},
         false,
         "Not signed in"},
        {{kInitialize, R"(answer thread/start {"id":@@,"result":{"thread":{"name":"x"}}}\n)", "read"},
         false,
         "Codex did not return a thread id."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.error.toStdString());
        Codex codex(test.steps);
        const auto started = later(codex.adapter->start());
        if (test.timesOut) {
            ASSERT_TRUE(codex.waitForRecorded("input", 1));
            codex.clock.advance(19999ms);
            QCoreApplication::processEvents();
            EXPECT_FALSE(started->has_value());
            codex.clock.advance(1ms);
        }
        ASSERT_TRUE(test::waitUntil([&] { return started->has_value(); }));
        ASSERT_FALSE(**started);
        EXPECT_EQ(describe((*started)->error()), test.error);
        // No agent is left behind, and its end is no event of its own.
        ASSERT_TRUE(test::waitUntil([&] { return !codex.adapter->isRunning(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(codex.events, QList<AgentChatEvent>());
        EXPECT_EQ(QCoro::waitFor(codex.adapter->send("hi", {})),
                  Result(std::unexpected(AgentChatAdapterError::notRunning())));
    }
}

TEST(CodexChatAdapter, ResumesAnArchivedThreadAfterUnarchivingItAndReplaysItsHistoryFirst) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Codex codex(
        {kInitialize, R"(answer thread/resume {"id":@@,"error":{"code":-32600,"message":"Thread th-9 Is Archived"}}\n)",
         R"(answer thread/unarchive {"id":@@,"result":{}}\n)",
         R"(answer thread/resume {"id":@@,"result":{"thread":{"id":"th-9","turns":[]}}}\n)",
         R"(answer thread/turns/list {"id":@@,"result":{"data":[],"nextCursor":null}}\n)", "read"},
        {}, Intent::resume("th-9"));
    ASSERT_TRUE(codex.start());
    EXPECT_EQ(codex.events, (QList<AgentChatEvent>{E::TurnCompleted{"hydrated"}, E::SessionStarted{"th-9", {}}}));
    ASSERT_TRUE(codex.waitForRecorded("input", 6));
    EXPECT_EQ(codex.methods(), (QStringList{"initialize", "initialized", "thread/resume", "thread/unarchive",
                                            "thread/resume", "thread/turns/list"}));
    EXPECT_EQ(codex.params(2).value("threadId"), "th-9");
    EXPECT_EQ(codex.params(3), (QJsonObject{{"threadId", "th-9"}}));
    EXPECT_EQ(codex.params(4), codex.params(2));
}

// A thread resumed as Codex answered it: the resume without its turns, then the turns in
// two pages, oldest first. Asking for the full history instead draws Codex's deprecation
// notice on every resume.
TEST(CodexChatAdapter, ResumesAThreadWithoutItsTurnsAndPagesTheHistoryOldestFirst) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QStringList frames = test::terminalFixtureLines("codex-paged-resume.jsonl");
    ASSERT_EQ(frames.size(), 3);
    // The scripted agent reads backslashes in its steps as escapes.
    const auto answer = [](const QString& method, QString frame) {
        return "answer " + method + " " + frame.replace("\\", "\\\\") + "\\n";
    };
    const QString threadID = "01a2b7dc-db62-7f23-a702-069014fc3fb7";
    Codex codex({kInitialize, answer("thread/resume", frames[0]), answer("thread/turns/list", frames[1]),
                 answer("thread/turns/list", frames[2]), "read"},
                {}, Intent::resume(threadID));
    ASSERT_TRUE(codex.start());
    ASSERT_TRUE(codex.waitForRecorded("input", 5));
    EXPECT_EQ(codex.methods(),
              (QStringList{"initialize", "initialized", "thread/resume", "thread/turns/list", "thread/turns/list"}));
    EXPECT_EQ(codex.params(2).value("excludeTurns"), QJsonValue(true));
    const QJsonObject first = codex.params(3);
    EXPECT_EQ(first.value("threadId"), threadID);
    EXPECT_EQ(first.value("sortDirection"), "asc");
    EXPECT_EQ(first.value("itemsView"), "full");
    EXPECT_FALSE(first.contains("cursor"));
    const QString nextCursor =
        object(QString(frames[1]).replace("@@", "0")).value("result").toObject().value("nextCursor").toString();
    ASSERT_FALSE(nextCursor.isEmpty());
    EXPECT_EQ(codex.params(4).value("cursor"), nextCursor);

    QStringList shown;
    for (const AgentChatEvent& event : codex.events) {
        if (const auto* user = event.as<E::UserMessage>()) shown << "user: " + user->text;
        if (const auto* text = event.as<E::AssistantText>()) shown << "agent: " + text->text;
    }
    EXPECT_EQ(shown, (QStringList{"user: hello codex", "agent: Fake reply 8: hello codex", "user: second codex",
                                  "agent: Fake reply 9: second codex", "user: third codex",
                                  "agent: Fake reply 10: third codex"}));
    ASSERT_GE(codex.events.size(), 2);
    EXPECT_EQ(codex.events.last(), AgentChatEvent(E::SessionStarted{threadID, QString("fake-model")}));
}

// A history page that fails leaves the thread running and says what is missing.
TEST(CodexChatAdapter, AFailedHistoryPageIsANoticeAndTheThreadStillStarts) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Codex codex({kInitialize, R"(answer thread/resume {"id":@@,"result":{"thread":{"id":"th-3"}}}\n)",
                 R"(answer thread/turns/list {"id":@@,"error":{"code":-32601,"message":"unknown method"}}\n)", "read"},
                {}, Intent::resume("th-3"));
    ASSERT_TRUE(codex.start());
    ASSERT_EQ(codex.events.size(), 3);
    const auto* notice = codex.events[0].as<E::Notice>();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text.startsWith("Codex did not return this conversation's earlier turns: "));
    EXPECT_EQ(codex.events[1], AgentChatEvent(E::TurnCompleted{"hydrated"}));
    EXPECT_EQ(codex.events[2], AgentChatEvent(E::SessionStarted{"th-3", {}}));
}

TEST(CodexChatAdapter, AnInterruptBeforeTheTurnsIDIsKnownIsSentOnceOrDroppedWhenTheTurnEnded) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QString started = out(R"({"method":"turn/started","params":{"turn":{"id":"t1"}}})");
    const QString completed = out(R"({"method":"turn/completed","params":{"turn":{"id":"t1","status":"completed"}}})");
    const QString answered = R"(release turn/start {"id":@@,"result":{"turn":{"id":"t1"}}}\n)";
    const QString interrupted = R"(answer turn/interrupt {"id":@@,"result":{}}\n)";
    struct Case {
        const char* name;
        QStringList steps;
        QStringList methods;
    };
    const QStringList opening{"initialize", "initialized", "thread/start", "turn/start"};
    const QList<Case> cases{
        {"started first", {started, answered, interrupted}, opening + QStringList{"turn/interrupt", "turn/start"}},
        {"answer first", {answered, started, interrupted}, opening + QStringList{"turn/interrupt", "turn/start"}},
        {"completed first", {completed, answered}, opening + QStringList{"turn/start"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Codex codex(QStringList{kInitialize, kThreadStart, "hold turn/start"} + test.steps + QStringList{"read"});
        ASSERT_TRUE(codex.start());
        // Nothing runs and nothing is starting: nothing to interrupt.
        codex.adapter->interrupt();
        const auto sent = later(codex.adapter->send("hi", {}));
        codex.adapter->interrupt();
        ASSERT_TRUE(test::waitUntil([&] { return sent->has_value(); }));
        EXPECT_TRUE(**sent);
        // Written after any interrupt: shows that none follows.
        const auto next = later(codex.adapter->send("again", {}));
        ASSERT_TRUE(codex.waitForRecorded("input", test.methods.size()));
        EXPECT_EQ(codex.methods(), test.methods);
        if (test.methods.contains("turn/interrupt")) {
            EXPECT_EQ(codex.params(4), (QJsonObject{{"threadId", "th-1"}, {"turnId", "t1"}}));
        }
    }
}

TEST(CodexChatAdapter, SteersOnlyTheRunningTurn) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Codex codex({kInitialize, kThreadStart, out(R"({"method":"turn/started","params":{"turn":{"id":"t1"}}})"),
                 R"(answer turn/steer {"id":@@,"result":{}}\n)",
                 out(R"({"method":"turn/completed","params":{"turn":{"id":"t1","status":"completed"}}})"),
                 "answer turn/steer {\"id\":@@,\"result\":{}}\\n", "read"});
    EXPECT_EQ(QCoro::waitFor(codex.adapter->steer("early", {})),
              Result(std::unexpected(AgentChatAdapterError::notRunning())));
    ASSERT_TRUE(codex.start());
    ASSERT_TRUE(codex.waitFor<E::TurnStarted>());
    EXPECT_TRUE(QCoro::waitFor(codex.adapter->steer("more", {}, QString("m-2"))));
    ASSERT_TRUE(codex.waitFor<E::TurnCompleted>());
    EXPECT_EQ(QCoro::waitFor(codex.adapter->steer("late", {})),
              Result(std::unexpected(AgentChatAdapterError::protocolFailure("No Codex turn is running."))));
    ASSERT_TRUE(codex.waitForRecorded("input", 4));
    EXPECT_EQ(codex.methods(), (QStringList{"initialize", "initialized", "thread/start", "turn/steer"}));
    EXPECT_EQ(codex.params(3), (QJsonObject{{"threadId", "th-1"},
                                            {"expectedTurnId", "t1"},
                                            {"clientUserMessageId", "m-2"},
                                            {"input", QJsonArray{QJsonObject{{"type", "text"}, {"text", "more"}}}}}));
}

TEST(CodexChatAdapter, AnswersApprovalsQuestionsAndUnknownRequestsUnderTheIDsCodexSent) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Codex codex(
        {kInitialize, kThreadStart,
         R"(request 7 item/commandExecution/requestApproval {"itemId":"c1","command":"/bin/zsh -lc 'npm test'"})",
         R"(request "s-1" foo/bar)",
         R"(request 8 item/tool/requestUserInput {"questions":[{"id":"q1","header":"Branch","options":[{"label":"main"},{"label":"dev"}]}]})",
         "read"});
    ASSERT_TRUE(codex.start());
    ASSERT_TRUE(codex.waitFor<E::PermissionRequested>());
    const AgentPermissionRequest approval = codex.all<E::PermissionRequested>().first().request;
    EXPECT_EQ(approval.id, "codex-approval-7");
    EXPECT_EQ(approval.title, "Run command");
    EXPECT_EQ(approval.detail, "npm test");
    const AgentPermissionOption always{"ignored-id", "Allow for this session", AgentPermissionOptionKind::allowAlways};
    codex.adapter->respond(approval, always);
    // Answered already: nothing more is sent.
    codex.adapter->respond(approval, always);

    ASSERT_TRUE(codex.waitFor<E::QuestionRequested>());
    const AgentChatQuestionRequest question = codex.all<E::QuestionRequested>().first().request;
    EXPECT_EQ(question.id, "codex-approval-8");
    EXPECT_TRUE(codex.adapter->respond(question, {{"q1", {"dev"}}}, false));
    EXPECT_FALSE(codex.adapter->respond(question, {{"q1", {"dev"}}}, false));

    ASSERT_TRUE(codex.waitForRecorded("reply", 3));
    EXPECT_EQ(codex.recorded("reply"),
              (QStringList{R"({"id":7,"jsonrpc":"2.0","result":{"decision":"acceptForSession"}})",
                           R"({"error":{"code":-32601,"message":"Quillmere does not provide foo\/bar"},)"
                           R"("id":"s-1","jsonrpc":"2.0"})",
                           R"({"id":8,"jsonrpc":"2.0","result":{"answers":{"q1":{"answers":["dev"]}}}})"}));
    EXPECT_EQ(codex.all<E::PermissionResolved>(),
              (QList<E::PermissionResolved>{{"codex-approval-7", "Allow for this session"}}));
    EXPECT_EQ(codex.all<E::QuestionResolved>(), (QList<E::QuestionResolved>{{"codex-approval-8"}}));
}

TEST(CodexChatAdapter, AFailedTurnStartIsReportedAndTheExitIsAnEvent) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Codex codex({kInitialize, kThreadStart,
                 R"(answer turn/start {"id":@@,"error":{"code":-32000,"message":"Model g is unknown"}}\n)", "exit 3"});
    ASSERT_TRUE(codex.start());
    const auto failure = AgentChatAdapterError::protocolFailure("Model g is unknown");
    EXPECT_EQ(QCoro::waitFor(codex.adapter->send("hi", {})), Result(std::unexpected(failure)));
    ASSERT_TRUE(codex.waitFor<E::Exited>());
    EXPECT_EQ(codex.events, (QList<AgentChatEvent>{E::SessionStarted{"th-1", "g-1"}, E::Failure{"Model g is unknown"},
                                                   E::Exited{3}}));
}

// A record that never ends would take all memory; the card says why the agent was ended.
TEST(CodexChatAdapter, AnAgentWritingALineThatNeverEndsFailsTheCardWithTheReason) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Codex codex({kInitialize, kThreadStart, "repeat 2000 zzzzzzzz", "sleep 60000"}, {}, Intent::new_(),
                {.maximumLineBytes = 4096});
    ASSERT_TRUE(codex.start());
    ASSERT_TRUE(codex.waitFor<E::Exited>());
    EXPECT_EQ(codex.events,
              (QList<AgentChatEvent>{
                  E::SessionStarted{"th-1", "g-1"},
                  E::Failure{"The agent wrote a line longer than 4096 bytes to its output, so Quillmere stopped it."},
                  E::Exited{128 + SIGTERM}}));
    EXPECT_EQ(QCoro::waitFor(codex.adapter->send("hi", {})),
              Result(std::unexpected(AgentChatAdapterError::notRunning())));
}

}  // namespace
}  // namespace qm::codexadaptertests
