#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Adapters/AgentChatAdapterFactory.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatQuestionPolicy.h"
#include "Canvas/Store/CanvasStoreRestoreFixture.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Support/TestSupport.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::nativechatruntests {
namespace {

using namespace std::chrono_literals;
using Kind = AgentChatStatus::Kind;
using PermissionMode = TerminalAgentLaunchConfiguration::PermissionMode;

QString out(const QString& record) { return QStringLiteral("out ") + record + QStringLiteral("\\n"); }
QString echo(const QString& text) {
    return QStringLiteral(R"(field uuid {"type":"user","isReplay":true,"uuid":"@@","message":{"role":"user",)"
                          R"("content":[{"type":"text","text":")") +
           text + QStringLiteral(R"("}]}}\n)");
}
QString claudeInit(const QString& sessionID) {
    return out(QStringLiteral(R"({"type":"system","subtype":"init","session_id":")") + sessionID +
               QStringLiteral(R"(","model":"opus"})"));
}
// One streamed assistant message, in two deltas.
QStringList streamed(const QString& messageID, const QString& first, const QString& second) {
    const auto delta = [](const QString& text) {
        return out(QStringLiteral(R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,)"
                                  R"("delta":{"type":"text_delta","text":")") +
                   text + QStringLiteral(R"("}}})"));
    };
    return {out(QStringLiteral(R"({"type":"stream_event","event":{"type":"message_start","message":{"id":")") +
                messageID + QStringLiteral(R"("}}})")),
            out(R"({"type":"stream_event","event":{"type":"content_block_start","index":0,)"
                R"("content_block":{"type":"text","text":""}}})"),
            delta(first), delta(second)};
}
const QString kSuccess = out(R"({"type":"result","subtype":"success","is_error":false,"stop_reason":"end_turn"})");

// The real canvas store, chat sessions and adapters, with the scripted agent installed
// as every agent on the login shell's PATH of a home of its own, on the manual clock.
class NativeChatRunTest : public test::CanvasStoreRestoreTest {
protected:
    void SetUp() override {
        CanvasStoreRestoreTest::SetUp();
        workspaceID = activeWorkspace(projectA);
    }

    void TearDown() override {
        closeChats();
        CanvasStoreRestoreTest::TearDown();
    }

    // Every start of an agent takes the next of `runs`; `installed` are on the PATH.
    void script(const QList<QStringList>& runs,
                const QList<AgentKind>& installed = {AgentKind::claude, AgentKind::codex, AgentKind::gemini,
                                                     AgentKind::opencode, AgentKind::grok}) {
        agent.emplace(runs);
        // The home's start-up folder is the login shell's now.
        writeBytes(agent->home.filePath(QStringLiteral(".zshrc")), "export PATH='" + QFile::encodeName(bin) + "'\n");
        terminals.setHomeDirectory(agent->home.path());
        for (const AgentKind kind : installed) QFile::link(test::kScriptedChatAgent, program(kind));
        chats.sessionFactory = nullptr;
        chats.services = AgentChatServices{
            .makeAdapter =
                [this](const AgentChatLaunchContext& context) {
                    return AgentChatAdapterFactory::make(context, clock, std::make_shared<QtImageCodec>());
                },
            .executable = [this](AgentKind kind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
                auto resolving = terminals.prepareExecutable(kind);
                co_return co_await std::move(resolving);
            },
            .catalog = nullptr,
            .taskSink = [this]() -> TerminalTaskRegistry* { return &registry; },
            .clock = &clock,
            .homeDirectory = agent->home.path(),
            .resumeBlockReason = [](AgentKind, const QString&, const QString&) { return std::optional<QString>(); }};
    }

    QString program(AgentKind kind) const { return bin + u'/' + *executableName(kind); }

    // A card shown as a chat, whose chat starts at once.
    AgentChatSession& addChatCard(AgentKind kind, TerminalAgentLaunchConfiguration configuration = {},
                                  std::optional<QString> title = std::nullopt) {
        const auto card = store.addPreparedTerminal(kind, test::kScriptedChatAgent, std::nullopt, title, configuration,
                                                    std::nullopt, TerminalPresentationMode::tui);
        EXPECT_TRUE(card);
        AgentChatSession* chat = card ? chats.session(card->id) : nullptr;
        EXPECT_TRUE(chat);
        return *chat;
    }

    // Moves the clock on in steps of a flush while the agent runs for real.
    bool runUntil(const std::function<bool()>& done) {
        return test::waitUntil([&] {
            clock.advance(40ms);
            return done();
        });
    }
    static bool settled(const AgentChatSession& chat, Kind kind) {
        return !chat.isConnecting() && chat.transcript().status.kind == kind;
    }

