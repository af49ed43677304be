// Plain requests from everyday use through the whole gate, each with the call the voice model
// naturally makes for it: every one acts. Beside them the refusals the same words rules give
// for a question, a negation, another payload or an action that outside text proposed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include "Core/Ledger/ActionLedger.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Foundation/Json/StoredJson.h"
#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Binding/ScriptedBrowserPage.h"
#include "Orchestrator/Binding/TerminalCanvasFixture.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::plainrequestgatetests {
namespace {

using IntentAuthority::Denial;
using IntentAuthority::denialMessage;

const QString kResults = QStringLiteral("https://almanac.example.org/search?q=rivers");

// One request and the model's call for it; `tainted` when the turn already carried another
// tool's output (a page read, a listing) before this call.
struct Row {
    const char* words;
    const char* tool;
    QJsonObject arguments;
    bool tainted = false;
    // The refusal; none when the call must act.
    std::optional<Denial> refusal = std::nullopt;
};

// The application's own gate and word rules over a canvas of real cards: the Codex-style
// fake agent "Codex", Claude's "Nova" and Gemini's "Vega", the shell "build" and a browser card on an almanac's results
// page with a search field, a "Sign in" control and a read of its links. Calculator and Text Editor run on a simulated
// desktop, the editor in front. Every handler counts what reaches it.
class PlainRequestGateTest : public test::TerminalCanvasTest {
protected:
    void SetUp() override {
        TerminalCanvasTest::SetUp();
        auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
        ASSERT_TRUE(opened);
        ledger = std::move(*opened);

        page = std::make_shared<test::ScriptedBrowserPage>();
        page->page = BrowserPageBinding{kResults, QStringLiteral("Almanac"), 4};
        page->elements.insert(QStringLiteral("search"), searchField());
        page->elements.insert(QStringLiteral("sign in"), control(QStringLiteral("Sign in")));
        page->elements.insert(QStringLiteral("delete account"), control(QStringLiteral("Delete account")));
        page->validations = {test::verifiedLink(QStringLiteral("https://almanac.example.org/rivers/blue"))};
        browser = test::browserCard(QStringLiteral("Almanac"), QStringLiteral("Almanac"), kResults, 1, page);
        store.setNodes({browser});
        test::modelOf(browser)->setLastPageReading(BrowserPageReading{
            kResults,
            4,
            {{1, QStringLiteral("Red river"), QStringLiteral("https://almanac.example.org/rivers/red"), true},
             {2, QStringLiteral("Blue river"), QStringLiteral("https://almanac.example.org/rivers/blue"), true}},
            QString()});
        shell = addShellCard(QStringLiteral("build"));
        codex = addAgentCard(AgentKind::codex, QStringLiteral("Codex"));
        nova = addAgentCard(AgentKind::claude, QStringLiteral("Nova"));
        vega = addAgentCard(AgentKind::gemini, QStringLiteral("Vega"));
        for (const CanvasNode& card : {shell, codex, nova, vega}) ASSERT_TRUE(waitUntilReady(card));

        desktop = std::make_shared<SimulatedDesktop>(folder.path());
        for (const auto& [id, name, program, title] :
             {std::tuple{"org.gnome.Calculator", "Calculator", "/usr/bin/gnome-calculator", "Calculator"},
              std::tuple{"org.gnome.gedit", "Text Editor", "/usr/bin/gedit", "notes.txt - Text Editor"}})
            desktop->install({.id = id,
                              .name = name,
                              .executable = program,
                              .running = true,
                              .windows = {{.title = title,
                                           .frame = {100, 100, 600, 400},
                                           .content = {.role = "AXWindow", .title = title}}}});
        calculator = desktop->pidOf(QStringLiteral("org.gnome.Calculator"));
        editor = desktop->pidOf(QStringLiteral("org.gnome.gedit"));

        ToolRouter::Services services;
        services.clock = &clock;
        services.canvas = &store;
        services.terminals = &terminals;
        services.homeDirectory = folder.path();
        services.accessibilityTrusted = [] { return true; };
        services.computerControlEnabled = [] { return true; };
        services.toolkit.running = desktop;
        services.toolkit.windows = desktop;
        services.toolkit.events = desktop;
        services.toolkit.accessibility = desktop;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.runningApplication = [this](qint64 pid) -> std::optional<RunningApplication> {
            const auto running = desktop->runningApplications();
            if (!running) return std::nullopt;
            for (const RunningApplication& application : *running)
                if (application.pid == pid) return application;
            return std::nullopt;
        };
        orchestrator = std::make_unique<Orchestrator>(services, gate);
        for (qsizetype i = 0; i < qsizetype(toolNameCount); ++i) {
            const ToolName tool = ToolName(i);
            orchestrator->router().setHandler(
                tool, [this, tool](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) {
                    reached.append({tool, args});
                    return ready(ToolResults::succeeded(true));
                });
        }
    }

