#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/ClaudeChatAdapter.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Support/TestSupport.h"

namespace qm::claudeadaptertests {
namespace {

using namespace std::chrono_literals;
using E = AgentChatEvent;
using Mode = TerminalAgentLaunchConfiguration::PermissionMode;
using Intent = AgentChatConversationIntent;

const QString& kAgent = test::kScriptedChatAgent;
using test::later;
using test::object;
using test::zshMissing;

// Records the scripted agent writes; none holds a backslash, so none needs escaping.
const QString kInit = R"({"type":"system","subtype":"init","session_id":"s-1","model":"opus"})";
const QString kEcho =
    R"({"type":"user","isReplay":true,"uuid":"@@","message":{"role":"user","content":[{"type":"text","text":"x"}]}})";
const QString kEchoWithoutID =
    R"({"type":"user","isReplay":true,"message":{"role":"user","content":[{"type":"text","text":"x"}]}})";
const QString kResult =
    R"({"type":"result","subtype":"success","is_error":false,"result":"done","stop_reason":"end_turn"})";
const QString kErrorResult =
    R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"Request was aborted."})";
// Gives one `compacting` activity: tells the test that the lines before it were handled.
const QString kMarker = R"({"type":"system","subtype":"status","status":"compacting"})";
const QString kControlSuccess =
    R"({"type":"control_response","response":{"subtype":"success","request_id":"@@","response":{"ok":true}}})";
const QString kControlError =
    R"({"type":"control_response","response":{"subtype":"error","request_id":"@@","error":"no"}})";

QString out(const QString& record) { return QStringLiteral("out ") + record + QStringLiteral("\\n"); }
QString field(const QString& key, const QString& record) {
    return QStringLiteral("field ") + key + u' ' + record + QStringLiteral("\\n");
}
QString permissionRequest(const QString& id, const QString& request) {
    return out(QStringLiteral(R"({"type":"control_request","request_id":")") + id + QStringLiteral(R"(","request":)") +
               request + u'}');
}

// The scripted agent in place of Claude Code, started through real zsh by the adapter,
// with a home and startup folder of its own so that no start-up file of this machine's
// user runs. `runs` holds the steps of each start of the agent.
struct Claude : test::ScriptedAgentHome {
    AgentChatLaunchContext context;
    std::shared_ptr<ClaudeChatAdapter> adapter;

    explicit Claude(const QList<QStringList>& runs, TerminalAgentLaunchConfiguration configuration = {},
                    Intent intent = Intent::new_(), QString title = QStringLiteral("Chat"),
                    AgentChatProcessLimits limits = {})
        : ScriptedAgentHome(runs) {
        context = {AgentKind::claude, kAgent, project.path(), std::move(title), std::move(configuration),
                   std::move(intent), limits};
        adapter = std::make_shared<ClaudeChatAdapter>(context, clock, std::make_shared<QtImageCodec>());
        adapter->events = [this](const AgentChatEvent& event) { events << event; };
    }

    ~Claude() { release(adapter); }

    bool start() { return started(*adapter); }

    // Every line the agents read, in order.
    QStringList inputs() const { return recorded(QStringLiteral("input")); }
    // The arguments of each start, the executable first.
    QList<QStringList> arguments() const {
        QList<QStringList> runs;
        for (const QString& line : record()) {
            if (!line.startsWith(QStringLiteral("arg "))) continue;
            const qsizetype space = line.indexOf(u' ', 4);
            if (line.mid(4, space - 4) == QStringLiteral("0")) runs.append(QStringList());
            runs.last() << test::decoded(line.mid(space + 1));
        }
        return runs;
    }
    // Until `count` starts have recorded all their arguments.
    bool waitForStarts(qsizetype count) {
        return test::waitUntil([&] {
            return std::ranges::count_if(record(), [](const QString& line) { return line.startsWith("cwd "); }) >=
                   count;
        });
    }
    bool waitForInputs(qsizetype count) { return waitForRecorded(QStringLiteral("input"), count); }

    qsizetype markers() const {
        qsizetype count = 0;
        for (const auto& activity : all<E::Activity>())
            if (activity.activity.kind == AgentChatActivity::Kind::compacting) ++count;
        return count;
    }
    bool waitForMarkers(qsizetype count) {
        return test::waitUntil([&] { return markers() >= count; });
    }
    bool waitForExit() {
        return test::waitUntil([&] { return !all<E::Exited>().isEmpty(); });
    }
};

AgentChatLaunchContext contextWith(TerminalAgentLaunchConfiguration configuration, Intent intent,
                                   QString title = QStringLiteral("Chat")) {
    return {AgentKind::claude, QStringLiteral("/usr/bin/claude"), QStringLiteral("/p"),
            std::move(title),  std::move(configuration),          std::move(intent)};
}

const QStringList kFixedArguments{"-p",
                                  "--input-format",
                                  "stream-json",
                                  "--output-format",
                                  "stream-json",
                                  "--verbose",
                                  "--include-partial-messages",
                                  "--permission-prompt-tool",
                                  "stdio",
                                  "--replay-user-messages",
                                  "--name"};

