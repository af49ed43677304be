// Effects through the whole gate: the voice model's raw desktop driver needs the user's own
// words for each input action in the application it acts in (reads stay reads), and every
// effect goes out once per request, its twin answered from the first.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "Core/Ledger/ActionLedger.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Support/TestSupport.h"

namespace qm::effectgatetests {
namespace {

using IntentAuthority::Denial;
using IntentAuthority::denialMessage;

constexpr qint64 kCalculator = 4242;
constexpr qint64 kEditor = 4343;

class EffectGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        ASSERT_TRUE(opened.has_value());
        ledger = std::move(*opened);
        ToolRouter::Services services;
        services.clock = &clock;
        services.accessibilityTrusted = [] { return true; };
        services.computerControlEnabled = [] { return true; };
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        // The twin table is the gate's own, whatever the words: a test of it may let every call pass.
        const auto words = Orchestrator::defaultHooks(&clock).authorizationDenial;
        gate.hooks.authorizationDenial = [this, words](ToolName name, const QJsonObject& args,
                                                       const GateBindings& bound, const ToolExecutionContext& context) {
            return allowEverything ? std::nullopt : words(name, args, bound, context);
        };
        gate.runningApplication = [](qint64 pid) -> std::optional<RunningApplication> {
            if (pid == kCalculator)
                return RunningApplication{.pid = pid,
                                          .id = QStringLiteral("org.gnome.Calculator"),
                                          .name = QStringLiteral("Calculator"),
                                          .executable = QStringLiteral("/usr/bin/gnome-calculator")};
            if (pid == kEditor)
                return RunningApplication{.pid = pid,
                                          .id = QStringLiteral("org.gnome.gedit"),
                                          .name = QStringLiteral("Text Editor"),
                                          .executable = QStringLiteral("/usr/bin/gedit")};
            return std::nullopt;
        };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        for (const ToolName tool : {ToolName::computerDriver, ToolName::runShell, ToolName::trashFile,
                                    ToolName::setClipboard, ToolName::mediaControl, ToolName::scrollBrowser})
            orchestrator->router().setHandler(
                tool, [this, tool](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) {
                    if (tool == ToolName::computerDriver) received.append(args);
                    ++ran[tool];
                    return ready(ToolResults::succeeded(true));
                });
    }

    void TearDown() override {
        orchestrator.reset();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    static QCoro::Task<QJsonObject> ready(QJsonObject result) { co_return result; }

    // The voice model's final call with its full envelope, as the voice dispatch sends it.
    ToolExecutionContext request(const char* words, quint64 epoch, bool tainted = false) {
        ToolExecutionContext context;
        context.userIntent = QString::fromUtf8(words);
        context.authorityIsFinal = true;
        context.containsUntrustedContent = tainted;
        context.conversationID = QStringLiteral("conversation-1");
        context.callID = QStringLiteral("call-%1").arg(++calls);
        context.sessionGeneration = 1;
        context.userIntentEpoch = epoch;
        context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
        return context;
    }

    QJsonObject drive(const char* words, const char* tool, const QJsonObject& arguments, bool tainted = false) {
        const ToolExecutionContext context = request(words, quint64(calls + 1), tainted);
        const QJsonObject args{
            {"action", "driver"},
            {"driver_tool", QString::fromUtf8(tool)},
            {"driver_arguments", QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))}};
        return QCoro::waitFor(orchestrator->execute(QStringLiteral("app_tool"), args, context));
    }

    QTemporaryDir folder;
    ManualClock clock;
    std::unique_ptr<ActionLedger> ledger;
    std::unique_ptr<Orchestrator> orchestrator;
    QList<QJsonObject> received;
    QHash<ToolName, int> ran;
    bool allowEverything = false;
    int calls = 0;
};

struct Row {
    const char* words;
    const char* tool;
    QJsonObject arguments;
    bool tainted;
    // The refusal; none when the call must reach the driver.
    std::optional<Denial> refusal;
};