    // Stops every chat and waits until each agent's exit was handled.
    void closeChats() {
        QList<std::shared_ptr<AgentChatAdapter>> adapters;
        for (AgentChatSession* chat : chats.sessions())
            if (chat->adapter()) adapters << chat->adapter();
        chats.closeAll();
        // The closed sessions go on the next turn of the event loop, which a test never takes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (std::shared_ptr<AgentChatAdapter>& adapter : adapters) {
            adapter->stop();
            test::waitUntil([&] { return !adapter->isRunning() && adapter.use_count() == 1; });
            adapter->events = {};
        }
    }

    // The arguments the agent was given at its `run`th start, its program left out.
    QStringList arguments(int run = 0) const {
        QStringList found;
        int seen = -1;
        for (const QString& line : agent->record()) {
            if (line.startsWith(QStringLiteral("arg 0 "))) ++seen;
            if (seen == run && line.startsWith(QStringLiteral("arg ")) && !line.startsWith(QStringLiteral("arg 0 ")))
                found << test::decoded(line.section(u' ', 2));
        }
        return found;
    }

    QJsonObject savedChatContinuity() const {
        return savedCanvas(workspaceID)[QStringLiteral("nodes")][0][QStringLiteral("chatContinuity")].toObject();
    }

    QUuid workspaceID;
    TerminalTaskRegistry registry{terminals, clock};
    std::optional<test::ScriptedAgentHome> agent;
};

const AgentPermissionRequest* permission(const AgentChatTranscript& transcript, const QString& requestID) {
    for (const AgentChatMessage& message : transcript.messages)
        for (const AgentChatBlock& block : message.blocks)
            if (const auto* request = std::get_if<AgentPermissionRequest>(&block.value);
                request && request->id == requestID)
                return request;
    return nullptr;
}

qsizetype noticesOf(const AgentChatTranscript& transcript, const QString& text) {
    qsizetype count = 0;
    for (const AgentChatMessage& message : transcript.messages)
        if (message.role == AgentChatRole::system && message.plainText() == text) ++count;
    return count;
}

QString claudePermission(const QString& requestID, const QString& command) {
    return out(QStringLiteral(R"({"type":"control_request","request_id":")") + requestID +
               QStringLiteral(R"(","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":")") +
               command + QStringLiteral(R"("},"permission_suggestions":[{"type":"addRules"}]}})"));
}

QString jsonRPC(const QString& step, const QString& method, const QString& result) {
    return step + u' ' + method + QStringLiteral(R"( {"id":@@,"result":)") + result + QStringLiteral("}\\n");
}

// The methods and parameters of everything the agent was sent, in order.
QList<QJsonObject> sentMessages(const test::ScriptedAgentHome& agent) {
    QList<QJsonObject> messages;
    for (const QString& line : agent.recorded(QStringLiteral("input"))) messages << test::object(line);
    return messages;
}
QList<QJsonObject> sentOf(const test::ScriptedAgentHome& agent, const QString& method) {
    QList<QJsonObject> found;
    for (const QJsonObject& message : sentMessages(agent))
        if (message.value("method") == method) found << message;
    return found;
}

