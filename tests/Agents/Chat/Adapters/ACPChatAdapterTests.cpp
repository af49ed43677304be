#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/ACPChatAdapter.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"

namespace qm::acpadaptertests {
namespace {

using namespace std::chrono_literals;
using E = AgentChatEvent;
using Mode = TerminalAgentLaunchConfiguration::PermissionMode;
using Intent = AgentChatConversationIntent;
using Result = AgentChatAdapter::Result;
using test::later;
using test::object;
using test::zshMissing;
const QString& kAgent = test::kScriptedChatAgent;

QString answer(const QString& method, const QString& result) {
    return QStringLiteral("answer ") + method + QStringLiteral(R"( {"id":@@,"result":)") + result +
           QStringLiteral("}\\n");
}
QString initialize(const QString& capabilities = QStringLiteral("{}")) {
    return answer("initialize", QStringLiteral(R"({"protocolVersion":1,"agentCapabilities":)") + capabilities + u'}');
}
QString update(const QString& text) {
    return QStringLiteral(R"(out {"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":)"
                          R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")") +
           text + QStringLiteral("\"}}}}\\n");
}

// The scripted agent in place of an ACP agent, started through real zsh by the adapter,
// with a home and startup folder of its own so that no start-up file of this machine's
// user runs.
struct Agent : test::ScriptedAgentHome {
    AgentChatLaunchContext context;
    std::shared_ptr<ACPChatAdapter> adapter;

    Agent(AgentKind kind, const QStringList& steps, TerminalAgentLaunchConfiguration configuration = {},
          Intent intent = Intent::new_(), AgentChatProcessLimits limits = {})
        : ScriptedAgentHome({steps}) {
        context = {kind,  kAgent, project.path(), QStringLiteral("Chat"), std::move(configuration), std::move(intent),
                   limits};
        adapter = std::make_shared<ACPChatAdapter>(context, clock);
        adapter->events = [this](const AgentChatEvent& event) { events << event; };
    }

    ~Agent() { release(adapter); }

    // Every line the agent read, as JSON.
    QList<QJsonObject> inputs() const {
        QList<QJsonObject> lines;
        for (const QString& line : recorded(QStringLiteral("input"))) lines << object(line);
        return lines;
    }
    bool waitForInputs(qsizetype count) { return waitForRecorded(QStringLiteral("input"), count); }
    QStringList arguments() {
        test::waitUntil([&] { return !recorded(QStringLiteral("cwd")).isEmpty(); });
        QStringList words;
        for (const QString& line : recorded(QStringLiteral("arg"))) words << line.mid(line.indexOf(u' ') + 1);
        return words;
    }