TEST(ClaudeChatAdapter, QuotesTheCommandLineOfAResumeWithEveryLaunchSetting) {
    TerminalAgentLaunchConfiguration configuration;
    configuration.model = "M";
    configuration.reasoningEffort = "high";
    configuration.permissionMode = Mode::edits;
    const auto context = contextWith(configuration, Intent::resume("abc"), "Bob's chat");
    EXPECT_EQ(ClaudeChatAdapter::command(context, context.intent),
              QStringLiteral("'/usr/bin/claude' '-p' '--input-format' 'stream-json' '--output-format' 'stream-json' "
                             "'--verbose' '--include-partial-messages' '--permission-prompt-tool' 'stdio' "
                             "'--replay-user-messages' '--name' 'Bob'\\''s chat' '--resume' 'abc' '--model' 'M' "
                             "'--effort' 'high' '--permission-mode' 'acceptEdits'"));
}

TEST(ClaudeChatAdapter, NamesTheConversationByIntentAndPassesOnlyTheSettingsChosen) {
    TerminalAgentLaunchConfiguration plain;
    const auto minted = contextWith(plain, Intent::new_("0b9e-id"), "");
    EXPECT_EQ(ClaudeChatAdapter::arguments(minted, minted.intent),
              (kFixedArguments + QStringList{"", "--session-id", "0b9e-id"}));
    const auto fresh = contextWith(plain, Intent::new_());
    EXPECT_EQ(ClaudeChatAdapter::arguments(fresh, fresh.intent), (kFixedArguments + QStringList{"Chat"}));
    const auto latest = contextWith(plain, Intent::latest());
    EXPECT_EQ(ClaudeChatAdapter::arguments(latest, latest.intent),
              (kFixedArguments + QStringList{"Chat", "--continue"}));

    TerminalAgentLaunchConfiguration ultra;
    ultra.reasoningEffort = "ultra";
    ultra.permissionMode = Mode::unrestricted;
    const auto unrestricted = contextWith(ultra, Intent::new_());
    EXPECT_EQ(ClaudeChatAdapter::arguments(unrestricted, unrestricted.intent),
              (kFixedArguments +
               QStringList{"Chat", "--allow-dangerously-skip-permissions", "--permission-mode", "bypassPermissions"}));
    for (const auto& [mode, name] : {std::pair{Mode::plan, "plan"}, std::pair{Mode::auto_, "auto"}}) {
        TerminalAgentLaunchConfiguration configuration;
        configuration.permissionMode = mode;
        const auto context = contextWith(configuration, Intent::new_());
        EXPECT_EQ(ClaudeChatAdapter::arguments(context, context.intent),
                  (kFixedArguments + QStringList{"Chat", "--permission-mode", name}));
    }
    EXPECT_EQ(ClaudeChatAdapter::permissionModeName(Mode::default_), "default");
    EXPECT_EQ(ClaudeChatAdapter::permissionModeName(Mode::edits), "acceptEdits");
}

TEST(ClaudeChatAdapter, SummarisesStandardErrorLinesByTheFirstRuleThatMatches) {
    const QString connection =
        QStringLiteral("Claude reported a connection problem. Waiting for its retry or final result.");
    EXPECT_EQ(ClaudeChatAdapter::diagnosticSummary("connect ECONNREFUSED 127.0.0.1:443"), connection);
    EXPECT_EQ(ClaudeChatAdapter::diagnosticSummary("Unauthorized: connection closed"),
              QStringLiteral("Claude reported an authentication problem. Check your Claude sign-in."));
    EXPECT_EQ(ClaudeChatAdapter::diagnosticSummary("API Error: Overloaded"),
              QStringLiteral("Claude reported a provider capacity limit. Waiting for its retry or final result."));
    EXPECT_EQ(ClaudeChatAdapter::diagnosticSummary("FATAL: out of memory"),
              QStringLiteral("Claude reported a diagnostic error. Waiting for its final result."));
    EXPECT_EQ(ClaudeChatAdapter::diagnosticSummary("Request timed out"), connection);
    EXPECT_EQ(ClaudeChatAdapter::diagnosticSummary("loading settings"), std::nullopt);
}

TEST(ClaudeChatAdapter, IsSafeToStopBeforeItStartsAndRefusesInputUntilThen) {
    ManualClock clock;
    auto adapter =
        std::make_shared<ClaudeChatAdapter>(contextWith({}, Intent::new_()), clock, std::make_shared<QtImageCodec>());
    QList<AgentChatEvent> events;
    adapter->events = [&](const AgentChatEvent& event) { events << event; };
    EXPECT_TRUE(adapter->supportsLiveModelSwitch());
    EXPECT_TRUE(adapter->supportsLivePermissionSwitch());
    EXPECT_TRUE(adapter->supportsInterrupt());
    EXPECT_FALSE(adapter->isRunning());
    EXPECT_FALSE(adapter->supportsLiveSteer());
    adapter->stop();
    adapter->interrupt();
    EXPECT_EQ(QCoro::waitFor(adapter->send("hi", {}, QString("m-1"))),
              AgentChatAdapter::Result(std::unexpected(AgentChatAdapterError::notRunning())));
    EXPECT_EQ(QCoro::waitFor(adapter->steer("more", {})),
              AgentChatAdapter::Result(std::unexpected(AgentChatAdapterError::notRunning())));
    EXPECT_FALSE(QCoro::waitFor(adapter->setModel(QString("opus"))));
    EXPECT_FALSE(QCoro::waitFor(adapter->setPermissionMode(Mode::plan)));
    EXPECT_FALSE(QCoro::waitFor(adapter->setReasoningEffort(QString("high"))));
    EXPECT_FALSE(adapter->respond(AgentChatQuestionRequest{}, {}, true));
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_TRUE(events.isEmpty());
}