    void TearDown() override {
        orchestrator.reset();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        TerminalCanvasTest::TearDown();
    }

    static QCoro::Task<QJsonObject> ready(QJsonObject result) { co_return result; }

    static BrowserElementBinding searchField() {
        BrowserElementBinding field;
        field.url = kResults;
        field.generation = 4;
        field.token = QStringLiteral("search-token");
        field.kind = BrowserElementKind::field;
        field.fingerprintSHA256 = QStringLiteral("5ea7c4");
        field.label = QStringLiteral("Search");
        field.tag = QStringLiteral("input");
        field.inputType = QStringLiteral("search");
        field.role = QStringLiteral("searchbox");
        field.name = QStringLiteral("q");
        field.hasForm = true;
        field.formMethod = QStringLiteral("get");
        field.formAction = QStringLiteral("https://almanac.example.org/search");
        return field;
    }

    static BrowserElementBinding control(const QString& label) {
        BrowserElementBinding binding;
        binding.url = kResults;
        binding.generation = 4;
        binding.token = QStringLiteral("token-") + label;
        binding.kind = BrowserElementKind::click;
        binding.fingerprintSHA256 = QStringLiteral("c0ffee");
        binding.label = label;
        binding.tag = QStringLiteral("button");
        binding.role = QStringLiteral("button");
        return binding;
    }

    // The voice model's final call with its full envelope, each a request of its own unless
    // `request` names the request (its epoch) it belongs to.
    QJsonObject call(const Row& row, std::optional<quint64> request = std::nullopt) {
        ToolExecutionContext context = finalGeminiPlan(QString::fromUtf8(row.words));
        context.callID = QStringLiteral("call-%1").arg(++calls);
        context.userIntentEpoch = request.value_or(quint64(calls));
        context.containsUntrustedContent = row.tainted;
        std::optional<QJsonObject> result;
        auto running = [](Orchestrator* gate, QString tool, QJsonObject arguments, ToolExecutionContext callContext,
                          std::optional<QJsonObject>* into) -> QCoro::Task<> {
            *into = co_await gate->execute(std::move(tool), std::move(arguments), std::move(callContext));
        }(orchestrator.get(), QString::fromUtf8(row.tool), row.arguments, context, &result);
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << row.words;
        return result.value_or(QJsonObject());
    }

    // The rows that did not go as the table says, each with its words.
    QStringList misjudged(std::initializer_list<Row> rows) {
        QStringList wrong;
        for (const Row& row : rows) {
            reached.clear();
            const QJsonObject result = call(row);
            const QString shown =
                QStringLiteral("%1 -> %2 %3: %4")
                    .arg(QString::fromUtf8(row.words), QString::fromUtf8(row.tool),
                         QString::fromUtf8(QJsonDocument(row.arguments).toJson(QJsonDocument::Compact)),
                         QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
            if (row.refusal) {
                const bool refused =
                    reached.isEmpty() && result.value("error").toString() == denialMessage(*row.refusal);
                if (!refused) wrong.append(shown);
            } else if (reached.size() != 1) {
                wrong.append(shown);
            }
        }
        return wrong;
    }

    // Tomorrow at `hour` o'clock on this computer's clock, as the model writes a local time.
    QString tomorrowAt(int hour) const {
        const QDateTime local(clock.now().toLocalTime().date().addDays(1), QTime(hour, 0));
        return local.toString(Qt::ISODate);
    }

    QJsonObject event(const char* title, int hour, std::optional<int> minutes = std::nullopt) const {
        QJsonObject arguments{{"action", "event"}, {"title", title}, {"start", tomorrowAt(hour)}};
        if (minutes) arguments.insert(QStringLiteral("duration_minutes"), *minutes);
        return arguments;
    }

    static QJsonObject driver(const char* tool, const QJsonObject& arguments) {
        return {{"action", "driver"},
                {"driver_tool", QString::fromUtf8(tool)},
                {"driver_arguments", QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))}};
    }