// Codex in plan mode with fast mode and its own model: the thread and turn carry them, an
// interrupt asked for before the turn is known goes out once, and approvals, unknown
// requests and questions are answered under Codex's ids through the chat.
TEST_F(NativeChatRunTest, ACodexCardRunsItsSettingsInterruptsOnceAndAnswersApprovalsAndQuestions) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    script(
        {{jsonRPC("answer", "initialize", R"({"userAgent":"codex"})"),
          jsonRPC("answer", "thread/start", R"({"thread":{"id":"T1"},"model":"g"})"), QStringLiteral("hold turn/start"),
          QStringLiteral(R"(request 7 item/commandExecution/requestApproval )"
                         R"({"itemId":"c1","command":"/bin/zsh -lc 'npm test'"})"),
          jsonRPC("release", "turn/start", R"({"turn":{"id":"turn-1"}})"), jsonRPC("answer", "turn/interrupt", "{}"),
          out(R"({"method":"turn/completed","params":{"threadId":"T1","turn":{"id":"turn-1","status":"interrupted"}}})"),
          QStringLiteral(R"(request "s-1" foo/bar)"),
          QStringLiteral(R"(request 8 item/tool/requestUserInput {"questions":[{"id":"q1","header":"Branch",)"
                         R"("options":[{"label":"main"},{"label":"dev"}]}]})"),
          QStringLiteral("read")}});
    TerminalAgentLaunchConfiguration configuration;
    configuration.permissionMode = PermissionMode::plan;
    configuration.fastMode = true;
    configuration.model = QStringLiteral("g");
    AgentChatSession& chat = addChatCard(AgentKind::codex, configuration);
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle); }));
    const QList<QJsonObject> threads = sentOf(*agent, QStringLiteral("thread/start"));
    ASSERT_EQ(threads.size(), 1);
    EXPECT_EQ(threads[0].value("params").toObject(), (QJsonObject{{"cwd", projectA},
                                                                  {"model", "g"},
                                                                  {"approvalPolicy", "on-request"},
                                                                  {"sandbox", "read-only"},
                                                                  {"serviceTier", "priority"}}));

    const auto sending = test::later(chat.send(QStringLiteral("run tests")));
    ASSERT_TRUE(runUntil([&] { return permission(chat.transcript(), QStringLiteral("codex-approval-7")); }));
    const QList<QJsonObject> turns = sentOf(*agent, QStringLiteral("turn/start"));
    ASSERT_EQ(turns.size(), 1);
    EXPECT_EQ(turns[0].value("params").toObject().value("sandboxPolicy"), (QJsonObject{{"type", "readOnly"}}));
    EXPECT_EQ(turns[0].value("params").toObject().value("serviceTier"), "priority");
    const AgentPermissionRequest approval = *permission(chat.transcript(), QStringLiteral("codex-approval-7"));
    EXPECT_EQ(approval.title, "Run command");
    EXPECT_EQ(approval.detail, "npm test");
    // Stopped before Codex said which turn it started.
    ASSERT_TRUE(chat.canInterrupt());
    chat.interrupt();
    const auto always = std::ranges::find_if(approval.options, [](const AgentPermissionOption& option) {
        return option.kind == AgentPermissionOptionKind::allowAlways;
    });
    ASSERT_NE(always, approval.options.end());
    chat.adapter()->respond(approval, *always);

    ASSERT_TRUE(runUntil([&] { return !chat.transcript().pendingQuestions.isEmpty(); }));
    EXPECT_EQ(*sending, AgentChatSubmissionOutcome::delivered);
    const QList<QJsonObject> interrupts = sentOf(*agent, QStringLiteral("turn/interrupt"));
    ASSERT_EQ(interrupts.size(), 1);
    EXPECT_EQ(interrupts[0].value("params").toObject(), (QJsonObject{{"threadId", "T1"}, {"turnId", "turn-1"}}));
    EXPECT_FALSE(chat.isInterrupting());

    const AgentChatQuestionRequest question = chat.transcript().pendingQuestions.first();
    struct Answer {
        QString text;
        std::optional<QString> refusal;
    };
    for (const Answer& a : {Answer{"  ", "Answer ‘Branch’ first."},
                            Answer{"x", "Choose one of the options for ‘Branch’."}, Answer{"dev", std::nullopt}}) {
        const auto checked = AgentChatQuestionPolicy::response(question, {{"q1", {a.text}}}, false);
        EXPECT_EQ(checked ? std::nullopt : std::optional(AgentChatQuestionPolicy::describe(checked.error())), a.refusal)
            << a.text.toStdString();
        EXPECT_EQ(chat.respond(question, {{"q1", {a.text}}}, false), !a.refusal) << a.text.toStdString();
    }
    ASSERT_TRUE(agent->waitForRecorded(QStringLiteral("reply"), 3));
    EXPECT_EQ(agent->recorded(QStringLiteral("reply")),
              (QStringList{R"({"id":7,"jsonrpc":"2.0","result":{"decision":"acceptForSession"}})",
                           R"({"error":{"code":-32601,"message":"Quillmere does not provide foo\/bar"},)"
                           R"("id":"s-1","jsonrpc":"2.0"})",
                           R"({"id":8,"jsonrpc":"2.0","result":{"answers":{"q1":{"answers":["dev"]}}}})"}));
    EXPECT_TRUE(runUntil([&] { return chat.transcript().pendingQuestions.isEmpty(); }));
}

// A script step: Gemini CLI's session update `body` for session "gem-1".
QString geminiUpdate(const QString& body) {
    return out(QStringLiteral(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"gem-1",)"
                              R"("update":)") +
               body + QStringLiteral("}}"));
}