TEST(ClaudeChatAdapter, ALaunchThatCannotStartFailsWithoutEvents) {
    ManualClock clock;
    auto context = contextWith({}, Intent::new_());
    context.directory = QStringLiteral("/nonexistent/folder");
    auto adapter = std::make_shared<ClaudeChatAdapter>(context, clock, std::make_shared<QtImageCodec>());
    QList<AgentChatEvent> events;
    adapter->events = [&](const AgentChatEvent& event) { events << event; };
    const auto started = QCoro::waitFor(adapter->start());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), AgentChatAdapterError::Kind::launchFailed);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(adapter->isRunning());
}

TEST(ClaudeChatAdapter, StartsTheAgentThroughZshWithItsFlagsAndReportsTheSession) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    TerminalAgentLaunchConfiguration configuration;
    configuration.model = "opus";
    configuration.permissionMode = Mode::plan;
    Claude claude({{"read"}}, configuration, Intent::new_("5f1c2e4a-id"), "Bob's chat");
    ASSERT_TRUE(claude.start());
    EXPECT_TRUE(claude.adapter->isRunning());
    EXPECT_TRUE(claude.adapter->supportsLiveSteer());
    ASSERT_EQ(claude.events.size(), 1);
    EXPECT_EQ(claude.events[0], E(E::SessionStarted{"5f1c2e4a-id", "opus"}));
    ASSERT_TRUE(claude.waitForStarts(1));
    EXPECT_TRUE(claude.record().contains("cwd " + QDir(claude.project.path()).canonicalPath()));
    const auto runs = claude.arguments();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0], QStringList{kAgent} + ClaudeChatAdapter::arguments(claude.context, claude.context.intent));
    EXPECT_TRUE(runs[0].contains("--session-id"));
}

TEST(ClaudeChatAdapter, ResumesAndContinuesWithoutAMintedSession) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    {
        Claude claude({{"read"}}, {}, Intent::resume("abc"));
        ASSERT_TRUE(claude.start());
        EXPECT_EQ(claude.events, (QList<AgentChatEvent>{E::SessionStarted{"abc", std::nullopt}}));
        ASSERT_TRUE(claude.waitForStarts(1));
        EXPECT_EQ(claude.arguments()[0].mid(12), (QStringList{"Chat", "--resume", "abc"}));
    }
    {
        Claude claude({{"read"}}, {}, Intent::latest());
        ASSERT_TRUE(claude.start());
        EXPECT_EQ(claude.events, (QList<AgentChatEvent>{E::SessionStarted{std::nullopt, std::nullopt}}));
        ASSERT_TRUE(claude.waitForStarts(1));
        EXPECT_EQ(claude.arguments()[0].mid(12), (QStringList{"Chat", "--continue"}));
    }
}

TEST(ClaudeChatAdapter, WritesEachUserMessageAsOneLineWithALowerCaseLineID) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    // A fourth read keeps the agent waiting once it has read the three messages: an agent that
    // ended there would report its exit, an event of its own, as soon as the third was read.
    Claude claude({{"read", "read", "read", "read"}});
    ASSERT_TRUE(claude.start());
    EXPECT_EQ(QCoro::waitFor(claude.adapter->send("look at a/b", {}, QString("m-1"))), AgentChatAdapter::Result{});
    QTemporaryDir pictures;
    const QString shot = pictures.filePath("shot.png");
    QImage(4, 2, QImage::Format_RGB32).save(shot);
    QFile png(shot);
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    const QString shotData = QString::fromLatin1(png.readAll().toBase64());
    const QList<AgentChatAttachment> attachments{
        {"a1", "notes.txt", "/p/notes.txt", AgentChatAttachment::State::attached},
        {"a2", "gone.png", "/p/gone.png", AgentChatAttachment::State::failed},
        {"a3", "shot.png", shot, AgentChatAttachment::State::queued}};
    EXPECT_EQ(QCoro::waitFor(claude.adapter->steer("and these", attachments, QString("m-2"))),
              AgentChatAdapter::Result{});
    const QList<AgentChatAttachment> failedOnly{attachments[1]};
    EXPECT_EQ(QCoro::waitFor(claude.adapter->send("only text", failedOnly)), AgentChatAdapter::Result{});
    ASSERT_TRUE(claude.waitForInputs(3));
    const QStringList inputs = claude.inputs();
    EXPECT_TRUE(inputs[0].contains(R"("text":"look at a\/b")")) << inputs[0].toStdString();
    QStringList ids;
    const QStringList texts{"look at a/b", "and these\n\nAttached files:\n- /p/notes.txt\n- " + shot, "only text"};
    for (qsizetype i = 0; i < 3; ++i) {
        const QJsonObject line = object(inputs[i]);
        EXPECT_EQ(line.value("type"), "user");
        const QString id = line.value("uuid").toString();
        EXPECT_EQ(id, id.toLower());
        EXPECT_EQ(id.size(), 36);
        ids << id;
        QJsonArray content{QJsonObject{{"type", "text"}, {"text", texts[i]}}};
        // The picture goes inline as well as by name.
        if (i == 1)
            content.append(QJsonObject{
                {"type", "image"},
                {"source", QJsonObject{{"type", "base64"}, {"media_type", "image/png"}, {"data", shotData}}}});
        EXPECT_EQ(line.value("message").toObject(), (QJsonObject{{"role", "user"}, {"content", content}}));
    }
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 3);
    EXPECT_EQ(claude.events.size(), 1);  // the session start only
}