    bool start() { return started(*adapter); }
};

QJsonObject request(qint64 id, const QString& method, const QJsonObject& params) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}
QJsonObject newSession(const QString& directory) { return {{"cwd", directory}, {"mcpServers", QJsonArray()}}; }

TEST(ACPChatAdapter, BuildsEachAgentsCommandLineFromTheLaunchSettings) {
    struct Case {
        AgentKind agent;
        std::optional<QString> model;
        std::optional<QString> effort;
        Mode mode;
        QString command;
    };
    const QList<Case> cases{
        {AgentKind::grok, "M", "high", Mode::unrestricted,
         "'/bin/agent' 'agent' '--no-leader' '--model' 'M' '--reasoning-effort' 'high' '--always-approve' 'stdio'"},
        {AgentKind::grok, std::nullopt, std::nullopt, Mode::auto_, "'/bin/agent' 'agent' '--no-leader' 'stdio'"},
        {AgentKind::gemini, "p", std::nullopt, Mode::edits,
         "'/bin/agent' '--acp' '--model' 'p' '--approval-mode' 'auto_edit'"},
        {AgentKind::gemini, std::nullopt, "high", Mode::plan, "'/bin/agent' '--acp' '--approval-mode' 'plan'"},
        {AgentKind::gemini, "it's", std::nullopt, Mode::unrestricted,
         "'/bin/agent' '--acp' '--model' 'it'\\''s' '--approval-mode' 'yolo'"},
        {AgentKind::gemini, std::nullopt, std::nullopt, Mode::auto_, "'/bin/agent' '--acp'"},
        {AgentKind::gemini, std::nullopt, std::nullopt, Mode::default_, "'/bin/agent' '--acp'"},
        {AgentKind::opencode, "M", "high", Mode::unrestricted, "'/bin/agent' 'acp'"},
        {AgentKind::cursor, "M", std::nullopt, Mode::plan, "'/bin/agent'"},
    };
    for (const Case& c : cases) {
        TerminalAgentLaunchConfiguration configuration;
        configuration.model = c.model;
        configuration.reasoningEffort = c.effort;
        configuration.permissionMode = c.mode;
        const AgentChatLaunchContext context{c.agent, "/bin/agent", "/p", "Chat", configuration, Intent::new_()};
        EXPECT_EQ(ACPChatAdapter::command(context), c.command);
    }
}

TEST(ACPChatAdapter, PicksTheAgentsModeByKeywordBeforeModeOrder) {
    const QList<ACPSessionChoice> gemini{{"default", "default"}, {"autoEdit", "autoEdit"}, {"yolo", "yolo"}};
    const QList<ACPSessionChoice> named{{"m1", "Ask first"}, {"m2", "Plan only"}, {"m3", "Full access"}};
    const QList<std::tuple<Mode, QList<ACPSessionChoice>, std::optional<QString>>> cases{
        {Mode::auto_, gemini, "autoEdit"},
        {Mode::edits, gemini, "autoEdit"},
        {Mode::unrestricted, gemini, "yolo"},
        {Mode::default_, gemini, "default"},
        {Mode::plan, gemini, std::nullopt},
        {Mode::default_, named, "m1"},
        {Mode::plan, named, "m2"},
        {Mode::unrestricted, named, "m3"},
        // "accept" comes before "edit" whatever the order of the modes.
        {Mode::edits, {{"e", "Edit"}, {"a", "Accept edits"}}, "a"},
        {Mode::auto_, {}, std::nullopt},
    };
    for (const auto& [mode, available, expected] : cases)
        EXPECT_EQ(ACPChatAdapter::modeID(mode, available), expected) << rawValue(mode).toStdString();
}

TEST(ACPChatAdapter, RefusesInputBeforeASessionAndStopsSafely) {
    ManualClock clock;
    auto adapter = std::make_shared<ACPChatAdapter>(
        AgentChatLaunchContext{AgentKind::gemini, "/bin/agent", "/p", "Chat", {}, Intent::new_()}, clock);
    QList<AgentChatEvent> events;
    adapter->events = [&](const AgentChatEvent& event) { events << event; };
    EXPECT_FALSE(adapter->supportsLiveModelSwitch());
    EXPECT_FALSE(adapter->supportsLivePermissionSwitch());
    EXPECT_TRUE(adapter->supportsInterrupt());
    EXPECT_FALSE(adapter->supportsLiveSteer());
    EXPECT_FALSE(adapter->isRunning());
    adapter->stop();
    adapter->interrupt();
    EXPECT_EQ(QCoro::waitFor(adapter->send("hi", {}, QString("m-1"))),
              Result(std::unexpected(AgentChatAdapterError::notRunning())));
    EXPECT_EQ(QCoro::waitFor(adapter->steer("more", {}, QString("m-2"))),
              Result(std::unexpected(AgentChatAdapterError::protocolFailure(
                  QStringLiteral("This agent takes new input only between turns.")))));
    EXPECT_FALSE(QCoro::waitFor(adapter->setModel(QString("p"))));
    EXPECT_FALSE(QCoro::waitFor(adapter->setPermissionMode(Mode::plan)));
    EXPECT_FALSE(QCoro::waitFor(adapter->setReasoningEffort(QString("high"))));
    EXPECT_FALSE(adapter->respond(AgentChatQuestionRequest{}, {}, true));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ACPChatAdapter, GeminiStartsWithItsFlagsHoldsTheConfiguredModeAndAnswersPermissionsUnderTheAgentsID) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    TerminalAgentLaunchConfiguration configuration;
    configuration.model = "p";
    configuration.permissionMode = Mode::edits;
    const QString permission =
        R"({"sessionId":"g-1","toolCall":{"toolCallId":"t-1","title":"Edit a.txt","kind":"edit"},)"
        R"("options":[{"optionId":"proceed_once","name":"Allow","kind":"allow_once"},)"
        R"({"optionId":"cancel","name":"Reject","kind":"reject_once"}]})";
    Agent gemini(
        AgentKind::gemini,
        {initialize(),
         answer("session/new", R"({"sessionId":"g-1","modes":{"currentModeId":"default","availableModes":[)"
                               R"({"id":"default","name":"Default"},{"id":"autoEdit","name":"Auto Edit"},)"
                               R"({"id":"yolo","name":"YOLO"}]},"models":{"currentModelId":"p","availableModels":[)"
                               R"({"modelId":"p","name":"Pro"}]}})"),
         answer("session/set_mode", "{}"), "request 7 session/request_permission " + permission,
         // Options without ids: the card's answers are ours.
         R"(request "p-2" session/request_permission {"options":[{"name":"Go"}]})"},
        configuration);
    ASSERT_TRUE(gemini.start());
    EXPECT_EQ(gemini.arguments(), (QStringList{kAgent, "--acp", "--model", "p", "--approval-mode", "auto_edit"}));
    EXPECT_TRUE(gemini.adapter->supportsLiveModelSwitch());
    EXPECT_TRUE(gemini.adapter->supportsLivePermissionSwitch());

