// The daemon's tools over a simulated desktop: the shapes the app reads, element tokens,
// the protected apps and the refusals.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include "ControlDaemon/ToolsDesktopFixture.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

namespace qm::ControlDaemon {
namespace {

using qm::test::refusalCode;
using qm::test::resultText;
using qm::test::ToolsDesktop;

qint64 pidNamed(ToolsDesktop& fixture, const QString& name) {
    const QList<RunningApplication> running = fixture.desktop->runningApplications().value();
    for (const RunningApplication& application : running)
        if (application.name == name) return application.pid;
    return 0;
}

TEST(DaemonTools, AnswersEveryVocabularyNameAndSaysWhichAreNotAvailable) {
    ToolsDesktop fixture;
    EXPECT_EQ(DaemonTools::toolNames(), DriverToolVocabulary::toolNames());
    for (const QString& tool : DaemonTools::toolNames()) {
        SCOPED_TRACE(tool.toStdString());
        const QJsonObject result = fixture.call(tool, {});
        const QString unavailable = QStringLiteral("%1 is not available on this system.").arg(tool);
        if (DaemonTools::availableTools().contains(tool)) {
            EXPECT_NE(resultText(result), unavailable);
        } else {
            EXPECT_TRUE(result.value("isError").toBool());
            EXPECT_EQ(resultText(result), unavailable);
        }
    }
    EXPECT_FALSE(DaemonTools::availableTools().contains("browser_set_input_files"));
    for (const char* tool : {"get_window_state", "click", "type_text", "press_key", "list_apps", "get_desktop_state",
                             "launch_app", "kill_app", "bring_to_front", "clipboard_read", "get_screen_size"})
        EXPECT_TRUE(DaemonTools::availableTools().contains(tool)) << tool;
}

TEST(DaemonTools, ListsWindowsFrontToBackWithoutTheTitlesOfProtectedApps) {
    ToolsDesktop fixture;
    const QJsonArray windows = fixture.structured("list_windows", {}).value("windows").toArray();
    ASSERT_EQ(windows.size(), 4);
    const QJsonObject front = windows.first().toObject();
    EXPECT_EQ(front["pid"].toInteger(), fixture.pid("org.example.Notes"));
    EXPECT_EQ(front["title"].toString(), "Notes");
    EXPECT_EQ(front["bounds"].toObject(), (QJsonObject{{"x", 100}, {"y", 100}, {"width", 400}, {"height", 300}}));
    EXPECT_GT(front["z_index"].toInteger(), windows.last()["z_index"].toInteger());
    for (const QJsonValue& window : windows) {
        if (window["pid"].toInteger() == fixture.pid("org.example.Notes")) continue;
        EXPECT_FALSE(window.toObject().contains("title")) << window["app_name"].toString().toStdString();
        EXPECT_TRUE(window["protected"].toBool());
    }
    const QJsonObject one = fixture.structured("list_windows", {{"pid", fixture.pid("kitty")}});
    EXPECT_EQ(one["windows"].toArray().size(), 1);
}

TEST(DaemonTools, ReadsAWindowWithTokensAndNeverAPasswordsValue) {
    ToolsDesktop fixture;
    const QJsonObject state = fixture.readEditor();
    const QJsonArray elements = state["elements"].toArray();
    ASSERT_EQ(elements.size(), 4);
    EXPECT_EQ(elements[0]["role"].toString(), "AXWindow");
    EXPECT_EQ(elements[1]["label"].toString(), "Save");
    EXPECT_EQ(elements[1]["depth"].toInt(), 1);
    EXPECT_EQ(elements[1]["frame"].toObject(), (QJsonObject{{"x", 110}, {"y", 110}, {"w", 60}, {"h", 20}}));
    EXPECT_EQ(elements[2]["value"].toString(), "Ada");
    EXPECT_FALSE(elements[3].toObject().contains("value"));
    EXPECT_FALSE(state["tree_markdown"].toString().contains("hunter2"));
    EXPECT_TRUE(state["tree_markdown"].toString().contains("- AXButton \"Save\""));
    EXPECT_EQ(state["background_input"]["exact_window"]["status"].toString(), "resolved");
    EXPECT_TRUE(state["elements_complete"].toBool());
    EXPECT_EQ(state["total_element_count"].toInt(), 4);
    EXPECT_FALSE(state["element_token"].isString());
    EXPECT_NE(fixture.readEditor()["snapshot_id"].toString(), state["snapshot_id"].toString());

    const qint64 editor = fixture.pid("org.example.Notes");
    const QJsonObject cut = fixture.structured(
        "get_window_state", {{"pid", editor}, {"window_id", fixture.windowOf(editor)}, {"max_elements", 2}});
    EXPECT_EQ(cut["returned_element_count"].toInt(), 2);
    EXPECT_TRUE(cut["truncated"].toBool());
    EXPECT_EQ(cut["truncation_reason"].toString(), "max_elements");
}

TEST(DaemonTools, AWindowNotOfTheProcessIsNotRead) {
    ToolsDesktop fixture;
    const qint64 editor = fixture.pid("org.example.Notes");
    // A protected app's window is refused before anything is looked up; an unknown one is not found.
    const QJsonObject other =
        fixture.call("get_window_state", {{"pid", editor}, {"window_id", fixture.windowOf(fixture.pid("kitty"))}});
    EXPECT_EQ(refusalCode(other), "protected_application");
    const QJsonObject unknown = fixture.call("get_window_state", {{"pid", editor}, {"window_id", 12345}});
    EXPECT_TRUE(unknown["isError"].toBool());
    EXPECT_EQ(unknown["structuredContent"]["code"].toString(), "window_id_not_found");
    EXPECT_FALSE(other["structuredContent"].toObject().contains("elements"));
}

TEST(DaemonTools, WritesTheWindowsScreenshotAsPng) {
    ToolsDesktop fixture;
    const qint64 editor = fixture.pid("org.example.Notes");
    const QString path = fixture.captures.filePath("window.png");
    const QJsonObject state = fixture.structured("get_window_state", {{"pid", editor},
                                                                      {"window_id", fixture.windowOf(editor)},
                                                                      {"include_screenshot", true},
                                                                      {"screenshot_out_file", path}});
    const QImage image(path, "PNG");
    EXPECT_EQ(image.size(), QSize(400, 300));
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_EQ(state["screenshot_out_file"].toString(), path);

    // A named file alone asks for the picture; "include_screenshot" false keeps it off.
    const QString named = fixture.captures.filePath("named.png");
    const QString off = fixture.captures.filePath("off.png");
    (void)fixture.structured(
        "get_window_state", {{"pid", editor}, {"window_id", fixture.windowOf(editor)}, {"screenshot_out_file", named}});
    (void)fixture.structured("get_window_state", {{"pid", editor},
                                                  {"window_id", fixture.windowOf(editor)},
                                                  {"include_screenshot", false},
                                                  {"screenshot_out_file", off}});
    EXPECT_TRUE(QFile::exists(named));
    EXPECT_FALSE(QFile::exists(off));
}

TEST(DaemonTools, ATokenPressesItsElementOnALaterCallAndAStaleOneIsRefused) {
    ToolsDesktop fixture;
    const qint64 editor = fixture.pid("org.example.Notes");
    const QJsonObject state = fixture.readEditor();
    const QString save = ToolsDesktop::token(state, "Save");
    (void)fixture.readEditor();
    const QJsonObject clicked = fixture.call("click", {{"pid", editor}, {"element_token", save}});
    ASSERT_FALSE(clicked["isError"].toBool()) << resultText(clicked).toStdString();
    EXPECT_EQ(fixture.desktop->pressCount(*fixture.desktop->elementWithIdentifier("save")), 1);
    EXPECT_EQ(clicked["structuredContent"]["effect"].toString(), "sent");

    struct Case {
        const char* name;
        QJsonObject args;
    };
    const Case cases[] = {
        {"never handed out", {{"pid", editor}, {"element_token", "ax-999"}}},
        // Past the kernel's highest process id: no real process has it, where a pid near the
        // simulated ones could be a real shell, refused as protected by its program.
        {"another process", {{"pid", (qint64(1) << 22) + 1000}, {"element_token", save}}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const QJsonObject refused = fixture.call("click", entry.args);
        EXPECT_TRUE(refused["isError"].toBool());
        EXPECT_EQ(refusalCode(refused), "stale_element_token");
    }
}

TEST(DaemonTools, FallsBackToThePointerOnlyWhereThePressSurelyDidNotHappen) {
    ToolsDesktop fixture;
    const qint64 editor = fixture.pid("org.example.Notes");
    const AccessibilityElementId save = *fixture.desktop->elementWithIdentifier("save");
    const QString token = ToolsDesktop::token(fixture.readEditor(), "Save");
    const QJsonObject args{{"pid", editor}, {"element_token", token}};
    // No answer: the press may have happened, so nothing more is sent.
    fixture.desktop->setPressReply(save, DesktopError::noReply);
    EXPECT_TRUE(fixture.call("click", args)["isError"].toBool());
    EXPECT_TRUE(fixture.desktop->postedEvents().isEmpty());
    // Refused: the pointer clicks at the element's centre instead.
    fixture.desktop->setPressReply(save, DesktopError::elementRefused);
    const QJsonObject clicked = fixture.call("click", args);
    EXPECT_EQ(clicked["structuredContent"]["method"].toString(), "pointer") << resultText(clicked).toStdString();
    EXPECT_EQ(fixture.desktop->postedEvents(), (QStringList{"down:139,119:left", "up:139,119:left"}));
    // A double click is always the pointer's.
    fixture.desktop->setPressReply(save, std::nullopt);
    const int tried = fixture.desktop->pressCount(save);
    (void)fixture.call("double_click", args);
    EXPECT_EQ(fixture.desktop->postedEvents().size(), 6);
    EXPECT_EQ(fixture.desktop->pressCount(save), tried);
}

TEST(DaemonTools, TypesIntoAFieldThroughItsTextAndNeverIntoAPassword) {
    ToolsDesktop fixture;
    const qint64 editor = fixture.pid("org.example.Notes");
    const QJsonObject state = fixture.readEditor();
    const QJsonObject typed = fixture.call(
        "type_text", {{"pid", editor}, {"element_token", ToolsDesktop::token(state, "Name")}, {"text", " L."}});
    EXPECT_EQ(typed["structuredContent"]["effect"].toString(), "confirmed") << resultText(typed).toStdString();
    EXPECT_EQ(fixture.desktop->element(*fixture.desktop->elementWithIdentifier("name"))->value, "Ada L.");

    // Every road into the password field: its text and value through accessibility, and the
    // keyboard where it has the focus. The field's own text is read as its app holds it, since
    // no read through the desktop shows it; a refusal comes before any input at all.
    const AccessibilityElementId password = *fixture.desktop->elementWithIdentifier("password");
    const QString token = ToolsDesktop::token(state, "Password");
    struct Case {
        const char* name;
        QString tool;
        QJsonObject args;
        bool focusedFirst = false;
    };
    const Case cases[] = {
        {"its text by token", "type_text", {{"pid", editor}, {"element_token", token}, {"text", "x"}}},
        {"its value by token", "set_value", {{"pid", editor}, {"element_token", token}, {"value", "x"}}},
        {"the keyboard into its focus", "type_text", {{"pid", editor}, {"text", "x"}}, true},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        if (entry.focusedFirst) fixture.desktop->focus(password);
        const QJsonObject refused = fixture.call(entry.tool, entry.args);
        EXPECT_EQ(refusalCode(refused), "secure_field") << resultText(refused).toStdString();
        EXPECT_EQ(fixture.desktop->heldValue(password).value_or(QString()).toStdString(), "hunter2");
        EXPECT_TRUE(fixture.desktop->postedEvents().isEmpty())
            << fixture.desktop->postedEvents().join(u' ').toStdString();
    }
}

TEST(DaemonTools, SetsAValueAndSeesIt) {
    ToolsDesktop fixture;
    const QJsonObject state = fixture.readEditor();
    const QJsonObject set = fixture.call("set_value", {{"pid", fixture.pid("org.example.Notes")},
                                                       {"element_token", ToolsDesktop::token(state, "Name")},
                                                       {"value", "Grace"}});
    EXPECT_EQ(set["structuredContent"]["effect"].toString(), "confirmed") << resultText(set).toStdString();
}

TEST(DaemonTools, PressesAChordOnlyWithTheTargetInFront) {
    ToolsDesktop fixture;
    const qint64 editor = fixture.pid("org.example.Notes");
    // Another app is in front: the editor is raised first.
    (void)fixture.desktop->raiseWindow(pidNamed(fixture, "Quillmere"));
    const QJsonObject pressed = fixture.call(
        "press_key",
        {{"pid", editor}, {"window_id", fixture.windowOf(editor)}, {"key", "a"}, {"modifiers", QJsonArray{"cmd"}}});
    ASSERT_FALSE(pressed["isError"].toBool()) << resultText(pressed).toStdString();
    // "cmd" is Ctrl here: key "a" (0) with the control mask.
    EXPECT_EQ(fixture.desktop->postedEvents().last(), "key:0:1000");
    EXPECT_EQ(fixture.desktop->activeWindow().value()->ownerPid, editor);

    const QJsonObject unknown = fixture.call("press_key", {{"pid", editor}, {"key", "hyper"}});
    EXPECT_TRUE(unknown["isError"].toBool());
}

// A compositor's window list, as on Wayland: it says which window is active where the
// toolkits report it, and no application's window can be brought forward by another.
class CompositorWindows final : public WindowServer {
public:
    explicit CompositorWindows(std::shared_ptr<SimulatedDesktop> desktop) : m_desktop(std::move(desktop)) {}
    std::expected<QList<DesktopWindow>, DesktopError> windows() override { return m_desktop->windows(); }
    std::expected<std::optional<DesktopWindow>, DesktopError> activeWindow() override {
        return m_desktop->activeWindow();
    }
    bool raisesWindows() const override { return false; }

private:
    std::shared_ptr<SimulatedDesktop> m_desktop;
};

// Where no window can be raised, a key for an app whose window is not the active one is
// refused at once, with nothing sent and no wait for a raise that cannot come; with its window
// active, the key goes out.
TEST(DaemonTools, OnADesktopThatRaisesNoWindowAKeyGoesOnlyToTheActiveOne) {
    ToolsDesktop fixture;
    DesktopServices services = SimulatedDesktop::services(fixture.desktop);
    services.windows = std::make_shared<CompositorWindows>(fixture.desktop);
    DaemonTools tools(services);
    const qint64 editor = fixture.pid("org.example.Notes");
    const QJsonObject press{
        {"pid", editor}, {"window_id", fixture.windowOf(editor)}, {"key", "a"}, {"modifiers", QJsonArray{"cmd"}}};

    (void)fixture.desktop->raiseWindow(pidNamed(fixture, "Quillmere"));
    const QStringList before = fixture.desktop->postedEvents();
    const QJsonObject refused = tools.call("press_key", press);
    EXPECT_EQ(refused["structuredContent"]["status"].toString(), "refused") << resultText(refused).toStdString();
    EXPECT_EQ(refusalCode(refused).toStdString(), ComputerControlPolicy::waylandInputRefusalCode);
    EXPECT_TRUE(resultText(refused).contains(u"Wayland")) << resultText(refused).toStdString();
    EXPECT_EQ(fixture.desktop->postedEvents(), before);
    EXPECT_EQ(fixture.desktop->activeWindow().value()->ownerPid, pidNamed(fixture, "Quillmere"));

    (void)fixture.desktop->raiseWindow(editor);
    const QJsonObject pressed = tools.call("press_key", press);
    ASSERT_FALSE(pressed["isError"].toBool()) << resultText(pressed).toStdString();
    EXPECT_EQ(fixture.desktop->postedEvents().last(), "key:0:1000");
}

TEST(DaemonTools, RefusesBackgroundInputSoItIsRepeatedInFront) {
    ToolsDesktop fixture;
    const qint64 editor = fixture.pid("org.example.Notes");
    const QJsonObject state = fixture.readEditor();
    const QJsonObject refused = fixture.call(
        "click",
        {{"pid", editor}, {"element_token", ToolsDesktop::token(state, "Save")}, {"delivery_mode", "background"}});
    EXPECT_EQ(refused["structuredContent"]["status"].toString(), "refused");
    EXPECT_EQ(refusalCode(refused), "background_unavailable");
    EXPECT_EQ(fixture.desktop->pressCount(*fixture.desktop->elementWithIdentifier("save")), 0);
}

TEST(DaemonTools, RefusesProtectedAppsForReadsAndInputAlike) {
    ToolsDesktop fixture;
    const qint64 terminal = fixture.pid("kitty");
    const qint64 prompt = pidNamed(fixture, "Prompt");
    const qint64 own = pidNamed(fixture, "Quillmere");
    struct Case {
        const char* name;
        QString tool;
        QJsonObject args;
    };
    const Case cases[] = {
        {"terminal read", "get_window_state", {{"pid", terminal}, {"window_id", fixture.windowOf(terminal)}}},
        {"terminal by its window", "click", {{"window_id", fixture.windowOf(terminal)}, {"x", 5}, {"y", 5}}},
        {"terminal typing", "type_text", {{"pid", terminal}, {"text", "rm -rf ~"}}},
        {"terminal ended", "kill_app", {{"pid", terminal}}},
        {"terminal opened", "launch_app", {{"bundle_id", "kitty"}}},
        {"terminal opened by name", "launch_app", {{"name", "Kitty"}}},
        {"prompt read", "get_window_state", {{"pid", prompt}, {"window_id", fixture.windowOf(prompt)}}},
        {"Quillmere read", "get_window_state", {{"pid", own}, {"window_id", fixture.windowOf(own)}}},
        {"Quillmere raised", "bring_to_front", {{"pid", own}}},
        {"Quillmere ended", "kill_app", {{"pid", own}}},
        {"this process", "kill_app", {{"pid", QCoreApplication::applicationPid()}}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const QJsonObject refused = fixture.call(entry.tool, entry.args);
        EXPECT_TRUE(refused["isError"].toBool());
        EXPECT_EQ(refused["structuredContent"]["status"].toString(), "refused");
        EXPECT_EQ(refusalCode(refused), "protected_application");
        EXPECT_FALSE(resultText(refused).contains("cua", Qt::CaseInsensitive));
    }
    EXPECT_TRUE(fixture.desktop->postedEvents().isEmpty());
    EXPECT_TRUE(fixture.desktop->isAlive(terminal));
}

TEST(DaemonTools, KnowsAnUnlistedLockerByItsProgram) {
    ToolsDesktop fixture;
    // A screen locker started without a desktop entry: known by the name of its executable.
    const QString locker = fixture.captures.filePath("slock");
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), locker));
    QProcess running;
    running.start(locker, {"30"});
    ASSERT_TRUE(running.waitForStarted());
    const QJsonObject refused = fixture.call("kill_app", {{"pid", running.processId()}});
    EXPECT_EQ(refusalCode(refused), "protected_application");
    EXPECT_EQ(running.state(), QProcess::Running);
    running.kill();
    running.waitForFinished();
}

TEST(DaemonTools, NamesTheTargetOfEachCall) {
    ToolsDesktop fixture;
    const qint64 editor = fixture.pid("org.example.Notes");
    const QString save = ToolsDesktop::token(fixture.readEditor(), "Save");
    DaemonTools& tools = *fixture.tools;
    EXPECT_EQ(tools.target("click", {{"element_token", save}}).pid, editor);
    EXPECT_EQ(tools.target("click", {{"window_id", fixture.windowOf(editor)}}).pid, editor);
    const CallTarget read = tools.target("get_window_state", {{"pid", editor}, {"screenshot_out_file", "/tmp/a.png"}});
    EXPECT_EQ(read.applicationId, "org.example.Notes");
    EXPECT_EQ(read.writtenFiles, QStringList{"/tmp/a.png"});
    EXPECT_FALSE(read.wholeDisplay);
    EXPECT_EQ(tools.target("launch_app", {{"bundle_id", "org.example.Notes"}}).namedApplication, "org.example.Notes");
    EXPECT_TRUE(tools.target("get_desktop_state", {}).wholeDisplay);
    EXPECT_FALSE(tools.target("list_apps", {}).pid);
}

TEST(DaemonTools, CapturesTheDesktopScaledWithProtectedWindowsPaintedOver) {
    ToolsDesktop fixture;
    const QString path = fixture.captures.filePath("desktop.png");
    const QJsonObject state =
        fixture.structured("get_desktop_state", {{"screenshot_out_file", path}, {"max_image_dimension", 640}});
    EXPECT_EQ(state["windows"].toArray().size(), 4);
    const QImage image(path, "PNG");
    ASSERT_EQ(image.size(), QSize(640, 400));
    // The terminal (600,100 300x200) is black at half scale; the editor is not.
    EXPECT_EQ(image.pixelColor(375, 100), QColor(Qt::black));
    EXPECT_NE(image.pixelColor(150, 100), QColor(Qt::black));
}

TEST(DaemonTools, ListsLaunchesAndQuitsApps) {
    ToolsDesktop fixture;
    const QJsonArray apps = fixture.structured("list_apps", {})["apps"].toArray();
    EXPECT_EQ(apps.size(), 4);
    const qint64 editor = fixture.pid("org.example.Notes");
    const QJsonObject launched = fixture.structured("launch_app", {{"name", "notes"}});
    EXPECT_EQ(launched["bundle_id"].toString(), "org.example.Notes");
    EXPECT_EQ(launched["pid"].toInteger(), editor);
    EXPECT_TRUE(fixture.call("launch_app", {{"bundle_id", "org.example.Nothing"}})["isError"].toBool());
    const QJsonObject quit = fixture.call("kill_app", {{"pid", editor}});
    EXPECT_FALSE(quit["isError"].toBool()) << resultText(quit).toStdString();
    EXPECT_FALSE(fixture.desktop->isAlive(editor));
}

TEST(DaemonTools, ReadsWindowPointsInThePixelsOfTheWindowsImage) {
    ToolsDesktop fixture;
    EXPECT_EQ(fixture.structured("get_config", {})["max_image_dimension"].toInt(), 1600);
    fixture.desktop->install(qm::test::toolsApp("org.example.Canvas", "Canvas", "canvas", {}, QRect(0, 0, 2000, 1000)));
    const qint64 canvas = fixture.pid("org.example.Canvas");
    const qint64 window = fixture.windowOf(canvas);
    const QString path = fixture.captures.filePath("canvas.png");
    (void)fixture.call(
        "get_window_state",
        {{"pid", canvas}, {"window_id", window}, {"include_screenshot", true}, {"screenshot_out_file", path}});
    EXPECT_EQ(QImage(path, "PNG").size(), QSize(1600, 800));
    // The image is the window at four fifths: its point (800, 400) is the window's (1000, 500).
    const QJsonObject moved =
        fixture.call("move_cursor", {{"pid", canvas}, {"window_id", window}, {"x", 800}, {"y", 400}});
    ASSERT_FALSE(moved["isError"].toBool()) << resultText(moved).toStdString();
    EXPECT_EQ(fixture.desktop->postedEvents().last(), "move:1000,500");
}

TEST(DaemonTools, SaysWhatThisDesktopAllows) {
    ToolsDesktop fixture;
    const QJsonObject allowed = fixture.structured("check_permissions", {});
    EXPECT_TRUE(allowed["accessibility"].toBool());
    EXPECT_TRUE(allowed["ready"].toBool());
    fixture.desktop->setTrusted(false);
    EXPECT_FALSE(fixture.structured("check_permissions", {})["ready"].toBool());
}

TEST(DaemonTools, ReadsAndWritesTheClipboardAndTheScreen) {
    ToolsDesktop fixture;
    EXPECT_FALSE(fixture.call("clipboard_write", {{"text", "hello"}})["isError"].toBool());
    EXPECT_EQ(fixture.structured("clipboard_read", {})["text"].toString(), "hello");
    const QJsonObject screen = fixture.structured("get_screen_size", {});
    EXPECT_EQ(screen["width"].toInt(), 1280);
    EXPECT_EQ(screen["height"].toInt(), 800);
    fixture.desktop->setPointerPosition({12, 34});
    EXPECT_EQ(fixture.structured("get_cursor_position", {}), (QJsonObject{{"x", 12}, {"y", 34}}));
}

}  // namespace
}  // namespace qm::ControlDaemon