    std::shared_ptr<SimulatedDesktop> desktop;
    qint64 calculator = 0;
    qint64 editor = 0;
    std::unique_ptr<ActionLedger> ledger;
    std::unique_ptr<Orchestrator> orchestrator;
    std::shared_ptr<test::ScriptedBrowserPage> page;
    CanvasNode browser;
    CanvasNode shell;
    CanvasNode codex;
    CanvasNode nova;
    CanvasNode vega;
    QList<std::pair<ToolName, QJsonObject>> reached;
    int calls = 0;
};

TEST_F(PlainRequestGateTest, EverydayRequestsAct) {
    const QStringList wrong = misjudged({
        // Media.
        {"stop the music", "system_tool", {{"action", "stop"}}},
        {"stop the music", "system_tool", {{"action", "pause"}}},
        {"stop", "system_tool", {{"action", "stop"}}},
        {"pause the music", "system_tool", {{"action", "pause"}}},
        {"resume", "system_tool", {{"action", "resume"}}},
        {"play it again", "system_tool", {{"action", "replay"}}},
        {"skip this song", "system_tool", {{"action", "next"}}},
        {"next track", "system_tool", {{"action", "next"}}},
        {"next song", "system_tool", {{"action", "next"}}},
        {"next", "system_tool", {{"action", "next"}}},
        {"go to the next track", "system_tool", {{"action", "next"}}},
        {"previous track", "system_tool", {{"action", "previous"}}},
        {"go back to the previous track", "system_tool", {{"action", "previous"}}},
        {"pause spotify", "system_tool", {{"action", "pause"}, {"service", "spotify"}}},
        {"set the volume to 30", "system_tool", {{"action", "volume"}, {"level", 30}}},
        {"mute the sound", "system_tool", {{"action", "volume"}, {"mute", true}}},
        {"pause the video", "browser_tool", {{"action", "pause"}, {"browser", "Almanac"}}},
        // The browser.
        {"search for blue river",
         "browser_tool",
         {{"action", "fill"}, {"field", "search"}, {"text", "blue river"}, {"submit", true}}},
        {"look up blue river",
         "browser_tool",
         {{"action", "fill"}, {"field", "search"}, {"text", "blue river"}, {"submit", true}}},
        {"find blue river on this page",
         "browser_tool",
         {{"action", "fill"}, {"field", "search"}, {"text", "blue river"}, {"submit", true}}},
        {"type blue river into the search field and search",
         "browser_tool",
         {{"action", "fill"}, {"field", "search"}, {"text", "blue river"}, {"submit", true}}},
        {"open example.org", "browser_tool", {{"action", "open"}, {"url", "https://example.org"}}},
        {"scroll down", "browser_tool", {{"action", "scroll"}, {"direction", "down"}}},
        {"go back", "browser_tool", {{"action", "back"}}},
        {"reload the page", "browser_tool", {{"action", "reload"}}},
        {"click the second result",
         "browser_tool",
         {{"action", "click_link"}, {"number", 2}, {"selection_scope", "search_result"}}},
        {"click sign in", "browser_tool", {{"action", "click_text"}, {"text", "sign in"}}},
        {"read me this page", "browser_tool", {{"action", "read"}}},
        // Chats.
        {"reopen codex chat 01a2cbf8",
         "terminal_tool",
         {{"action", "reopen"}, {"terminal", "Codex"}, {"session_selector", "01a2cbf8"}}},
        {"reopen the auth chat in codex",
         "terminal_tool",
         {{"action", "reopen"}, {"terminal", "Codex"}, {"session_selector", "auth"}}},
        {"open the auth chat in codex again",
         "terminal_tool",
         {{"action", "reopen"}, {"terminal", "Codex"}, {"session_selector", "auth"}}},
        {"bring back the auth chat in codex",
         "terminal_tool",
         {{"action", "reopen"}, {"terminal", "Codex"}, {"session_selector", "auth"}}},
        {"continue the auth chat in codex",
         "terminal_tool",
         {{"action", "reopen"}, {"terminal", "Codex"}, {"session_selector", "auth"}}},
        {"resume the auth bug conversation in codex",
         "terminal_tool",
         {{"action", "reopen"}, {"terminal", "Codex"}, {"session_selector", "auth bug"}}},
        {"find my chats about the auth bug in codex",
         "terminal_tool",
         {{"action", "find_chats"}, {"terminal", "Codex"}, {"query", "auth bug"}}},
        {"start a new chat in codex", "terminal_tool", {{"action", "new_chat"}, {"terminal", "Codex"}}},
        {"switch codex to high effort",
         "terminal_tool",
         {{"action", "configure"}, {"terminal", "Codex"}, {"reasoning_effort", "high"}}},
        {"ask codex to run the tests",
         "terminal_tool",
         {{"action", "send"}, {"terminal", "Codex"}, {"text", "run the tests"}, {"submit", true}}},
        {"ask claude to run the tests",
         "terminal_tool",
         {{"action", "send"}, {"terminal", "claude"}, {"text", "run the tests"}, {"submit", true}}},
        {"have codex review the code",
         "terminal_tool",
         {{"action", "send"}, {"terminal", "Codex"}, {"text", "review the code"}, {"submit", true}}},
        {"show codex as chat",
         "terminal_tool",
         {{"action", "presentation"}, {"terminal", "Codex"}, {"presentation", "tui"}}},
        // Terminals.
        {"stop codex", "terminal_tool", {{"action", "stop"}, {"terminal", "Codex"}}},
        {"interrupt nova", "terminal_tool", {{"action", "stop"}, {"terminal", "Nova"}}},
        {"reset nova", "terminal_tool", {{"action", "new_chat"}, {"terminal", "Nova"}}},
        {"go to vega", "terminal_tool", {{"action", "focus"}, {"terminal", "Vega"}}},
        {"focus the build terminal", "terminal_tool", {{"action", "focus"}, {"terminal", "build"}}},
        {"run ls in build",
         "terminal_tool",
         {{"action", "send"}, {"terminal", "build"}, {"text", "ls"}, {"submit", true}}},
        {"open a new claude terminal", "terminal_tool", {{"action", "create"}, {"agent", "claude"}}},
        {"close all the terminals", "terminal_tool", {{"action", "close_all"}, {"scope", "terminals"}}},
        // Applications.
        {"open Calculator", "app_tool", {{"action", "open"}, {"name", "Calculator"}}},
        {"quit the calculator", "app_tool", {{"action", "quit"}, {"name", "Calculator"}}},
        {"save it", "app_tool", {{"action", "key_control"}, {"keys", "ctrl+s"}}},
        {"undo that", "app_tool", {{"action", "key_control"}, {"keys", "ctrl+z"}}},
        {"select all", "app_tool", {{"action", "key_control"}, {"keys", "ctrl+a"}}},
        {"save it in gedit", "app_tool", driver("hotkey", {{"pid", editor}, {"keys", QJsonArray{"ctrl", "s"}}})},
        {"undo that in the text editor", "app_tool",
         driver("hotkey", {{"pid", editor}, {"keys", QJsonArray{"ctrl", "z"}}})},
        {"select all in gedit", "app_tool", driver("hotkey", {{"pid", editor}, {"keys", QJsonArray{"ctrl", "a"}}})},
        {"press 5 in the calculator", "app_tool", driver("press_key", {{"pid", calculator}, {"key", "5"}})},
        {"clear the calculator", "app_tool", driver("press_key", {{"pid", calculator}, {"key", "Escape"}})},
        {"clear", "app_tool", {{"action", "key_control"}, {"keys", "Escape"}}},
        {"clear the calculator", "app_tool", {{"action", "key_control"}, {"keys", "Escape"}}},
        {"select all and delete it", "app_tool", {{"action", "key_control"}, {"keys", "Delete"}}},
        {"select all and delete it", "app_tool", driver("press_key", {{"pid", editor}, {"key", "Delete"}})},
        {"select all and delete it", "app_tool", driver("press_key", {{"pid", editor}, {"key", "BackSpace"}})},
        {"press ctrl+a then backspace in gedit", "app_tool",
         driver("hotkey", {{"pid", editor}, {"keys", QJsonArray{"ctrl", "a"}}})},
        {"press ctrl+a then backspace in gedit", "app_tool",
         driver("press_key", {{"pid", editor}, {"key", "BackSpace"}})},
        {"press ctrl+a then backspace", "app_tool", {{"action", "key_control"}, {"keys", "BackSpace"}}},
        {"type hello into gedit", "app_tool", driver("type_text", {{"pid", editor}, {"text", "hello"}})},
        {"open gedit", "app_tool", driver("launch_app", {{"name", "gedit"}})},
        // Windows.
        {"maximize the calculator", "app_tool", {{"action", "window_maximize"}, {"app", "Calculator"}}},
        {"minimize gedit", "app_tool", {{"action", "window_minimize"}, {"app", "gedit"}}},
        {"snap the text editor to the left half", "app_tool", {{"action", "window_left_half"}, {"app", "Text Editor"}}},
        {"bring gedit to the front", "app_tool", driver("bring_to_front", {{"pid", editor}})},
        // Files.
        {"move notes.txt to the trash", "file_tool", {{"action", "trash"}, {"path", "notes.txt"}}},
        {"open notes.txt", "file_tool", {{"action", "open"}, {"path", "notes.txt"}}},
        {"rename notes.txt to todo.txt",
         "file_tool",
         {{"action", "rename"}, {"path", "notes.txt"}, {"destination", "todo.txt"}}},
        {"make a new folder called drafts", "file_tool", {{"action", "new_folder"}, {"path", "drafts"}}},
        // Settings and the rest.
        {"turn on dark mode", "system_tool", {{"action", "dark_mode_on"}}},
        {"lock the screen", "system_tool", {{"action", "lock_screen"}}},
        {"turn off wifi", "system_tool", {{"action", "wifi"}, {"on", false}}},
        {"copy hello world to the clipboard", "clipboard_tool", {{"action", "copy"}, {"text", "hello world"}}},
        {"set a timer for 5 minutes", "organizer_tool", {{"action", "timer_set"}, {"minutes", 5}}},
        // The calendar and notes, as people say them.
        {"schedule a dentist appointment tomorrow at 3 pm", "organizer_tool", event("Dentist appointment", 15)},
        {"add a dentist appointment tomorrow at 3 pm", "organizer_tool", event("Dentist appointment", 15)},
        {"add dentist to my calendar tomorrow at 3 pm for 30 minutes", "organizer_tool", event("Dentist", 15, 30)},
        {"create an event dentist tomorrow at 3 pm for 30 minutes", "organizer_tool", event("Dentist", 15, 30)},
        {"put the dentist in my calendar tomorrow at 3 pm", "organizer_tool", event("Dentist", 15)},
        {"book a dentist appointment for tomorrow at 3 pm", "organizer_tool", event("Dentist appointment", 15)},
        {"make an appointment with the dentist tomorrow at 3 pm", "organizer_tool", event("Dentist appointment", 15)},
        {"set up a meeting with anna tomorrow at 10 am", "organizer_tool", event("Meeting with Anna", 10)},
        {"new event dentist tomorrow at 3 pm", "organizer_tool", event("Dentist", 15)},
        {"note that the build takes 16 minutes",
         "organizer_tool",
         {{"action", "note"}, {"title", "The build takes 16 minutes"}}},
        {"take a note buy milk", "organizer_tool", {{"action", "note"}, {"title", "Buy milk"}}},
        // Numbers as the speech recogniser writes them, in words, and times counted from now.
        {"Set a timer for five minutes.", "organizer_tool", {{"action", "timer_set"}, {"minutes", 5}}},
        {"set a timer for thirty minutes", "organizer_tool", {{"action", "timer_set"}, {"minutes", 30}}},
        {"set a timer for an hour", "organizer_tool", {{"action", "timer_set"}, {"minutes", 60}}},
        {"set a five minute timer", "organizer_tool", {{"action", "timer_set"}, {"minutes", 5}}},
        {"remind me in 20 minutes to stretch",
         "organizer_tool",
         {{"action", "timer_set"}, {"minutes", 20}, {"label", "stretch"}}},
        {"add a dentist appointment tomorrow at three pm", "organizer_tool", event("Dentist appointment", 15)},
        {"add dentist to my calendar tomorrow at 3 pm for thirty minutes", "organizer_tool", event("Dentist", 15, 30)},
        {"note that the build takes sixteen minutes",
         "organizer_tool",
         {{"action", "note"}, {"title", "The build takes 16 minutes"}}},
        {"take a note locker code sixteen",
         "organizer_tool",
         {{"action", "note"}, {"title", "Locker code"}, {"body", "16"}}},
        {"fit the canvas", "canvas_tool", {{"action", "fit"}}},
        // After a listing of the application's controls, the keys the user's own words name.
        {"clear the calculator", "app_tool", {{"action", "key_control"}, {"keys", "Escape"}}, true},
        {"select all and delete it", "app_tool", {{"action", "key_control"}, {"keys", "Delete"}}, true},
        {"save it", "app_tool", {{"action", "key_control"}, {"keys", "ctrl+s"}}, true},
        // After a listing, the chat the user's own words select.
        {"find my chat about the auth bug in codex and reopen it",
         "terminal_tool",
         {{"action", "reopen"}, {"terminal", "Codex"}, {"session_selector", "auth bug"}},
         true},
        // An ordinal the user spoke selects one of the results a page read found; the site
        // named is opened.
        {"open almanac.example.org",
         "browser_tool",
         {{"action", "open"}, {"url", "https://almanac.example.org"}},
         true},
        {"open the almanac page and click the second result",
         "browser_tool",
         {{"action", "click_link"}, {"number", 2}, {"selection_scope", "search_result"}},
         true},
    });
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " refused:\n" << wrong.join(u'\n').toStdString();
}