    ASSERT_TRUE(gemini.waitFor<E::PermissionRequested>());
    const AgentPermissionRequest card = gemini.all<E::PermissionRequested>()[0].request;
    EXPECT_EQ(card.id, "acp-permission-7");
    ASSERT_EQ(card.options.size(), 2);
    // An older card under the same id, an answer the agent did not offer: neither goes out.
    AgentPermissionRequest older = card;
    older.requestedAt = card.requestedAt - 1s;
    ASSERT_NE(older.requestedAt, card.requestedAt);
    gemini.adapter->respond(older, card.options[0]);
    gemini.adapter->respond(card, {"allow_session", "Allow for session", AgentPermissionOptionKind::allowAlways});
    gemini.adapter->respond(AgentPermissionRequest{.id = "acp-permission-8"}, card.options[0]);
    gemini.adapter->respond(card, card.options[0]);
    gemini.adapter->respond(card, card.options[1]);  // already answered
    ASSERT_TRUE(gemini.waitForRecorded("reply", 1));

    ASSERT_TRUE(gemini.waitFor<E::PermissionRequested>(2));
    const AgentPermissionRequest fallback = gemini.all<E::PermissionRequested>()[1].request;
    EXPECT_EQ(fallback.id, "acp-permission-p-2");
    for (const AgentPermissionOption& option : fallback.options) gemini.adapter->respond(fallback, option);