TEST(ClaudeChatAdapter, MatchesControlResponsesByRequestIDAndTimesOutAfterFifteenSeconds) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Claude claude(
        {{"read", field("request_id", kControlSuccess), "read", field("request_id", kControlError), "read", "read",
          out(R"({"type":"control_response","response":{"subtype":"success","request_id":"quillmere-3","response":{}}})"),
          out(R"({"type":"control_response","response":{"subtype":"success","request_id":"quillmere-99"}})"),
          field("request_id", kControlSuccess), "read"}});
    ASSERT_TRUE(claude.start());
    EXPECT_FALSE(QCoro::waitFor(claude.adapter->setModel(std::nullopt)));
    EXPECT_FALSE(QCoro::waitFor(claude.adapter->setModel(QString())));

    EXPECT_TRUE(QCoro::waitFor(claude.adapter->setModel(QString("sonnet"))));
    EXPECT_FALSE(QCoro::waitFor(claude.adapter->setPermissionMode(Mode::unrestricted)));

    const auto unanswered = later(claude.adapter->setModel(QString("haiku")));
    ASSERT_TRUE(claude.waitForInputs(3));
    QCoreApplication::processEvents();
    claude.clock.advance(14999ms);
    EXPECT_FALSE(unanswered->has_value());
    claude.clock.advance(1ms);
    ASSERT_TRUE(unanswered->has_value());
    EXPECT_FALSE(**unanswered);
    EXPECT_EQ(claude.clock.pendingTimers(), 0u);

    // The late answer to request 3 and one for an unknown id are passed over.
    EXPECT_TRUE(QCoro::waitFor(claude.adapter->setPermissionMode(Mode::unrestricted)));
    EXPECT_EQ(claude.clock.pendingTimers(), 0u);

    const QStringList inputs = claude.inputs();
    ASSERT_EQ(inputs.size(), 4);
    EXPECT_EQ(object(inputs[0]),
              (QJsonObject{{"type", "control_request"},
                           {"request_id", "quillmere-1"},
                           {"request", QJsonObject{{"subtype", "set_model"}, {"model", "sonnet"}}}}));
    EXPECT_EQ(
        object(inputs[1]),
        (QJsonObject{{"type", "control_request"},
                     {"request_id", "quillmere-2"},
                     {"request", QJsonObject{{"subtype", "set_permission_mode"}, {"mode", "bypassPermissions"}}}}));
    EXPECT_EQ(object(inputs[2]).value("request_id"), "quillmere-3");
    EXPECT_EQ(object(inputs[3]).value("request_id"), "quillmere-4");
    EXPECT_EQ(claude.events,
              (QList<AgentChatEvent>{E::SessionStarted{std::nullopt, std::nullopt}, E::ModelChanged{"sonnet"},
                                     E::PermissionModeChanged{"unrestricted"}}));
}

// A replace-all Edit reaches every place of its old text in the file: the request counts
// them in the file as it stands, and says so while it waits.
TEST(ClaudeChatAdapter, AReplaceAllEditRequestCountsThePlacesItChanges) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const auto edit = [](const QString& path) {
        return QStringLiteral(R"({"subtype":"can_use_tool","tool_name":"Edit","input":{"file_path":")") + path +
               QStringLiteral(R"(","old_string":"return 0;","new_string":"return 1;","replace_all":true},)"
                              R"("tool_use_id":"toolu_1"})");
    };
    QTemporaryDir files;
    const QString parser = files.filePath("parser.cpp");
    QFile file(parser);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("int a() { return 0; }\nint b() { return 0; }\nint c() { return 1; }\n");
    file.close();
    Claude claude({{out(kInit), "read", permissionRequest("e-1", edit(parser)), "read",
                    permissionRequest("e-2", edit(files.filePath("missing.cpp"))), "read"}});
    ASSERT_TRUE(claude.start());
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->send("fix it", {})));

    ASSERT_TRUE(claude.waitFor<E::PermissionRequested>(2));
    const QList<E::PermissionRequested> asked = claude.all<E::PermissionRequested>();
    EXPECT_EQ(asked[0].request.detail,
              parser + QStringLiteral(" \u2014 every occurrence\n\u2212 return 0;\n+ return 1;"));
    EXPECT_EQ(asked[1].request.id, "e-1");
    EXPECT_EQ(asked[1].request.detail,
              parser + QStringLiteral(" \u2014 every occurrence, 2 places\n\u2212 return 0;\n+ return 1;"));
    EXPECT_EQ(asked[1].request.requestedAt, asked[0].request.requestedAt);

    // A file that cannot be read leaves the request as it was asked.
    claude.adapter->respond(asked[1].request, asked[1].request.options.first());
    ASSERT_TRUE(claude.waitFor<E::PermissionRequested>(3));
    EXPECT_EQ(claude.all<E::PermissionRequested>().last().request.id, "e-2");
    EXPECT_TRUE(claude.all<E::PermissionRequested>().last().request.detail->endsWith(
        QStringLiteral("every occurrence\n\u2212 return 0;\n+ return 1;")));

    // The tool's row counts the same places as its request: both lines change twice, and
    // the unread file changes no row.
    const QList<E::ToolCallUpdated> rows = claude.all<E::ToolCallUpdated>();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].id, "toolu_1");
    EXPECT_EQ(rows[0].diff,
              QStringLiteral("--- ") + parser + QStringLiteral("\n- return 0;\n+ return 1;\n- return 0;\n+ return 1;"));
}