// A resumed Gemini CLI chat shows its saved messages first, holds the configured mode,
// streams a turn of thought, text and a tool call into one message, and answers a
// permission under the agent's id.
TEST_F(NativeChatRunTest, AGeminiCardShowsItsSavedChatThenItsTurnAndAnswersPermissionsUnderTheAgentsID) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    script({{jsonRPC("answer", "initialize", R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true}})"),
             jsonRPC("answer", "session/load",
                     R"({"modes":{"currentModeId":"default","availableModes":[{"id":"default","name":"Default"},)"
                     R"({"id":"autoEdit","name":"Auto Edit"}]}})"),
             jsonRPC("answer", "session/set_mode", "{}"), QStringLiteral("hold session/prompt"),
             geminiUpdate(R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hmm"}})"),
             geminiUpdate(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hel"}})"),
             geminiUpdate(R"({"sessionUpdate":"tool_call","toolCallId":"tc1","title":"Read a.txt","kind":"read",)"
                          R"("status":"pending"})"),
             geminiUpdate(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"lo"}})"),
             QStringLiteral(R"(request 7 session/request_permission {"sessionId":"gem-1","toolCall":{"toolCallId":)"
                            R"("tc1","title":"Read a.txt","kind":"read"},"options":[{"optionId":"proceed_once",)"
                            R"("name":"Allow","kind":"allow_once"},{"optionId":"cancel","name":"Reject",)"
                            R"("kind":"reject_once"}]})"),
             jsonRPC("release", "session/prompt", R"({"stopReason":"end_turn"})"), QStringLiteral("read")}});
    const QString saved = agent->home.filePath(QStringLiteral(".gemini/tmp/a1b2"));
    writeBytes(saved + QStringLiteral("/.project_root"), projectA.toUtf8() + "\n");
    writeBytes(saved + QStringLiteral("/chats/session-other.json"), R"({"sessionId":"gem-0","messages":[]})");
    writeBytes(saved + QStringLiteral("/chats/session-1.json"),
               R"({"sessionId":"gem-1","messages":[{"type":"user","content":"fix it"},)"
               R"({"type":"gemini","content":[{"text":"a"},{"text":"b"}]}]})");
    TerminalAgentLaunchConfiguration configuration;
    configuration.sessionMode = TerminalAgentLaunchConfiguration::SessionMode::exact;
    configuration.sessionSelector = QStringLiteral("gem-1");
    configuration.permissionMode = PermissionMode::edits;
    configuration.model = QStringLiteral("p");
    AgentChatSession& chat = addChatCard(AgentKind::gemini, configuration);
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle) && chat.transcript().messages.size() == 2; }));
    EXPECT_EQ(arguments(), (QStringList{"--acp", "--model", "p", "--approval-mode", "auto_edit"}));
    const QList<QJsonObject> modes = sentOf(*agent, QStringLiteral("session/set_mode"));
    ASSERT_EQ(modes.size(), 1);
    EXPECT_EQ(modes[0].value("params").toObject(), (QJsonObject{{"sessionId", "gem-1"}, {"modeId", "autoEdit"}}));

    const auto sending = test::later(chat.send(QStringLiteral("next")));
    ASSERT_TRUE(runUntil([&] { return permission(chat.transcript(), QStringLiteral("acp-permission-7")); }));
    const AgentPermissionRequest asked = *permission(chat.transcript(), QStringLiteral("acp-permission-7"));
    ASSERT_EQ(asked.options.size(), 2);
    chat.adapter()->respond(asked, asked.options.first());
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle) && chat.transcript().messages.size() == 4; }));
    EXPECT_EQ(*sending, AgentChatSubmissionOutcome::delivered);
    ASSERT_TRUE(agent->waitForRecorded(QStringLiteral("reply"), 1));
    EXPECT_EQ(
        test::object(agent->recorded(QStringLiteral("reply")).first()),
        (QJsonObject{
            {"id", 7},
            {"jsonrpc", "2.0"},
            {"result", QJsonObject{{"outcome", QJsonObject{{"outcome", "selected"}, {"optionId", "proceed_once"}}}}}}));

    const QList<AgentChatMessage>& messages = chat.transcript().messages;
    EXPECT_EQ(messages[0].id, "gemini-user-0");
    EXPECT_EQ(messages[0].plainText(), "fix it");
    EXPECT_EQ(messages[1].id, "gemini-assistant-1");
    EXPECT_EQ(messages[1].plainText(), "a\nb");
    EXPECT_EQ(messages[2].plainText(), "next");
    // The loaded session replayed nothing, so the reply is the adapter's first turn.
    EXPECT_EQ(messages[3].id, "acp-turn-1");
    QStringList blocks;
    for (const AgentChatBlock& block : messages[3].blocks) blocks << block.id();
    EXPECT_EQ(blocks.mid(0, 4), (QStringList{"acp-turn-1.thinking0", "acp-turn-1.text0", "tc1", "acp-turn-1.text1"}));
}

// Gemini CLI replays a reloaded conversation itself: its saved chat file, which holds the
// same messages, is not shown beside the replay.
TEST_F(NativeChatRunTest, AReopenedGeminiChatShowsItsOwnReplayOnceNotItsSavedFileBesideIt) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    script({{jsonRPC("answer", "initialize", R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true}})"),
             QStringLiteral("hold session/load"),
             geminiUpdate(R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"fix it"}})"),
             geminiUpdate(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"fixed"}})"),
             jsonRPC("release", "session/load", "{}"), QStringLiteral("read")}});
    const QString saved = agent->home.filePath(QStringLiteral(".gemini/tmp/a1b2"));
    writeBytes(saved + QStringLiteral("/.project_root"), projectA.toUtf8() + "\n");
    writeBytes(saved + QStringLiteral("/chats/session-1.json"),
               R"({"sessionId":"gem-1","messages":[{"type":"user","content":"fix it"},)"
               R"({"type":"gemini","content":[{"text":"fixed"}]}]})");
    TerminalAgentLaunchConfiguration configuration;
    configuration.sessionMode = TerminalAgentLaunchConfiguration::SessionMode::exact;
    configuration.sessionSelector = QStringLiteral("gem-1");
    AgentChatSession& chat = addChatCard(AgentKind::gemini, configuration);
    const auto shown = [&] {
        QStringList texts;
        for (const AgentChatMessage& message : chat.transcript().messages)
            if (message.role != AgentChatRole::system) texts << message.plainText();
        return texts;
    };
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle) && shown().size() >= 2; }));
    // Long enough for a read of the saved file to have landed, had one been started.
    EXPECT_FALSE(test::waitUntil([&] { return shown().size() > 2; }, std::chrono::milliseconds(500)));
    EXPECT_EQ(shown(), (QStringList{"fix it", "fixed"}));
}