    const QList<QJsonObject> inputs = gemini.inputs();
    ASSERT_EQ(inputs.size(), 3);
    EXPECT_EQ(
        inputs[0],
        request(
            1, "initialize",
            {{"protocolVersion", 1},
             {"clientCapabilities",
              QJsonObject{{"fs", QJsonObject{{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
             {"clientInfo", QJsonObject{{"name", "Quillmere"}, {"title", "Quillmere"}, {"version", "dev"}}}}));
    EXPECT_EQ(inputs[1], request(2, "session/new", newSession(gemini.project.path())));
    EXPECT_EQ(inputs[2], request(3, "session/set_mode", {{"sessionId", "g-1"}, {"modeId", "autoEdit"}}));
    const QStringList replies = gemini.recorded("reply");
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(
        object(replies[0]),
        (QJsonObject{
            {"id", 7},
            {"jsonrpc", "2.0"},
            {"result", QJsonObject{{"outcome", QJsonObject{{"outcome", "selected"}, {"optionId", "proceed_once"}}}}}}));
    EXPECT_EQ(gemini.events,
              (QList<AgentChatEvent>{E::SessionStarted{"g-1", "p"}, E::PermissionModeChanged{"default"},
                                     E::PermissionModeChanged{"edits"}, E::PermissionRequested{std::nullopt, card},
                                     E::PermissionResolved{"acp-permission-7", "Allow"},
                                     E::PermissionRequested{std::nullopt, fallback}}));
}

TEST(ACPChatAdapter, AResumeFailsBeforeAnySessionRequestUnlessTheAgentPromisesToLoadWithTrue) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    for (const QString& capabilities :
         {QStringLiteral("{}"), QStringLiteral(R"({"loadSession":false})"), QStringLiteral(R"({"loadSession":"true"})"),
          QStringLiteral(R"({"loadSession":1})"), QStringLiteral(R"("loadSession")")}) {
        Agent gemini(AgentKind::gemini, {initialize(capabilities), "read"}, {}, Intent::resume("s-9"));
        const auto started = QCoro::waitFor(gemini.adapter->start());
        EXPECT_EQ(started, Result(std::unexpected(AgentChatAdapterError::protocolFailure(
                               "Gemini CLI cannot reopen saved conversations over ACP."))))
            << capabilities.toStdString();
        // The agent is stopped, not left behind.
        ASSERT_TRUE(gemini.waitFor<E::Exited>());
        // Input closes as the signal goes out: the agent may end either way.
        EXPECT_EQ(gemini.events.size(), 1);
        EXPECT_FALSE(gemini.adapter->isRunning());
        const QList<QJsonObject> inputs = gemini.inputs();
        ASSERT_EQ(inputs.size(), 1);
        EXPECT_EQ(inputs[0].value("method"), "initialize");
    }
}

TEST(ACPChatAdapter, AResumeReloadsTheSessionAndItsReplayLandsBeforeTheHydratedEnd) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent grok(AgentKind::grok,
               {initialize(R"({"loadSession":true})"), "hold session/load", update("earlier"),
                R"(release session/load {"id":@@,"result":{"models":{"currentModelId":"g4"}}}\n)", "read"},
               {}, Intent::resume("s-9"));
    ASSERT_TRUE(grok.start());
    const QList<QJsonObject> inputs = grok.inputs();
    ASSERT_EQ(inputs.size(), 2);
    QJsonObject load = newSession(grok.project.path());
    load.insert("sessionId", "s-9");
    EXPECT_EQ(inputs[1], request(2, "session/load", load));
    ASSERT_GE(grok.events.size(), 3);
    EXPECT_FALSE(grok.events[0].as<E::TurnCompleted>());
    EXPECT_EQ(grok.events.mid(grok.events.size() - 2),
              (QList<AgentChatEvent>{E::TurnCompleted{"hydrated"}, E::SessionStarted{"s-9", "g4"}}));
}

// The scripted agent's steps that write each line of a recorded replay.
QStringList replayed(const QString& fixture) {
    QFile file(QStringLiteral(QM_TERMINAL_FIXTURES_DIR "/ACP/") + fixture);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << fixture.toStdString();
    QStringList steps;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
        steps << QStringLiteral("out ") + QString(line).replace(u'\\', QStringLiteral("\\\\")) + QStringLiteral("\\n");
    return steps;
}

// The transcript as the card shows it, for a readable failure: one line a message, its role and its texts and tool
// calls in order.
std::string shown(const AgentChatTranscript& transcript) {
    QStringList lines;
    for (const AgentChatMessage& message : transcript.messages) {
        QStringList parts;
        for (const AgentChatBlock& block : message.blocks) {
            if (const auto* text = std::get_if<AgentChatBlock::Text>(&block.value)) parts << text->text;
            if (const auto* call = std::get_if<AgentToolCall>(&block.value)) parts << u'[' + call->title + u']';
        }
        lines << rawValue(message.role) + QStringLiteral(": ") + parts.join(QStringLiteral(" | "));
    }
    return lines.join(u'\n').toStdString();
}

TEST(ACPChatAdapter, AReopenedConversationReadsQuestionAnswerInOrderWithNoInternalTurn) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    struct Case {
        AgentKind agent;
        QString fixture;
        QStringList expected;
    };
    const QList<Case> cases{
        {AgentKind::gemini,
         "gemini-session-load.jsonl",
         {"user: What is two plus two?", "assistant: Fake reply 2: What is two plus two?",
          "user: Run it [[tool echo hi]]", "assistant: [Shell] | Fake reply 5: the command ran.",
          "user: And the capital of France?", "assistant: Fake reply 7: And the capital of France?"}},
        {AgentKind::opencode,
         "opencode-session-load.jsonl",
         {"user: What is two plus two?", "assistant: Fake reply 2: What is two plus two?",
          "user: Run it [[tool echo hi]]", "assistant: [echo hi] | Fake reply 4: the command ran.",
          "user: And the capital of France?", "assistant: Fake reply 5: And the capital of France?"}},
    };
    for (const Case& c : cases) {
        QStringList steps{initialize(R"({"loadSession":true})"), "hold session/load"};
        steps << replayed(c.fixture);
        steps << R"(release session/load {"id":@@,"result":{}}\n)"
              << "read";
        Agent agent(c.agent, steps, {}, Intent::resume("s-1"));
        ASSERT_TRUE(agent.start());
        AgentChatTranscript transcript;
        for (const AgentChatEvent& event : agent.events) transcript.apply(event, {});
        EXPECT_EQ(shown(transcript), c.expected.join(u'\n').toStdString()) << c.fixture.toStdString();
    }
}

TEST(ACPChatAdapter, OpenCodeGetsItsModelAndModeFromItsConfigOptionsOnceTheSessionIsOpen) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    TerminalAgentLaunchConfiguration configuration;
    configuration.model = "Sonnet";
    configuration.permissionMode = Mode::plan;
    Agent opencode(
        AgentKind::opencode,
        {initialize(),
         answer("session/new", R"({"sessionId":"o-1","configOptions":[)"
                               R"({"id":"mode","category":"mode","type":"select","currentValue":"build","options":[)"
                               R"({"value":"build","name":"Build"},{"value":"plan","name":"Plan"}]},)"
                               R"({"id":"model","category":"model","type":"select","currentValue":"a/b","options":[)"
                               R"({"value":"a/b","name":"B"},{"value":"a/sonnet","name":"Sonnet"}]}]})"),
         answer("session/set_model", "{}"), answer("session/set_mode", "{}"), "read"},
        configuration);
    ASSERT_TRUE(opencode.start());
    EXPECT_EQ(opencode.arguments(), (QStringList{kAgent, "acp"}));
    const QList<QJsonObject> inputs = opencode.inputs();
    ASSERT_EQ(inputs.size(), 4);
    EXPECT_EQ(inputs[2], request(3, "session/set_model", {{"sessionId", "o-1"}, {"modelId", "a/sonnet"}}));
    EXPECT_EQ(inputs[3], request(4, "session/set_mode", {{"sessionId", "o-1"}, {"modeId", "plan"}}));
    EXPECT_EQ(opencode.events,
              (QList<AgentChatEvent>{E::SessionStarted{"o-1", "a/b"}, E::PermissionModeChanged{"build"},
                                     E::ModelChanged{"a/sonnet"}, E::PermissionModeChanged{"plan"}}));
}

TEST(ACPChatAdapter, AModeTheAgentAlreadyReportsIsNotSetAgainAndANumericSessionIDIsText) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    TerminalAgentLaunchConfiguration configuration;
    configuration.permissionMode = Mode::unrestricted;
    Agent gemini(AgentKind::gemini,
                 {initialize(),
                  answer("session/new", R"({"sessionId":42,"modes":{"currentModeId":"yolo","availableModes":[)"
                                        R"({"id":"default"},{"id":"yolo"}]}})"),
                  "read"},
                 configuration, Intent::latest());
    ASSERT_TRUE(gemini.start());
    EXPECT_EQ(gemini.events,
              (QList<AgentChatEvent>{E::SessionStarted{"42", std::nullopt}, E::PermissionModeChanged{"yolo"}}));
    EXPECT_EQ(gemini.inputs().size(), 2);
    EXPECT_FALSE(gemini.adapter->supportsLiveModelSwitch());
}