TEST(ClaudeChatAdapter, AnswersPermissionRequestsWithTheStoredInputAndRefusesOtherRequests) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QString withSuggestions =
        R"({"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls /tmp"},"permission_suggestions":[{"type":"addRules","rules":[{"toolName":"Bash"}]}]})";
    Claude claude(
        {{permissionRequest("perm-1", withSuggestions), "read", permissionRequest("perm-2", withSuggestions), "read",
          permissionRequest("perm-3", R"({"subtype":"can_use_tool","tool_name":"Read"})"), "read",
          permissionRequest("perm-4", withSuggestions), "read",
          permissionRequest("c-9", R"({"subtype":"hook_callback","callback_id":"x"})"),
          out(R"({"type":"control_request","request":{"subtype":"can_use_tool"}})"),
          out(R"({"type":"control_request","request_id":"c-11","request":"nope"})"), permissionRequest("c-10", "{}"),
          "read", "read", permissionRequest("perm-5", R"({"subtype":"can_use_tool","tool_name":"Read"})"), "read"}});
    ASSERT_TRUE(claude.start());

    const auto answer = [&](qsizetype count, AgentPermissionOptionKind kind) {
        EXPECT_TRUE(claude.waitFor<E::PermissionRequested>(count));
        const AgentPermissionRequest request = claude.all<E::PermissionRequested>().at(count - 1).request;
        for (const AgentPermissionOption& option : request.options)
            if (option.kind == kind) claude.adapter->respond(request, option);
        EXPECT_TRUE(claude.waitForInputs(count));
    };
    answer(1, AgentPermissionOptionKind::allowAlways);
    answer(2, AgentPermissionOptionKind::allowOnce);
    answer(3, AgentPermissionOptionKind::allowOnce);
    answer(4, AgentPermissionOptionKind::rejectOnce);
    ASSERT_TRUE(claude.waitForInputs(6));
    // A request this process never asked, and a second answer to one already answered,
    // write nothing: the next line the agent reads is the answer to its next request.
    claude.adapter->respond(AgentPermissionRequest{.id = "perm-0"},
                            {"allow_suggest", "Allow for session", AgentPermissionOptionKind::allowAlways});
    const AgentPermissionRequest first = claude.all<E::PermissionRequested>().at(0).request;
    claude.adapter->respond(first, first.options.at(0));
    answer(5, AgentPermissionOptionKind::rejectOnce);
    ASSERT_TRUE(claude.waitForInputs(7));

    const auto response = [](const QString& id, const QJsonObject& decision) {
        return QJsonObject{
            {"type", "control_response"},
            {"response", QJsonObject{{"subtype", "success"}, {"request_id", id}, {"response", decision}}}};
    };
    const QJsonObject input{{"command", "ls /tmp"}};
    const QJsonArray suggestions{
        QJsonObject{{"type", "addRules"}, {"rules", QJsonArray{QJsonObject{{"toolName", "Bash"}}}}}};
    const QStringList inputs = claude.inputs();
    EXPECT_EQ(
        object(inputs[0]),
        response("perm-1", {{"behavior", "allow"}, {"updatedInput", input}, {"updatedPermissions", suggestions}}));
    EXPECT_EQ(object(inputs[1]), response("perm-2", {{"behavior", "allow"}, {"updatedInput", input}}));
    EXPECT_EQ(object(inputs[2]), response("perm-3", {{"behavior", "allow"}}));
    EXPECT_EQ(object(inputs[3]),
              response("perm-4", {{"behavior", "deny"}, {"message", "The user declined this action in Quillmere."}}));
    // Refusals come in the order the requests arrived, before the late answer.
    const auto refusal = [](const QString& id) {
        return QJsonObject{
            {"type", "control_response"},
            {"response", QJsonObject{{"subtype", "error"}, {"request_id", id}, {"error", "Unsupported by Quillmere"}}}};
    };
    EXPECT_EQ(object(inputs[4]), refusal("c-9"));
    EXPECT_EQ(object(inputs[5]), refusal("c-10"));
    EXPECT_EQ(object(inputs[6]),
              response("perm-5", {{"behavior", "deny"}, {"message", "The user declined this action in Quillmere."}}));
    EXPECT_EQ(inputs.size(), 7);
    EXPECT_EQ(claude.all<E::PermissionResolved>(), (QList<E::PermissionResolved>{{"perm-1", "Allow for session"},
                                                                                 {"perm-2", "Allow once"},
                                                                                 {"perm-3", "Allow once"},
                                                                                 {"perm-4", "Deny"},
                                                                                 {"perm-5", "Deny"}}));
    EXPECT_EQ(claude.all<E::PermissionRequested>().size(), 5);
}