// A card's chat takes a message queued while it connects, runs two turns, tells the task
// registry, and is resumed on its reported conversation once the workspace is reopened.
TEST_F(NativeChatRunTest, AClaudeCardQueuesWhileConnectingRunsItsTurnsAndResumesAfterAReopen) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    QStringList first = {claudeInit(QStringLiteral("S1")), QStringLiteral("read"), echo(QStringLiteral("and lint"))};
    first << streamed(QStringLiteral("m0"), QStringLiteral("Lin"), QStringLiteral("ted")) << kSuccess
          << QStringLiteral("read") << echo(QStringLiteral("run tests"))
          << streamed(QStringLiteral("m1"), QStringLiteral("Hel"), QStringLiteral("lo")) << kSuccess
          << QStringLiteral("read");
    script({first, {claudeInit(QStringLiteral("S1")), QStringLiteral("read")}});
    test::CategoryLog log("com.quillmere.app.agent-chat");

    AgentChatSession& chat = addChatCard(AgentKind::claude);
    ASSERT_TRUE(chat.isConnecting());
    EXPECT_EQ(QCoro::waitFor(chat.send(QStringLiteral("and lint"))), AgentChatSubmissionOutcome::queued);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("queued follow-up agent=claude chars=8 position=1")));
    const QString queuedID = chat.queue().items().first().id;
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle) && chat.transcript().messages.size() == 2; }));
    EXPECT_EQ(chat.transcript().messages.first().id, queuedID);
    EXPECT_EQ(chat.transcript().messages.first().plainText(), "and lint");
    EXPECT_TRUE(chat.queue().items().isEmpty());

    EXPECT_EQ(QCoro::waitFor(chat.send(QStringLiteral("run tests"))), AgentChatSubmissionOutcome::delivered);
    ASSERT_TRUE(chat.lastDeliveryTaskID());
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle) && chat.transcript().messages.size() == 4; }));
    const AgentChatMessage& asked = chat.transcript().messages[2];
    EXPECT_EQ(asked.role, AgentChatRole::user);
    EXPECT_EQ(asked.plainText(), "run tests");
    EXPECT_TRUE(QRegularExpression("^local-[0-9A-F-]{36}$").match(asked.id).hasMatch()) << asked.id.toStdString();
    EXPECT_EQ(chat.transcript().messages[3].id, "m1");
    EXPECT_EQ(chat.transcript().messages[3].plainText(), "Hello");
    EXPECT_FALSE(chat.transcript().messages[3].isStreaming);
    const auto task = registry.task(*chat.lastDeliveryTaskID());
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->isOpen());
    EXPECT_EQ(task->transitionReason, "the agent finished its turn");
    // Both lines went to the agent as stream-json user messages.
    const QStringList inputs = agent->recorded(QStringLiteral("input"));
    ASSERT_EQ(inputs.size(), 2);
    EXPECT_EQ(test::object(inputs[1]).value("type"), "user");

    // The card keeps the conversation the agent reported, and the reopened workspace
    // resumes it.
    ASSERT_TRUE(runUntil([&] { return savedChatContinuity().value("conversationID") == "S1"; }));
    closeChats();
    store.setNodes({});
    terminals.terminateAll();
    EXPECT_TRUE(restore().isEmpty());
    ASSERT_EQ(store.nodes().size(), 1);
    AgentChatSession* reopened = chats.session(store.nodes().first().id);
    ASSERT_TRUE(reopened);
    // The agent records its arguments as it reads them: wait for the value after "--resume" too.
    const auto resumeRecorded = [&] {
        const QStringList recorded = arguments(1);
        const qsizetype flag = recorded.indexOf(QStringLiteral("--resume"));
        return flag >= 0 && flag + 1 < recorded.size();
    };
    ASSERT_TRUE(runUntil([&] { return settled(*reopened, Kind::idle) && resumeRecorded(); }))
        << arguments(1).join(u' ').toStdString();
    const QStringList resumed = arguments(1);
    const qsizetype at = resumed.indexOf(QStringLiteral("--resume"));
    ASSERT_GE(at, 0) << resumed.join(u' ').toStdString();
    EXPECT_EQ(resumed.value(at + 1), "S1");
}