TEST(ACPChatAdapter, AStartWhoseInitializeGoesUnansweredTimesOutAndStopsTheAgent) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent gemini(AgentKind::gemini, {"read", "read"});
    const auto started = later(gemini.adapter->start());
    ASSERT_TRUE(gemini.waitForInputs(1));
    QCoreApplication::processEvents();
    gemini.clock.advance(19999ms);
    EXPECT_FALSE(started->has_value());
    gemini.clock.advance(1ms);
    ASSERT_TRUE(started->has_value());
    EXPECT_EQ(
        **started,
        Result(std::unexpected(AgentChatAdapterError::protocolFailure("initialize timed out after 20 seconds."))));
    ASSERT_TRUE(gemini.waitFor<E::Exited>());
    EXPECT_EQ(gemini.events.size(), 1);
    EXPECT_FALSE(gemini.adapter->isRunning());
}

TEST(ACPChatAdapter, SendsPromptsWithLinksToTheUsableAttachmentsAndEndsEachTurnByItsAnswer) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent grok(
        AgentKind::grok,
        {initialize(), answer("session/new", R"({"sessionId":"s-1"})"), "hold session/prompt", update("Hi"),
         R"(release session/prompt {"id":@@,"result":{"stopReason":"end_turn"}}\n)", answer("session/prompt", "{}"),
         R"(answer session/prompt {"id":@@,"error":{"code":-32000,"message":"Overloaded"}}\n)",
         R"(request 3 fs/read_text_file {"path":"/etc/passwd"})", "read", "hold session/prompt",
         R"(out {"id":"late","method":"session/request_permission","params":{"options":[)"
         R"({"optionId":"ok","name":"OK","kind":"allow_once"}]}}\n)",
         "exit 3"});
    ASSERT_TRUE(grok.start());
    const QList<AgentChatAttachment> attachments{{"a1", "a b.txt", "/p/a b.txt", AgentChatAttachment::State::attached},
                                                 {"a2", "gone.png", "/p/gone.png", AgentChatAttachment::State::failed},
                                                 {"a3", "shot.png", "/p/shot.png", AgentChatAttachment::State::queued}};
    ASSERT_EQ(QCoro::waitFor(grok.adapter->send("look", attachments, QString("m-1"))), Result{});
    ASSERT_TRUE(grok.waitFor<E::TurnCompleted>());
    ASSERT_EQ(QCoro::waitFor(grok.adapter->send("only text", {attachments[1]})), Result{});
    ASSERT_TRUE(grok.waitFor<E::TurnCompleted>(2));
    ASSERT_EQ(QCoro::waitFor(grok.adapter->send("again", {})), Result{});
    ASSERT_TRUE(grok.waitFor<E::TurnCompleted>(3));
    ASSERT_TRUE(grok.waitForRecorded("reply", 1));
    EXPECT_EQ(QCoro::waitFor(grok.adapter->steer("more", {})),
              Result(std::unexpected(AgentChatAdapterError::protocolFailure(
                  QStringLiteral("This agent takes new input only between turns.")))));
    grok.adapter->interrupt();
    ASSERT_TRUE(grok.waitForInputs(6));
    // The agent leaves during the last turn.
    ASSERT_EQ(QCoro::waitFor(grok.adapter->send("last", {})), Result{});
    ASSERT_TRUE(grok.waitFor<E::TurnCompleted>(4));
    ASSERT_TRUE(grok.waitFor<E::Exited>());
    // Its agent is gone: the open card can no longer be answered.
    ASSERT_EQ(grok.all<E::PermissionRequested>().size(), 1);
    const AgentPermissionRequest late = grok.all<E::PermissionRequested>()[0].request;
    grok.adapter->respond(late, late.options[0]);
    EXPECT_TRUE(grok.all<E::PermissionResolved>().isEmpty());
    // The exit is told before the turn it cut short.
    EXPECT_EQ(
        grok.events.mid(grok.events.size() - 3),
        (QList<AgentChatEvent>{E::Exited{3}, E::Failure{"The agent is not running."}, E::TurnCompleted{"error"}}));

    const QList<QJsonObject> inputs = grok.inputs();
    ASSERT_EQ(inputs.size(), 7);
    const QJsonObject text{{"type", "text"}, {"text", "look"}};
    EXPECT_EQ(
        inputs[2],
        request(3, "session/prompt",
                {{"sessionId", "s-1"},
                 {"prompt",
                  QJsonArray{
                      text, QJsonObject{{"type", "resource_link"}, {"uri", "file:///p/a%20b.txt"}, {"name", "a b.txt"}},
                      QJsonObject{{"type", "resource_link"}, {"uri", "file:///p/shot.png"}, {"name", "shot.png"}}}}}));
    EXPECT_EQ(inputs[3].value("params").toObject().value("prompt"),
              (QJsonArray{QJsonObject{{"type", "text"}, {"text", "only text"}}}));
    EXPECT_EQ(
        inputs[5],
        (QJsonObject{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", QJsonObject{{"sessionId", "s-1"}}}}));
    EXPECT_EQ(object(grok.recorded("reply").value(0)),
              (QJsonObject{{"id", 3},
                           {"jsonrpc", "2.0"},
                           {"error", QJsonObject{{"code", -32601},
                                                 {"message", "Quillmere does not provide fs/read_text_file"}}}}));

    EXPECT_EQ(grok.all<E::TurnStarted>().size(), 4);
    EXPECT_EQ(grok.all<E::TurnCompleted>(),
              (QList<E::TurnCompleted>{{"end_turn"}, {std::nullopt}, {"error"}, {"error"}}));
    EXPECT_EQ(grok.all<E::Failure>(), (QList<E::Failure>{{"Overloaded"}, {"The agent is not running."}}));
    EXPECT_EQ(grok.all<E::Exited>(), QList<E::Exited>{{3}});
    // The update came between the first turn's start and its end.
    const auto at = [&](auto predicate) { return std::ranges::find_if(grok.events, predicate) - grok.events.begin(); };
    const auto firstEnd = at([](const AgentChatEvent& event) { return event.as<E::TurnCompleted>() != nullptr; });
    const auto firstStart = at([](const AgentChatEvent& event) { return event.as<E::TurnStarted>() != nullptr; });
    EXPECT_GT(firstEnd - firstStart, 1);
    EXPECT_FALSE(grok.adapter->isRunning());
    EXPECT_EQ(QCoro::waitFor(grok.adapter->send("after", {})),
              Result(std::unexpected(AgentChatAdapterError::notRunning())));
}

TEST(ACPChatAdapter, ATurnAnsweredAfterItsCancelEndsCancelledWhateverTheAgentCallsIt) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent opencode(AgentKind::opencode,
                   {initialize(), answer("session/new", R"({"sessionId":"s-1"})"), "hold session/prompt", "read",
                    R"(release session/prompt {"id":@@,"result":{"stopReason":"end_turn"}}\n)",
                    answer("session/prompt", R"({"stopReason":"end_turn"})"), "read"});
    ASSERT_TRUE(opencode.start());
    ASSERT_EQ(QCoro::waitFor(opencode.adapter->send("hi", {})), Result{});
    opencode.adapter->interrupt();
    ASSERT_TRUE(opencode.waitFor<E::TurnCompleted>());
    ASSERT_EQ(QCoro::waitFor(opencode.adapter->send("again", {})), Result{});
    ASSERT_TRUE(opencode.waitFor<E::TurnCompleted>(2));
    EXPECT_EQ(opencode.all<E::TurnCompleted>(), (QList<E::TurnCompleted>{{"cancelled"}, {"end_turn"}}));
}

TEST(ACPChatAdapter, SwitchesModelAndModeLiveAndReportsOnlyWhatTookEffect) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Agent gemini(AgentKind::gemini,
                 {initialize(),
                  answer("session/new", R"({"sessionId":"g-1","modes":{"availableModes":[)"
                                        R"({"id":"default"},{"id":"plan","name":"Plan"}]},)"
                                        R"("models":{"availableModels":[{"modelId":"gemini-pro","name":"Pro"}]}})"),
                  answer("session/set_model", "{}"), answer("session/set_model", "{}"),
                  R"(answer session/set_model {"id":@@,"error":{"code":-32000,"message":"no"}}\n)",
                  answer("session/set_mode", "{}"), "hold session/set_mode", "read"});
    ASSERT_TRUE(gemini.start());
    EXPECT_TRUE(QCoro::waitFor(gemini.adapter->setModel(QString("Pro"))));
    EXPECT_TRUE(QCoro::waitFor(gemini.adapter->setModel(QString("other"))));
    EXPECT_FALSE(QCoro::waitFor(gemini.adapter->setModel(QString("refused"))));
    EXPECT_FALSE(QCoro::waitFor(gemini.adapter->setModel(std::nullopt)));
    EXPECT_FALSE(QCoro::waitFor(gemini.adapter->setPermissionMode(Mode::unrestricted)));
    EXPECT_TRUE(QCoro::waitFor(gemini.adapter->setPermissionMode(Mode::plan)));
    const auto unanswered = later(gemini.adapter->setPermissionMode(Mode::default_));
    ASSERT_TRUE(gemini.waitForInputs(7));
    QCoreApplication::processEvents();
    gemini.clock.advance(20s);
    ASSERT_TRUE(unanswered->has_value());
    EXPECT_FALSE(**unanswered);

    const QList<QJsonObject> inputs = gemini.inputs();
    EXPECT_EQ(inputs[2].value("params").toObject(), (QJsonObject{{"sessionId", "g-1"}, {"modelId", "gemini-pro"}}));
    EXPECT_EQ(inputs[3].value("params").toObject(), (QJsonObject{{"sessionId", "g-1"}, {"modelId", "other"}}));
    EXPECT_EQ(inputs[5].value("params").toObject(), (QJsonObject{{"sessionId", "g-1"}, {"modeId", "plan"}}));
    EXPECT_EQ(inputs[6].value("params").toObject(), (QJsonObject{{"sessionId", "g-1"}, {"modeId", "default"}}));
    EXPECT_EQ(gemini.events,
              (QList<AgentChatEvent>{E::SessionStarted{"g-1", std::nullopt}, E::ModelChanged{"gemini-pro"},
                                     E::ModelChanged{"other"}, E::PermissionModeChanged{"plan"}}));
}