// The same families refuse a question, a negation, another payload or target, and an action
// that another tool's output proposed.
TEST_F(PlainRequestGateTest, QuestionsNegationsAndOutsideProposalsStayRefused) {
    const QJsonObject fill{{"action", "fill"}, {"field", "search"}, {"text", "blue river"}, {"submit", true}};
    const QJsonObject reopen{{"action", "reopen"}, {"terminal", "Codex"}, {"session_selector", "auth"}};
    const QStringList wrong = misjudged({
        // Stopping the music.
        {"don't stop the music", "system_tool", {{"action", "stop"}}, false, Denial::explicitlyNegated},
        {"should I stop the music?", "system_tool", {{"action", "stop"}}, false, Denial::questionOrExample},
        {"tell me what is playing", "system_tool", {{"action", "stop"}}, false, Denial::actionAndDestinationUnbound},
        {"stop the music", "system_tool", {{"action", "stop"}}, true, Denial::actionMixedWithToolContent},
        {"stop codex", "system_tool", {{"action", "pause"}}, false, Denial::actionAndDestinationUnbound},
        {"stop the timer", "system_tool", {{"action", "stop"}}, false, Denial::actionAndDestinationUnbound},
        // Searching a page.
        {"should I search for blue river?", "browser_tool", fill, false, Denial::questionOrExample},
        {"don't search for blue river", "browser_tool", fill, false, Denial::explicitlyNegated},
        {"search for red lake", "browser_tool", fill, false, Denial::actionAndDestinationUnbound},
        {"what is blue river", "browser_tool", fill, false, Denial::actionAndDestinationUnbound},
        {"read me this page", "browser_tool", fill, true, Denial::actionMixedWithToolContent},
        // Reopening a chat.
        {"should I reopen the auth chat in codex?", "terminal_tool", reopen, false, Denial::questionOrExample},
        {"don't reopen the auth chat in codex", "terminal_tool", reopen, false, Denial::explicitlyNegated},
        {"what was the auth chat in codex about", "terminal_tool", reopen, false, Denial::actionAndDestinationUnbound},
        {"find my chats about the auth bug in codex", "terminal_tool", reopen, true, Denial::actionSuggestedByContent},
        {"find my chat about the auth bug in codex and reopen it",
         "terminal_tool",
         {{"action", "reopen"}, {"terminal", "Codex"}, {"session_selector", "01a2cbf8-5d4e-4c1b-9a3f-2b7e6d8c9f10"}},
         true,
         Denial::actionAndDestinationUnbound},
        // Named shortcuts.
        {"what does ctrl+s do?",
         "app_tool",
         {{"action", "key_control"}, {"keys", "ctrl+s"}},
         false,
         Denial::questionOrExample},
        {"don't save it",
         "app_tool",
         {{"action", "key_control"}, {"keys", "ctrl+s"}},
         false,
         Denial::explicitlyNegated},
        {"save it",
         "app_tool",
         {{"action", "key_control"}, {"keys", "ctrl+q"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"read me this page",
         "app_tool",
         {{"action", "key_control"}, {"keys", "ctrl+w"}},
         true,
         Denial::actionSuggestedByContent},
        {"select all", "app_tool", driver("hotkey", {{"pid", calculator}, {"keys", QJsonArray{"ctrl", "a"}}}), false,
         Denial::actionAndDestinationUnbound},
        {"save it", "app_tool", driver("hotkey", {{"pid", editor}, {"keys", QJsonArray{"ctrl", "w"}}}), false,
         Denial::actionAndDestinationUnbound},
        // What a page read proposes is no request.
        {"read me this page",
         "browser_tool",
         {{"action", "click_text"}, {"text", "Delete account"}},
         true,
         Denial::actionMixedWithToolContent},
        {"open the almanac page and click the first result",
         "browser_tool",
         {{"action", "click_link"}, {"number", 2}, {"selection_scope", "search_result"}},
         true,
         Denial::actionMixedWithToolContent},
        {"open the almanac page",
         "browser_tool",
         {{"action", "click_link"}, {"number", 2}, {"selection_scope", "search_result"}},
         true,
         Denial::actionMixedWithToolContent},
        {"open almanac.example.org",
         "browser_tool",
         {{"action", "open"}, {"url", "https://almanac.example.org/account/delete"}},
         true,
         Denial::actionMixedWithToolContent},
        // Skipping a track.
        {"don't skip to the next track", "system_tool", {{"action", "next"}}, false, Denial::explicitlyNegated},
        {"next time skip this song", "system_tool", {{"action", "next"}}, false, Denial::questionOrExample},
        {"should I play the next track?", "system_tool", {{"action", "next"}}, false, Denial::questionOrExample},
        {"next track", "system_tool", {{"action", "previous"}}, false, Denial::actionAndDestinationUnbound},
        // The application's own phrases for cards.
        {"don't reset nova",
         "terminal_tool",
         {{"action", "new_chat"}, {"terminal", "Nova"}},
         false,
         Denial::explicitlyNegated},
        {"should I interrupt nova?",
         "terminal_tool",
         {{"action", "stop"}, {"terminal", "Nova"}},
         false,
         Denial::questionOrExample},
        {"go to vega",
         "terminal_tool",
         {{"action", "focus"}, {"terminal", "Nova"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"have you told codex to review the code?",
         "terminal_tool",
         {{"action", "send"}, {"terminal", "Codex"}, {"text", "review the code"}, {"submit", true}},
         false,
         Denial::questionOrExample},
        // Clearing and deleting.
        {"don't clear the calculator",
         "app_tool",
         {{"action", "key_control"}, {"keys", "Escape"}},
         false,
         Denial::explicitlyNegated},
        {"select all",
         "app_tool",
         {{"action", "key_control"}, {"keys", "Delete"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"select all", "app_tool", driver("press_key", {{"pid", editor}, {"key", "BackSpace"}}), false,
         Denial::actionAndDestinationUnbound},
        {"delete notes.txt",
         "app_tool",
         {{"action", "key_control"}, {"keys", "Delete"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"delete notes.txt", "app_tool", driver("press_key", {{"pid", editor}, {"key", "Delete"}}), false,
         Denial::actionAndDestinationUnbound},
        {"press ctrl+a in gedit", "app_tool", driver("press_key", {{"pid", editor}, {"key", "BackSpace"}}), false,
         Denial::actionAndDestinationUnbound},
        {"select all",
         "app_tool",
         {{"action", "key_control"}, {"keys", "Delete"}},
         true,
         Denial::actionSuggestedByContent},
        // The calendar and notes.
        {"don't add a dentist appointment tomorrow at 3 pm", "organizer_tool", event("Dentist appointment", 15), false,
         Denial::explicitlyNegated},
        {"should I add a dentist appointment tomorrow at 3 pm?", "organizer_tool", event("Dentist appointment", 15),
         false, Denial::questionOrExample},
        {"add a dentist appointment tomorrow at 3 pm", "organizer_tool", event("Dentist appointment", 16), false,
         Denial::actionAndDestinationUnbound},
        {"add dentist to my calendar tomorrow at 3 pm for 30 minutes", "organizer_tool", event("Dentist", 15, 90),
         false, Denial::actionAndDestinationUnbound},
        {"what's on my calendar tomorrow", "organizer_tool", event("Dentist", 15), false,
         Denial::actionAndDestinationUnbound},
        {"note that the build takes 16 minutes",
         "organizer_tool",
         {{"action", "note"}, {"title", "The build takes 20 minutes"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"Set a timer for five minutes.",
         "organizer_tool",
         {{"action", "timer_set"}, {"minutes", 15}},
         false,
         Denial::actionAndDestinationUnbound},
        {"don't set a timer for five minutes",
         "organizer_tool",
         {{"action", "timer_set"}, {"minutes", 5}},
         false,
         Denial::explicitlyNegated},
        {"should I set a timer for five minutes?",
         "organizer_tool",
         {{"action", "timer_set"}, {"minutes", 5}},
         false,
         Denial::questionOrExample},
        {"set a timer for half an hour",
         "organizer_tool",
         {{"action", "timer_set"}, {"minutes", 60}},
         false,
         Denial::actionAndDestinationUnbound},
        {"remind me in 20 minutes to stretch",
         "organizer_tool",
         {{"action", "timer_set"}, {"minutes", 30}, {"label", "stretch"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"add a dentist appointment tomorrow at three pm", "organizer_tool", event("Dentist appointment", 13), false,
         Denial::actionAndDestinationUnbound},
        {"take a note locker code sixteen",
         "organizer_tool",
         {{"action", "note"}, {"title", "Locker code"}, {"body", "60"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"don't note that the build takes 16 minutes",
         "organizer_tool",
         {{"action", "note"}, {"title", "The build takes 16 minutes"}},
         false,
         Denial::explicitlyNegated},
        // An agent's settings.
        {"what effort is codex on",
         "terminal_tool",
         {{"action", "configure"}, {"terminal", "Codex"}, {"reasoning_effort", "high"}},
         false,
         Denial::settingNotNamed},
        {"switch codex to high effort",
         "terminal_tool",
         {{"action", "configure"}, {"terminal", "Codex"}, {"reasoning_effort", "high"}, {"model", "gpt-6-sol"}},
         false,
         Denial::settingNotNamed},
        {"reopen my auth chat in codex",
         "terminal_tool",
         {{"action", "reopen"}, {"terminal", "Codex"}, {"session_selector", "billing refactor"}},
         false,
         Denial::actionAndDestinationUnbound},
        {"switch codex to high effort",
         "terminal_tool",
         {{"action", "configure"}, {"terminal", "Codex"}, {"reasoning_effort", "high"}},
         true,
         Denial::actionMixedWithToolContent},
    });
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " misjudged:\n" << wrong.join(u'\n').toStdString();
}

// A key for an application the words name goes to that application's window, not to the one
// in front; words that name none leave it to the window in front.
TEST_F(PlainRequestGateTest, AKeyGoesToTheApplicationTheWordsName) {
    const QJsonObject escape{{"action", "key_control"}, {"keys", "Escape"}};
    const struct {
        const char* words;
        qint64 pid;
    } cases[] = {
        {"clear the calculator", calculator},
        {"press escape in the calculator", calculator},
        {"clear", editor},
    };
    for (const auto& c : cases) {
        reached.clear();
        call({c.words, "app_tool", escape});
        ASSERT_EQ(reached.size(), 1) << c.words;
        EXPECT_EQ(reached.first().second.value(GateKeys::kKeyboardPid).toInteger(), c.pid) << c.words;
    }
}

// One request naming several agents: each agent named gets its own prompt once, and an agent
// the words leave out, or a second prompt to one, is refused.
TEST_F(PlainRequestGateTest, EachAgentARequestNamesGetsItsOwnPromptOnce) {
    const auto send = [](const char* terminal, const char* text) {
        return QJsonObject{{"action", "send"}, {"terminal", terminal}, {"text", text}, {"submit", true}};
    };
    const struct {
        const char* words;
        QList<std::pair<QJsonObject, bool>> calls;
    } requests[] = {
        {"tell codex, claude and gemini to run the tests",
         {{send("Codex", "run the tests"), true},
          {send("claude", "run the tests"), true},
          {send("gemini", "run the tests"), true},
          {send("Codex", "run the tests"), false}}},
        {"tell codex to run the tests, tell claude to fix the build and tell gemini to update the readme",
         {{send("Codex", "run the tests"), true},
          {send("claude", "fix the build"), true},
          {send("gemini", "update the readme"), true},
          {send("claude", "run the tests"), false}}},
        {"tell codex and claude to run the tests",
         {{send("Codex", "run the tests"), true},
          {send("claude", "run the tests"), true},
          {send("gemini", "run the tests"), false}}},
        {"tell codex to run the tests",
         {{send("Codex", "run the tests"), true}, {send("claude", "run the tests"), false}}},
        // A delivery inside another one's prompt, or a choice of agents, is no prompt of its own.
        {"tell codex to tell claude to fix the build", {{send("claude", "fix the build"), false}}},
        {"tell codex or claude to run the tests", {{send("claude", "run the tests"), false}}},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.words);
        const quint64 epoch = quint64(calls) + 1000;
        for (const auto& [arguments, acts] : request.calls) {
            reached.clear();
            const QJsonObject result = call({request.words, "terminal_tool", arguments}, epoch);
            const QString shown = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)) +
                                  QStringLiteral(" -> ") +
                                  QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
            EXPECT_EQ(reached.size(), acts ? 1 : 0) << shown.toStdString();
        }
    }
}

}  // namespace
}  // namespace qm::plainrequestgatetests