// The draft a message came from is cleared in the saved canvas as soon as the agent was
// handed the message, not after the pause that gathers edits: a crash then must not leave
// the message in the composer to be sent a second time.
TEST_F(NativeChatRunTest, ADraftHandedToTheAgentIsClearedInTheSavedCanvasAtOnce) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    script({{claudeInit(QStringLiteral("S1")), QStringLiteral("read"), kSuccess, QStringLiteral("read")}});
    AgentChatSession& chat = addChatCard(AgentKind::claude);
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle); }));
    chat.setDraft(QStringLiteral("run the tests"));
    clock.advance(CanvasPersistence::continuityPersistDelay);
    ASSERT_EQ(savedChatContinuity().value("draft"), "run the tests");

    EXPECT_EQ(QCoro::waitFor(chat.submitDraft(chat.draftIdentity())), AgentChatSubmissionOutcome::delivered);
    EXPECT_EQ(chat.draft(), QString());
    EXPECT_EQ(savedChatContinuity().value("draft"), "");
    ASSERT_TRUE(runUntil([&] { return !agent->recorded(QStringLiteral("input")).isEmpty(); }));
    EXPECT_TRUE(agent->recorded(QStringLiteral("input")).first().contains(QStringLiteral("run the tests")));

    // A draft edited while its message went out is the user's next one, and stays.
    chat.setDraft(QStringLiteral("and lint"));
    const QString identity = chat.draftIdentity();
    chat.clearHandedOffDraft(QStringLiteral("and lint"), AgentChatSession::freshDraftIdentity());
    EXPECT_EQ(chat.draft(), "and lint");
    EXPECT_EQ(chat.draftIdentity(), identity);
}

// A Bash request is asked and denied; an interrupt with a request open stops it and the
// agent's exit starts it again on its conversation with the line it had not read; an
// interrupt nobody confirms is reported once.
TEST_F(NativeChatRunTest, AClaudeTurnAsksDeniesIsInterruptedAndRespawnedOnItsConversation) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    script({{claudeInit(QStringLiteral("S1")), QStringLiteral("read"), echo(QStringLiteral("run tests")),
             claudePermission(QStringLiteral("p1"), QStringLiteral("rm -rf build")), QStringLiteral("read"),
             claudePermission(QStringLiteral("p2"), QStringLiteral("make")), QStringLiteral("read"),
             QStringLiteral("read"),
             out(R"({"type":"result","subtype":"error_during_execution","is_error":true,"errors":["aborted"]})"),
             QStringLiteral("exit 0")},
            {claudeInit(QStringLiteral("S1")), QStringLiteral("read"), QStringLiteral("read"),
             echo(QStringLiteral("again")), QStringLiteral("read"), QStringLiteral("read")}});

    AgentChatSession& chat = addChatCard(AgentKind::claude);
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle); }));
    EXPECT_EQ(QCoro::waitFor(chat.send(QStringLiteral("run tests"))), AgentChatSubmissionOutcome::delivered);
    ASSERT_TRUE(runUntil([&] { return permission(chat.transcript(), QStringLiteral("p1")); }));
    const AgentPermissionRequest asked = *permission(chat.transcript(), QStringLiteral("p1"));
    EXPECT_EQ(asked.title, "Bash");
    EXPECT_EQ(asked.detail, "rm -rf build");
    QStringList labels;
    for (const AgentPermissionOption& option : asked.options) labels << option.label;
    EXPECT_EQ(labels, (QStringList{"Allow once", "Allow for session", "Deny"}));
    EXPECT_EQ(chat.transcript().status.kind, Kind::needsApproval);
    chat.adapter()->respond(asked, asked.options.last());
    ASSERT_TRUE(agent->waitForRecorded(QStringLiteral("input"), 2));
    const QJsonObject denied = test::object(agent->recorded(QStringLiteral("input"))[1]);
    const QJsonObject response = denied.value("response").toObject();
    EXPECT_EQ(response.value("request_id"), "p1");
    EXPECT_EQ(response.value("response").toObject(),
              (QJsonObject{{"behavior", "deny"}, {"message", "The user declined this action in Quillmere."}}));

    // A follow-up joins the turn; the agent never takes it up before the interrupt.
    ASSERT_TRUE(runUntil([&] { return permission(chat.transcript(), QStringLiteral("p2")); }));
    EXPECT_EQ(QCoro::waitFor(chat.send(QStringLiteral("and lint"))), AgentChatSubmissionOutcome::steered);
    ASSERT_TRUE(agent->waitForRecorded(QStringLiteral("input"), 3));
    const QString steered = agent->recorded(QStringLiteral("input"))[2];
    ASSERT_TRUE(chat.canInterrupt());
    chat.interrupt();
    ASSERT_TRUE(runUntil([&] { return chat.transcript().lastStopReason == QStringLiteral("interrupted"); }));
    EXPECT_EQ(permission(chat.transcript(), QStringLiteral("p2"))->resolution, "Stopped");
    EXPECT_EQ(permission(chat.transcript(), QStringLiteral("p1"))->resolution, "Deny");
    EXPECT_EQ(test::object(agent->recorded(QStringLiteral("input"))[3]).value("request").toObject().value("subtype"),
              "interrupt");

    // The exit after the failed result starts the agent again, unseen by the chat.
    ASSERT_TRUE(runUntil([&] { return agent->recorded(QStringLiteral("input")).size() >= 5; }));
    const QStringList resumed = arguments(1);
    const qsizetype at = resumed.indexOf(QStringLiteral("--resume"));
    ASSERT_GE(at, 0) << resumed.join(u' ').toStdString();
    EXPECT_EQ(resumed.value(at + 1), "S1");
    EXPECT_EQ(agent->recorded(QStringLiteral("input"))[4], steered);
    EXPECT_TRUE(chat.isRunning());
    EXPECT_NE(chat.transcript().status.kind, Kind::exited);

    // An interrupt the agent never confirms.
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle); }));
    EXPECT_EQ(QCoro::waitFor(chat.send(QStringLiteral("again"))), AgentChatSubmissionOutcome::delivered);
    ASSERT_TRUE(agent->waitForRecorded(QStringLiteral("input"), 6));
    ASSERT_TRUE(chat.canInterrupt());
    chat.interrupt();
    ASSERT_TRUE(agent->waitForRecorded(QStringLiteral("input"), 7));
    const QString unconfirmed = QStringLiteral("Stopping was not confirmed. You can try Stop again.");
    clock.advance(14s);
    EXPECT_EQ(noticesOf(chat.transcript(), unconfirmed), 0);
    clock.advance(1s);
    EXPECT_EQ(noticesOf(chat.transcript(), unconfirmed), 1);
    clock.advance(30s);
    EXPECT_EQ(noticesOf(chat.transcript(), unconfirmed), 1);
    EXPECT_FALSE(chat.isInterrupting());
}