// Each request is answered into input the agent never reads, or waits on the user: either
// would pile up. Only so many permission cards open; the rest are refused, and the refusals
// left unread end the agent like any other answers.
TEST(ACPChatAdapter, AnAgentFloodingRequestsItNeverReadsTheAnswersToFailsTheCardWithTheReason) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QString permission = R"({"sessionId":"s-1","toolCall":{"toolCallId":"t"},)"
                               R"("options":[{"optionId":"ok","name":"Allow","kind":"allow_once"}]})";
    const QList<std::pair<QString, qsizetype>> cases{
        {"x/flood", 0}, {"session/request_permission", ACPChatAdapter::maximumOpenPermissionRequests}};
    for (const auto& [method, cards] : cases) {
        SCOPED_TRACE(method.toStdString());
        Agent agent(AgentKind::gemini,
                    {initialize(), answer("session/new", R"({"sessionId":"s-1"})"),
                     R"(repeat 1000000 {"jsonrpc":"2.0","id":@@,"method":")" + method + R"(","params":)" +
                         (cards > 0 ? permission : "{}") + R"(}\n)",
                     "sleep 60000"},
                    {}, Intent::new_(), {.maximumUnreadInputBytes = 16384});
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(agent.waitForExit());
        EXPECT_EQ(agent.all<E::PermissionRequested>().size(), cards);
        QList<AgentChatEvent> others = agent.events;
        others.removeIf([](const AgentChatEvent& event) { return event.as<E::PermissionRequested>() != nullptr; });
        EXPECT_EQ(others, (QList<AgentChatEvent>{
                              E::SessionStarted{"s-1", std::nullopt},
                              E::Failure{"The agent left more than 16384 bytes of its input unread, so Quillmere "
                                         "stopped it."},
                              E::Exited{128 + SIGTERM}}));
    }
}