TEST(ClaudeChatAdapter, HoldsTheEndOfATurnWhileLinesSentDuringItAreUnread) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    // The agent reads a control request as a gate where the test looks between two records.
    Claude claude({{"read", "read", out(kResult), out(kMarker), "read", out(kEchoWithoutID), out(kMarker), "read",
                    field("request_id", kControlSuccess), out(kResult), out(kMarker), "read", field("uuid", kEcho),
                    out(kResult), "read"}});
    ASSERT_TRUE(claude.start());
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->send("first", {})));
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->steer("second", {})));
    // The result came before either echo: its end is held.
    ASSERT_TRUE(claude.waitForMarkers(1));
    EXPECT_TRUE(claude.all<E::TurnCompleted>().isEmpty());
    EXPECT_EQ(claude.all<E::Usage>().size(), 1);
    EXPECT_EQ(claude.clock.pendingTimers(), 1u);
    claude.clock.advance(1s);

    // An echo within the delay: the turn goes on.
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->steer("third", {})));
    ASSERT_TRUE(claude.waitForMarkers(2));
    EXPECT_EQ(claude.clock.pendingTimers(), 0u);
    claude.clock.advance(10s);
    EXPECT_TRUE(claude.all<E::TurnCompleted>().isEmpty());

    // Two lines still unread: held again, and released after 3.0 seconds.
    EXPECT_TRUE(QCoro::waitFor(claude.adapter->setPermissionMode(Mode::plan)));
    ASSERT_TRUE(claude.waitForMarkers(3));
    EXPECT_TRUE(claude.all<E::TurnCompleted>().isEmpty());
    claude.clock.advance(2999ms);
    EXPECT_TRUE(claude.all<E::TurnCompleted>().isEmpty());
    claude.clock.advance(1ms);
    EXPECT_EQ(claude.all<E::TurnCompleted>(), QList<E::TurnCompleted>{{"end_turn"}});

    // Both entries were dropped: the next turn's result ends it at once.
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->send("fourth", {})));
    ASSERT_TRUE(claude.waitFor<E::TurnCompleted>(2));
    EXPECT_EQ(claude.all<E::TurnCompleted>(), (QList<E::TurnCompleted>{{"end_turn"}, {"end_turn"}}));
    EXPECT_EQ(claude.clock.pendingTimers(), 0u);
}

TEST(ClaudeChatAdapter, MatchesEchoesByLineIDInAnyCaseOnceOneMatched) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Claude claude({{"read", "read", "field-upper uuid " + kEcho + "\\n", out(kResult), out(kMarker), "read",
                    field("uuid", R"({"type":"user","isReplay":true,"uuid":"no-such-line"})"), field("uuid", kEcho),
                    out(kResult), out(kMarker), "read"}});
    ASSERT_TRUE(claude.start());
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->send("A", {})));
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->steer("B", {})));
    // B's echo took B only: A is still unread, so the result is held.
    ASSERT_TRUE(claude.waitForMarkers(1));
    EXPECT_EQ(claude.clock.pendingTimers(), 1u);
    EXPECT_TRUE(claude.all<E::TurnCompleted>().isEmpty());

    // An echo matching no line removes nothing; C's echo removes C; A stays.
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->steer("C", {})));
    ASSERT_TRUE(claude.waitForMarkers(2));
    EXPECT_EQ(claude.clock.pendingTimers(), 1u);
    EXPECT_TRUE(claude.all<E::TurnCompleted>().isEmpty());
    claude.clock.advance(3s);
    EXPECT_EQ(claude.all<E::TurnCompleted>(), QList<E::TurnCompleted>{{"end_turn"}});
    // Echoes never become user messages.
    EXPECT_TRUE(claude.all<E::UserMessage>().isEmpty());
}

TEST(ClaudeChatAdapter, AnInterruptEndsAHeldTurnAtOnceAndStillAsksTheAgent) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Claude claude({{"read", "read", out(kResult), out(kMarker), "read", field("request_id", kControlSuccess),
                    out(kResult), out(kMarker), "read"}});
    ASSERT_TRUE(claude.start());
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->send("first", {})));
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->steer("second", {})));
    ASSERT_TRUE(claude.waitForMarkers(1));
    claude.adapter->interrupt();
    EXPECT_EQ(claude.all<E::TurnCompleted>(), QList<E::TurnCompleted>{{"interrupted"}});
    ASSERT_TRUE(claude.waitForInputs(3));
    EXPECT_EQ(object(claude.inputs()[2]), (QJsonObject{{"type", "control_request"},
                                                       {"request_id", "quillmere-1"},
                                                       {"request", QJsonObject{{"subtype", "interrupt"}}}}));
    // A successful result after the interrupt is an ordinary one.
    ASSERT_TRUE(claude.waitForMarkers(2));
    EXPECT_TRUE(claude.all<E::Failure>().isEmpty());
    EXPECT_EQ(claude.clock.pendingTimers(), 1u);  // "second" is still unread
    claude.clock.advance(3s);
    EXPECT_EQ(claude.all<E::TurnCompleted>(), (QList<E::TurnCompleted>{{"interrupted"}, {"end_turn"}}));
}