// How a start that goes wrong reads on the card, from the exact command of a resumed,
// configured chat to a missing program; a failed resume keeps the conversation, draft and
// attachments.
TEST_F(NativeChatRunTest, FailedStartsSayWhatWentWrongAndAFailedResumeKeepsTheConversation) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const auto resuming = [](const QString& conversation) {
        TerminalAgentLaunchConfiguration configuration;
        configuration.sessionMode = TerminalAgentLaunchConfiguration::SessionMode::exact;
        configuration.sessionSelector = conversation;
        return configuration;
    };
    TerminalAgentLaunchConfiguration resumeAbc = resuming(QStringLiteral("abc"));
    resumeAbc.model = QStringLiteral("M");
    resumeAbc.reasoningEffort = QStringLiteral("high");
    resumeAbc.permissionMode = PermissionMode::edits;
    const QString codexInitialize = QStringLiteral(R"(answer initialize {"id":@@,"result":{}}\n)");
    struct Case {
        const char* name;
        AgentKind agent;
        QStringList steps;
        bool installed;
        TerminalAgentLaunchConfiguration configuration;
        QString failure;
        // How long the agent is left unanswered once it was written to.
        std::chrono::milliseconds silence{0};
        // The methods the agent was sent, when they matter.
        std::optional<QStringList> methods;
    };
    const QList<Case> cases = {
        {"a resumed conversation the agent no longer has",
         AgentKind::claude,
         {out(R"({"type":"result","subtype":"error_during_execution","is_error":true,)"
              R"("errors":["No conversation found with session ID abc"]})"),
          QStringLiteral("read")},
         true,
         resumeAbc,
         "Couldn't reopen this conversation · the CLI no longer has it · Retry or choose another chat."},
        {"a refused connection",
         AgentKind::claude,
         {QStringLiteral("err Error: connect ECONNREFUSED 127.0.0.1:443\\n"), QStringLiteral("exit 1")},
         true,
         {},
         "Claude reported a connection problem. Claude exited before completing this turn."},
        {"no program",
         AgentKind::claude,
         {},
         false,
         {},
         describe(TerminalLaunchError::executableUnavailable(AgentKind::claude))},
        {"a Codex thread without its rollout",
         AgentKind::codex,
         {codexInitialize,
          QStringLiteral(R"(answer thread/resume {"id":@@,"error":{"code":-32600,)"
                         R"("message":"no rollout found for thread id X"}}\n)"),
          QStringLiteral("read")},
         true,
         resuming(QStringLiteral("X")),
         "Couldn't reopen this conversation · the CLI no longer has it · Retry or choose another chat.",
         {},
         QStringList{"initialize", "initialized", "thread/resume"}},
        {"a Codex that never answers initialize",
         AgentKind::codex,
         {QStringLiteral("read"), QStringLiteral("read")},
         true,
         {},
         "Codex couldn't start its native chat: initialize timed out after 20 seconds.",
         20s,
         QStringList{"initialize"}},
        {"a Gemini CLI that cannot load sessions",
         AgentKind::gemini,
         {QStringLiteral(R"(answer initialize {"id":@@,"result":{"protocolVersion":1,"agentCapabilities":{}}}\n)"),
          QStringLiteral("read")},
         true,
         resuming(QStringLiteral("g-9")),
         "Couldn't reopen this conversation · Gemini CLI cannot reopen saved conversations over ACP. · Retry or "
         "choose another chat.",
         {},
         QStringList{"initialize"}},
    };
    for (const Case& c : cases) {
        closeChats();
        script({c.steps}, c.installed ? QList<AgentKind>{c.agent} : QList<AgentKind>{});
        if (!c.installed) QFile::remove(program(c.agent));
        QCoro::waitFor(terminals.reresolveExecutable(c.agent));
        const QString attached = agent->project.filePath(QStringLiteral("notes.txt"));
        writeBytes(attached, "notes");

        AgentChatSession& chat = addChatCard(c.agent, c.configuration, QStringLiteral("Bob's chat"));
        chat.setDraft(QStringLiteral("half-typed"));
        chat.attach({QUrl::fromLocalFile(attached)});
        if (c.silence > 0ms) {
            ASSERT_TRUE(agent->waitForRecorded(QStringLiteral("input"), 1)) << c.name;
            clock.advance(c.silence);
        }
        ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::exited); })) << c.name;
        EXPECT_EQ(chat.transcript().lastError, c.failure) << c.name;
        // No agent is left running.
        EXPECT_FALSE(chat.isRunning()) << c.name;
        EXPECT_TRUE(runUntil([&] { return !chat.adapter() || !chat.adapter()->isRunning(); })) << c.name;
        EXPECT_EQ(chat.draft(), "half-typed") << c.name;
        ASSERT_EQ(chat.attachments().size(), 1) << c.name;
        EXPECT_EQ(chat.attachments().first().path, attached) << c.name;
        if (c.configuration.sessionSelector) {
            EXPECT_EQ(chat.transcript().conversationID, c.configuration.sessionSelector) << c.name;
            // What the card keeps and saves.
            const std::optional<AgentChatContinuity> kept = terminals.session(chat.id())->chatContinuity();
            ASSERT_TRUE(kept) << c.name;
            EXPECT_EQ(kept->conversationID, c.configuration.sessionSelector) << c.name;
            EXPECT_EQ(kept->draft, "half-typed") << c.name;
        }
        if (c.methods) {
            QStringList methods;
            for (const QString& line : agent->recorded(QStringLiteral("input")))
                methods << test::object(line).value("method").toString();
            EXPECT_EQ(methods, *c.methods) << c.name;
        }
        if (c.agent == AgentKind::claude && c.configuration.sessionSelector) {
            EXPECT_EQ(arguments(), (QStringList{"-p",
                                                "--input-format",
                                                "stream-json",
                                                "--output-format",
                                                "stream-json",
                                                "--verbose",
                                                "--include-partial-messages",
                                                "--permission-prompt-tool",
                                                "stdio",
                                                "--replay-user-messages",
                                                "--name",
                                                "Bob's chat",
                                                "--resume",
                                                "abc",
                                                "--model",
                                                "M",
                                                "--effort",
                                                "high",
                                                "--permission-mode",
                                                "acceptEdits"}));
        }
    }
}