// What this process holds resident, from /proc.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// A million requests from an agent that never reads, against the limits every card has:
// the unread-input rule ends it with the reason in its card, and what the card holds for it
// meanwhile stays near that limit. The longest turn of the event loop is told beside it.
TEST(ACPChatAdapter, AMillionRequestsNeverReadEndTheAgentByTheCardsOwnLimit) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const qsizetype limit = AgentChatProcessLimits{}.maximumUnreadInputBytes;
    const qint64 before = residentBytes();
    Agent agent(AgentKind::gemini,
                {initialize(), answer("session/new", R"({"sessionId":"s-1"})"),
                 R"(repeat 1000000 {"jsonrpc":"2.0","id":@@,"method":"x/flood","params":{}}\n)", "sleep 60000"});
    ASSERT_TRUE(agent.start());
    QElapsedTimer run;
    run.start();
    QElapsedTimer turn;
    qint64 longestTurnMs = 0;
    qint64 peak = before;
    // Only a hang ends the wait: the flood is told by the agent's exit.
    while (agent.all<E::Exited>().isEmpty() && run.elapsed() < 180000) {
        turn.start();
        QCoreApplication::processEvents();
        longestTurnMs = std::max(longestTurnMs, turn.elapsed());
        peak = std::max(peak, residentBytes());
    }
    std::printf("ended after %lld ms; grew by %lld MB at most; longest turn %lld ms\n", qint64(run.elapsed()),
                (peak - before) >> 20, longestTurnMs);
    ASSERT_FALSE(agent.all<E::Exited>().isEmpty()) << "the flooding agent was never ended";
    EXPECT_EQ(agent.all<E::Failure>(),
              (QList<E::Failure>{{"The agent left more than 64 MB of its input unread, so Quillmere stopped it."}}));
    EXPECT_EQ(agent.all<E::Exited>(), (QList<E::Exited>{{128 + SIGTERM}}));
    // Generous: a sanitized build keeps 256 MB of freed memory in quarantine and pads every
    // allocation; the flood this bounds grew without end.
    EXPECT_LT(peak - before, 16 * limit);
}

}  // namespace
}  // namespace qm::acpadaptertests