TEST(ClaudeChatAdapter, AnInterruptedTurnThatFailedResolvesItsRequestsAndResumesInANewProcess) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const QString bash = R"({"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"make"}})";
    Claude claude({{out(kInit), "read", permissionRequest("p-1", bash), permissionRequest("p-2", bash), "read",
                    field("request_id", kControlSuccess), "read", out(kErrorResult), "err Error: aborted\\n", "exit 1"},
                   {out(R"({"type":"system","subtype":"init","session_id":"s-2"})"), "read", "read", "sleep 60000"}});
    ASSERT_TRUE(claude.start());
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->send("build it", {})));
    ASSERT_TRUE(claude.waitFor<E::PermissionRequested>(2));
    claude.adapter->interrupt();
    ASSERT_TRUE(claude.waitForInputs(2));
    // A line steered in after the interrupt is written again to the new process.
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->steer("then test it", {})));
    ASSERT_TRUE(claude.waitFor<E::TurnCompleted>());
    ASSERT_TRUE(claude.waitForStarts(2));
    ASSERT_TRUE(claude.waitForInputs(5));

    auto resolved = claude.all<E::PermissionResolved>();
    std::ranges::sort(resolved, {}, &E::PermissionResolved::requestID);
    EXPECT_EQ(resolved, (QList<E::PermissionResolved>{{"p-1", "Stopped"}, {"p-2", "Stopped"}}));
    EXPECT_EQ(claude.all<E::TurnCompleted>(), QList<E::TurnCompleted>{{"interrupted"}});
    EXPECT_TRUE(claude.all<E::Failure>().isEmpty());
    EXPECT_TRUE(claude.all<E::Exited>().isEmpty());
    const QStringList resumed = claude.arguments()[1];
    EXPECT_EQ(resumed.mid(12, 3), (QStringList{"Chat", "--resume", "s-1"}));
    const QStringList inputs = claude.inputs();
    EXPECT_EQ(inputs[3], inputs[0]);  // "build it", never echoed
    EXPECT_EQ(inputs[4], inputs[2]);  // "then test it"
    EXPECT_TRUE(claude.adapter->isRunning());
    ASSERT_TRUE(claude.waitFor<E::SessionStarted>(3));
    EXPECT_EQ(claude.all<E::SessionStarted>().last(), (E::SessionStarted{"s-2", std::nullopt}));

    // The new process's exit is the card's.
    claude.adapter->stop();
    ASSERT_TRUE(claude.waitForExit());
    EXPECT_EQ(claude.all<E::Exited>(), QList<E::Exited>{{128 + SIGTERM}});
    EXPECT_EQ(claude.arguments().size(), 2);
}

TEST(ClaudeChatAdapter, ASendAfterAnInterruptTakesTheNextResultAsItComes) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Claude claude(
        {{out(kInit), "read", "read", "read", out(kEchoWithoutID), field("uuid", kEcho), out(kErrorResult), "exit 1"}});
    ASSERT_TRUE(claude.start());
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->send("one", {})));
    claude.adapter->interrupt();
    ASSERT_TRUE(claude.waitForInputs(2));
    ASSERT_TRUE(QCoro::waitFor(claude.adapter->send("two", {})));
    ASSERT_TRUE(claude.waitForExit());
    EXPECT_EQ(claude.all<E::Failure>(), QList<E::Failure>{{"Request was aborted."}});
    EXPECT_EQ(claude.all<E::TurnCompleted>(), QList<E::TurnCompleted>{{"error_during_execution"}});
    EXPECT_EQ(claude.all<E::Exited>(), QList<E::Exited>{{1}});
    EXPECT_EQ(claude.arguments().size(), 1);
    EXPECT_FALSE(claude.adapter->isRunning());
}

TEST(ClaudeChatAdapter, StopEndsTheAgentWithoutARelaunchAndTheExitIsReportedOnce) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Claude claude({{out(kInit), "read", field("request_id", kControlSuccess), out(kErrorResult), out(kMarker), "read",
                    "sleep 60000"},
                   {"read"}});
    ASSERT_TRUE(claude.start());
    claude.adapter->interrupt();
    // The relaunch is armed by the failed result; stop disarms it.
    ASSERT_TRUE(claude.waitForMarkers(1));
    const auto pending = later(claude.adapter->setModel(QString("opus")));
    ASSERT_TRUE(claude.waitForInputs(2));
    claude.adapter->stop();
    ASSERT_TRUE(claude.waitForExit());
    ASSERT_TRUE(test::waitUntil([&] { return pending->has_value(); }));
    EXPECT_FALSE(**pending);
    EXPECT_FALSE(claude.adapter->isRunning());
    claude.adapter->stop();
    claude.adapter->interrupt();
    EXPECT_FALSE(QCoro::waitFor(claude.adapter->setModel(QString("opus"))));
    EXPECT_EQ(QCoro::waitFor(claude.adapter->send("late", {})),
              AgentChatAdapter::Result(std::unexpected(AgentChatAdapterError::notRunning())));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(claude.all<E::Exited>(), QList<E::Exited>{{128 + SIGTERM}});
    EXPECT_EQ(claude.all<E::TurnCompleted>(), QList<E::TurnCompleted>{{"interrupted"}});
    EXPECT_EQ(claude.arguments().size(), 1);
    EXPECT_EQ(claude.clock.pendingTimers(), 0u);
}

TEST(ClaudeChatAdapter, AnExitAfterADiagnosticReportsItAsTheTurnsFailure) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    {
        Claude claude({{"err connect ECONNREFUSED 10.0.0.1:443\\n", "err loading plugins\\n", "exit 1"}});
        ASSERT_TRUE(claude.start());
        ASSERT_TRUE(claude.waitForExit());
        const QString summary =
            QStringLiteral("Claude reported a connection problem. Waiting for its retry or final result.");
        EXPECT_EQ(
            claude.events,
            (QList<AgentChatEvent>{
                E::SessionStarted{std::nullopt, std::nullopt}, E::Activity{AgentChatActivity::diagnostic(summary)},
                E::Failure{"Claude reported a connection problem. Claude exited before completing this turn."},
                E::Exited{1}}));
    }
    {
        Claude claude(QList<QStringList>{{"err Unauthorized\\n", "exit 1"}});
        ASSERT_TRUE(claude.start());
        ASSERT_TRUE(claude.waitForExit());
        EXPECT_EQ(claude.all<E::Failure>(),
                  QList<E::Failure>{{"Claude reported an authentication problem. Check your Claude sign-in."}});
    }
    {
        Claude claude(QList<QStringList>{{"err fatal: bad\\n", "exit 0"}});
        ASSERT_TRUE(claude.start());
        ASSERT_TRUE(claude.waitForExit());
        EXPECT_TRUE(claude.all<E::Failure>().isEmpty());
        EXPECT_EQ(claude.all<E::Exited>(), QList<E::Exited>{{0}});
    }
    {
        // A send starts afresh: the diagnostic before it is not the turn's.
        Claude claude(QList<QStringList>{{"err Error: stale\\n", "read", "exit 1"}});
        ASSERT_TRUE(claude.start());
        ASSERT_TRUE(claude.waitFor<E::Activity>());
        ASSERT_TRUE(QCoro::waitFor(claude.adapter->send("go", {})));
        ASSERT_TRUE(claude.waitForExit());
        EXPECT_TRUE(claude.all<E::Failure>().isEmpty());
        EXPECT_EQ(claude.all<E::Exited>(), QList<E::Exited>{{1}});
    }
    {
        // The turn's result already failed: only the exit follows.
        Claude claude({{"read", "err Error: overloaded\\n", out(kErrorResult), "exit 1"}});
        ASSERT_TRUE(claude.start());
        ASSERT_TRUE(QCoro::waitFor(claude.adapter->send("go", {})));
        ASSERT_TRUE(claude.waitForExit());
        EXPECT_EQ(claude.all<E::Failure>(), QList<E::Failure>{{"Request was aborted."}});
        EXPECT_EQ(claude.all<E::Exited>(), QList<E::Exited>{{1}});
    }
}