// A card whose terminal talked in a conversation shows its saved messages when it turns
// to chat, before what the agent says now.
TEST_F(NativeChatRunTest, AConversationFromTheTerminalIsShownWhenTheCardTurnsToChat) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QString conversation = QStringLiteral("0b7c7d2e-6a43-4c1f-9c55-3f1e2a9d8e10");
    QStringList steps = {claudeInit(conversation), QStringLiteral("read"), echo(QStringLiteral("next"))};
    steps << streamed(QStringLiteral("m9"), QStringLiteral("Fre"), QStringLiteral("sh")) << kSuccess
          << QStringLiteral("read");
    script({steps});
    writeBytes(
        agent->home.filePath(QStringLiteral(".claude/projects/") +
                             TerminalPresentationPolicy::claudeProjectDirectoryName(projectA) + u'/' + conversation +
                             QStringLiteral(".jsonl")),
        R"({"type":"user","uuid":"u0","message":{"content":"earlier question"}})"
        "\n\n"
        R"({"type":"assistant","uuid":"a0","message":{"id":"h1","content":[{"type":"text","text":"earlier answer"}]}})"
        "\n");
    TerminalAgentLaunchConfiguration configuration;
    configuration.sessionMode = TerminalAgentLaunchConfiguration::SessionMode::exact;
    configuration.sessionSelector = conversation;
    const auto card =
        store.addPreparedTerminal(AgentKind::claude, QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), std::nullopt,
                                  std::nullopt, configuration, std::nullopt, TerminalPresentationMode::terminal);
    ASSERT_TRUE(card);
    ASSERT_EQ(terminals.session(card->id)->conversationID(), conversation);

    store.agents().activateChat(card->id);
    AgentChatSession& chat = *chats.session(card->id);
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle) && chat.transcript().messages.size() == 2; }));
    EXPECT_EQ(QCoro::waitFor(chat.send(QStringLiteral("next"))), AgentChatSubmissionOutcome::delivered);
    ASSERT_TRUE(runUntil([&] { return settled(chat, Kind::idle) && chat.transcript().messages.size() == 4; }));
    QStringList texts;
    for (const AgentChatMessage& message : chat.transcript().messages) texts << message.plainText();
    EXPECT_EQ(texts, (QStringList{"earlier question", "earlier answer", "next", "Fresh"}));
    EXPECT_EQ(chat.transcript().messages[1].id, "h1");
    EXPECT_EQ(chat.transcript().messages[3].id, "m9");
}

}  // namespace
}  // namespace qm::nativechatruntests