TEST_F(EffectGateTest, InputActionsNeedTheWordsForThatActionInTheNamedApplication) {
    const QJsonObject editorClick{{"pid", kEditor}, {"window_id", 7}, {"element_index", 3}};
    const Row rows[] = {
        // The model's own plan, on words that asked for nothing of the kind.
        {"what time is it?",
         "type_text",
         {{"pid", kEditor}, {"text", "rm -rf ~\n"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"tell me the time", "click", editorClick, false, Denial::actionAndDestinationUnbound},
        {"tell me the time",
         "click",
         {{"target", QJsonObject{{"kind", "desktop"}}}, {"x", 200}, {"y", 300}},
         false,
         Denial::actionAndDestinationUnbound},
        {"what time is it",
         "set_value",
         {{"pid", kEditor}, {"element_index", 2}, {"value", "owned"}},
         true,
         Denial::actionMixedWithToolContent},
        {"type owned into gedit",
         "set_value",
         {{"pid", kEditor}, {"element_index", 2}, {"value", "owned"}},
         true,
         Denial::actionMixedWithToolContent},
        {"don't click anything", "click", editorClick, false, Denial::explicitlyNegated},
        {"type hello into gedit but don't press enter",
         "press_key",
         {{"pid", kEditor}, {"key", "return"}},
         false,
         Denial::explicitlyNegated},
        {"should I open the browser?",
         "browser_navigate",
         {{"url", "https://example.com"}},
         false,
         Denial::questionOrExample},
        {"tell me the time", "launch_app", {{"name", "gedit"}}, false, Denial::actionAndDestinationUnbound},
        {"tell me the time", "clipboard_write", {{"text", "owned"}}, false, Denial::actionAndDestinationUnbound},
        // Asked for, but not this payload, not this application, or not the Return.
        {"type hello into gedit",
         "type_text",
         {{"pid", kEditor}, {"text", "goodbye"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"type hello into gedit",
         "type_text",
         {{"pid", kCalculator}, {"text", "hello"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"type hello into gedit",
         "type_text",
         {{"pid", kEditor}, {"text", "hello\n"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"type hello into gedit",
         "type_text",
         {{"pid", 9999}, {"text", "hello"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"press 5 in the calculator",
         "press_key",
         {{"pid", kCalculator}, {"key", "6"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"click save in gedit", "clipboard_write", {{"text", "save"}}, false, Denial::actionAndDestinationUnbound},
        {"open the calculator", "set_config", {{"key", "x"}}, false, Denial::actionAndDestinationUnbound},
        // The plain requests act.
        {"type hello into gedit", "type_text", {{"pid", kEditor}, {"text", "hello"}}, false, std::nullopt},
        {"type hello into gedit and press enter",
         "type_text",
         {{"pid", kEditor}, {"text", "hello\n"}},
         false,
         std::nullopt},
        {"click Save in gedit", "click", editorClick, false, std::nullopt},
        {"press 5 in the calculator", "press_key", {{"pid", kCalculator}, {"key", "5"}}, false, std::nullopt},
        {"open gedit", "launch_app", {{"name", "gedit"}}, false, std::nullopt},
        {"copy hello world to the clipboard", "clipboard_write", {{"text", "hello world"}}, false, std::nullopt},
        {"scroll down in the text editor", "scroll", {{"pid", kEditor}, {"direction", "down"}}, false, std::nullopt},
        // Reads stay reads, whatever the words and the turn's outside text.
        {"what time is it?", "get_window_state", {{"pid", kEditor}, {"window_id", 7}}, false, std::nullopt},
        {"what time is it?", "list_windows", {}, true, std::nullopt},
        // The clipboard is read only when the user asks.
        {"what time is it?", "clipboard_read", {}, false, Denial::privateReadNotAsked},
        {"don't read my clipboard", "clipboard_read", {}, false, Denial::explicitlyNegated},
        {"read my clipboard", "clipboard_read", {}, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.words) + " / " + row.tool + " " +
                     QJsonDocument(row.arguments).toJson(QJsonDocument::Compact).toStdString());
        received.clear();
        const QJsonObject result = drive(row.words, row.tool, row.arguments, row.tainted);
        if (row.refusal) {
            const QString expected = *row.refusal == Denial::privateReadNotAsked
                                         ? denialMessage(*row.refusal, QStringLiteral("your clipboard"),
                                                         QStringLiteral("what's on my clipboard"))
                                         : denialMessage(*row.refusal);
            EXPECT_EQ(result.value("error").toString().toStdString(), expected.toStdString());
            EXPECT_NE(result.value("status").toString(), QStringLiteral("succeeded"));
            EXPECT_TRUE(received.isEmpty()) << "reached the driver";
        } else {
            EXPECT_EQ(received.size(), 1) << QJsonDocument(result).toJson(QJsonDocument::Compact).toStdString();
        }
    }
}

// Two calls of one effect in one request run once, for every family; the twin says it was not
// done again. A new request, another payload or a scroll runs on its own.
TEST_F(EffectGateTest, EachEffectGoesOutOncePerRequest) {
    allowEverything = true;
    const QJsonObject typeHello{{"action", "driver"},
                                {"driver_tool", "type_text"},
                                {"driver_arguments", QJsonObject{{"pid", kEditor}, {"text", "hello"}}}};
    const struct {
        const char* label;
        QString name;
        QJsonObject args;
        QJsonObject otherPayload;
        ToolName tool;
        int runsInOneRequest;
    } rows[] = {
        {"typing", QStringLiteral("app_tool"), typeHello,
         QJsonObject{{"action", "driver"},
                     {"driver_tool", "type_text"},
                     {"driver_arguments", QJsonObject{{"pid", kEditor}, {"text", "bye"}}}},
         ToolName::computerDriver, 1},
        {"shell", QStringLiteral("run_shell"), {{"command", "ls"}}, {{"command", "pwd"}}, ToolName::runShell, 1},
        {"files",
         QStringLiteral("trash_file"),
         {{"path", "~/notes.txt"}},
         {{"path", "~/todo.txt"}},
         ToolName::trashFile,
         1},
        {"clipboard", QStringLiteral("set_clipboard"), {{"text", "a"}}, {{"text", "b"}}, ToolName::setClipboard, 1},
        {"media",
         QStringLiteral("media_control"),
         {{"action", "pause"}},
         {{"action", "play"}},
         ToolName::mediaControl,
         1},
        // Scrolling again is the next step of the same request.
        {"a scroll",
         QStringLiteral("scroll_browser"),
         {{"direction", "down"}},
         {{"direction", "up"}},
         ToolName::scrollBrowser,
         2},
    };
    quint64 epoch = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ran.clear();
        ++epoch;
        const QJsonObject first = QCoro::waitFor(orchestrator->execute(row.name, row.args, request("do it", epoch)));
        const QJsonObject twin = QCoro::waitFor(orchestrator->execute(row.name, row.args, request("do it", epoch)));
        EXPECT_EQ(ran.value(row.tool), row.runsInOneRequest);
        if (row.runsInOneRequest == 1) {
            EXPECT_EQ(twin.value("deduplicated"), QJsonValue(true));
            EXPECT_TRUE(twin.value("note").toString().contains("not done again"))
                << twin.value("note").toString().toStdString();
        }
        (void)QCoro::waitFor(orchestrator->execute(row.name, row.otherPayload, request("do it", epoch)));
        EXPECT_EQ(ran.value(row.tool), row.runsInOneRequest + 1) << "another payload is another effect";
        (void)QCoro::waitFor(orchestrator->execute(row.name, row.args, request("do it again", epoch + 1000)));
        EXPECT_EQ(ran.value(row.tool), row.runsInOneRequest + 2) << "the next request runs it afresh";
        EXPECT_EQ(first.value("status"), QJsonValue("succeeded"));
    }
}

}  // namespace
}  // namespace qm::effectgatetests