TEST(ClaudeChatAdapter, AFailedWriteDropsItsLineAndFailsTheSend) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Claude claude({{"close-input", out(kMarker), "sleep 60000"}});
    ASSERT_TRUE(claude.start());
    ASSERT_TRUE(claude.waitForMarkers(1));
    const auto sent = QCoro::waitFor(claude.adapter->send("hello", {}));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), AgentChatAdapterError::Kind::protocolFailure);
    EXPECT_TRUE(claude.adapter->isRunning());
}

TEST(ClaudeChatAdapter, PassesOtherRecordsToTheParserAndIgnoresWhatIsNotJSON) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    Claude claude(
        {{"out not json\\n", "out [1,2]\\n", out(kInit),
          out(R"({"type":"assistant","message":{"id":"msg-1","role":"assistant","content":[{"type":"text","text":"Hello"}]}})"),
          out(kResult), out(kMarker), "read"}});
    ASSERT_TRUE(claude.start());
    ASSERT_TRUE(claude.waitForMarkers(1));
    EXPECT_EQ(claude.all<E::SessionStarted>().last(), (E::SessionStarted{"s-1", "opus"}));
    ASSERT_EQ(claude.all<E::AssistantText>().size(), 1);
    EXPECT_EQ(claude.all<E::AssistantText>()[0].text, "Hello");
    EXPECT_EQ(claude.all<E::TurnCompleted>(), QList<E::TurnCompleted>{{"end_turn"}});
}

// A line that never ends, or requests answered into input the agent never reads, would
// take all memory; the card says why the agent was ended, and only that.
TEST(ClaudeChatAdapter, AnAgentPassingALimitFailsTheCardWithTheReason) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    struct Case {
        const char* name;
        QString flood;
        AgentChatProcessLimits limits;
        QString failure;
    };
    const QList<Case> cases{
        {"a line that never ends",
         "repeat 2000 zzzzzzzz",
         {.maximumLineBytes = 4096},
         "The agent wrote a line longer than 4096 bytes to its output, so Quillmere stopped it."},
        {"requests never read",
         R"(repeat 4000 {"type":"control_request","request_id":"r@@","request":{"subtype":"flood"}}\n)",
         {.maximumUnreadInputBytes = 16384},
         "The agent left more than 16384 bytes of its input unread, so Quillmere stopped it."},
    };
    for (const Case& c : cases) {
        Claude claude({{out(kInit), "err error: boom\\n", c.flood, "sleep 60000"}}, {}, Intent::new_(), "Chat",
                      c.limits);
        ASSERT_TRUE(claude.start()) << c.name;
        ASSERT_TRUE(claude.waitForExit()) << c.name;
        QStringList failures;
        for (const auto& failure : claude.all<E::Failure>()) failures << failure.message;
        EXPECT_EQ(failures, QStringList{c.failure}) << c.name;
        EXPECT_EQ(claude.all<E::Exited>(), QList<E::Exited>{E::Exited{128 + SIGTERM}}) << c.name;
        EXPECT_FALSE(claude.adapter->isRunning()) << c.name;
    }
}

// Each notice replaces the one before: a flood of them is shown a read at a time, the
// last notice of each read.
TEST(ClaudeChatAdapter, AFloodOfDiagnosticsIsShownAReadAtATime) {
    if (zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    constexpr int lines = 20000;
    Claude claude({{out(kInit), QStringLiteral("repeat-err %1 error: @@\\n").arg(lines), "err rate limit\\n"}});
    ASSERT_TRUE(claude.start());
    ASSERT_TRUE(claude.waitForExit());
    const QList<E::Activity> shown = claude.all<E::Activity>();
    ASSERT_FALSE(shown.isEmpty());
    // A read holds a page at least, hundreds of these lines.
    EXPECT_LT(shown.size(), lines / 20);
    EXPECT_EQ(shown.last().activity,
              AgentChatActivity::diagnostic(
                  "Claude reported a provider capacity limit. Waiting for its retry or final result."));
    EXPECT_TRUE(claude.all<E::Failure>().isEmpty());
}

}  // namespace
}  // namespace qm::claudeadaptertests
