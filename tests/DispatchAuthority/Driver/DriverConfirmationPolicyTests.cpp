#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "DispatchAuthority/Driver/DriverConfirmationPolicy.h"
#include "DispatchAuthority/Driver/DriverToolVocabulary.h"

using namespace qm;
using namespace qm::DriverConfirmationPolicy;

namespace {

QJsonObject object(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// One running application, "Preview", as pid 321; pid 322 has no name.
std::optional<QString> runningApplication(pid_t pid) {
    if (pid == 321) return QStringLiteral("Preview");
    if (pid == 322) return QString();
    return std::nullopt;
}

}  // namespace

TEST(DriverConfirmationPolicy, RiskyDriverCallsAskFirst) {
    const struct {
        const char* tool;
        const char* arguments;
        std::optional<QString> question;
    } cases[] = {
        {"kill_app", R"({"pid":321})", "Quit Preview? Unsaved work there may be lost."},
        {"kill_app", R"({"pid":"321"})", "Quit Preview? Unsaved work there may be lost."},
        {"kill_app", R"({"pid":322})", "Quit that app? Unsaved work there may be lost."},
        {"kill_app", R"({"pid":999})", "Quit that app? Unsaved work there may be lost."},
        {"kill_app", R"({"pid":4294967617})", "Quit that app? Unsaved work there may be lost."},  // 2^32 + 321
        {"kill_app", R"({"pid":-321})", "Quit that app? Unsaved work there may be lost."},
        {"kill_app", "{}", "Quit that app? Unsaved work there may be lost."},
        {"install_extension", R"({"name":"Cua"})", "Install the Cua browser extension for Computer Use?"},
        {"install_extension", "{}", "Install the requested browser extension for Computer Use?"},
        {"install_extension", R"({"name":5})", "Install the requested browser extension for Computer Use?"},
        {"install_ffmpeg", "{}", "Download and install ffmpeg for screen recording?"},
        {"set_config", R"({"key":"x"})", "Change a Computer Use setting?"},
        {"replay_trajectory", "{}", "Replay the recorded actions on your computer?"},
        {"page", R"({"action":"enable_javascript_apple_events"})",
         "Let Computer Use run JavaScript in that browser? It will quit and reopen the browser."},
        {"page", R"({"action":"reload"})", std::nullopt},
        {"page", "{}", std::nullopt},
        {"invoke_menu", R"({"path":["File","Quit Safari…"]})", "Quit this app? Unsaved work there may be lost."},
        {"invoke_menu", R"({"path":["Quit","Something Else"]})", std::nullopt},
        {"invoke_menu", R"({"path":["File",3]})", std::nullopt},
        {"invoke_menu", R"({"path":[]})", std::nullopt},
        {"invoke_menu", R"({"path":"File > Quit"})", std::nullopt},
        // Command is read as Ctrl on this desktop; both quit the front app.
        {"hotkey", R"({"keys":["cmd","q"]})", "Quit this app?"},
        {"hotkey", R"({"keys":"ctrl+q"})", "Quit this app?"},
        {"press_key", R"({"key":"q","modifiers":["ctrl"]})", "Quit this app?"},
        {"hotkey", R"({"keys":["ctrl","c"]})", std::nullopt},
        {"press_key", R"({"key":"q"})", std::nullopt},
        {"press_key", R"({"key":"w","modifiers":["ctrl"]})", "Close this tab or window?"},
        {"hotkey", R"({"keys":["alt","f4"]})", "Close this window? The app may quit."},
        {"hotkey", R"({"keys":[]})", std::nullopt},
        {"get_window_state", "{}", std::nullopt},
        {"click", R"({"pid":321})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        EXPECT_EQ(confirmationQuestion(c.tool, object(c.arguments), runningApplication), c.question);
    }
    for (const QString& tool : DriverToolVocabulary::readOnlyTools()) {
        EXPECT_EQ(confirmationQuestion(tool, object(R"({"pid":321,"path":["Quit"]})"), runningApplication),
                  std::nullopt)
            << tool.toStdString();
    }
    // Without a way to look the name up, the generic question stands.
    EXPECT_EQ(confirmationQuestion("kill_app", object(R"({"pid":321})"), nullptr),
              "Quit that app? Unsaved work there may be lost.");
}

TEST(DriverConfirmationPolicy, DestructiveMenuItemsByTheirNormalisedTitle) {
    const struct {
        const char* title;
        std::optional<QString> question;
    } cases[] = {
        {"Quit Safari…", "Quit this app? Unsaved work there may be lost."},
        {"  quit \n", "Quit this app? Unsaved work there may be lost."},
        {"Quitter", std::nullopt},
        {"Force Quit...", "Force quit an app? Unsaved work there may be lost."},
        {"Force Quit Safari", "Force quit an app? Unsaved work there may be lost."},
        {"Log Out Jane Doe…", "Log out of your computer?"},
        {"Shut Down…", "Shut down your computer?"},
        {"Shut Down Later", std::nullopt},
        {"Restart…", "Restart your computer?"},
        {"Restart Later", std::nullopt},
        {"Empty Trash", "Empty the Trash?"},
        {"Empty Bin", "Empty the Trash?"},
        {"Empty Trash…", "Empty the Trash?"},
        {"Empty Binder", std::nullopt},
        {"Delete Immediately…", "Delete the selection immediately?"},
        {"… Quit …", "Quit this app? Unsaved work there may be lost."},
        {"Move to Trash", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(destructiveMenuQuestion(QString::fromUtf8(c.title)), c.question);
    }
}

TEST(DriverConfirmationPolicy, ActivityLabelsByExactToolName) {
    const struct {
        std::initializer_list<const char*> tools;
        const char* label;
    } rows[] = {
        {{"list_apps", "list_windows"}, "Computer Use · Checking what's open…"},
        {{"get_window_state", "get_accessibility_tree", "get_browser_state"}, "Computer Use · Looking at the window…"},
        {{"get_desktop_state", "zoom", "parse_visual_regions"}, "Computer Use · Looking at the screen…"},
        {{"click", "double_click", "right_click", "browser_click"}, "Computer Use · Clicking…"},
        {{"type_text", "set_value", "browser_type"}, "Computer Use · Typing…"},
        {{"press_key", "hotkey"}, "Computer Use · Pressing keys…"},
        {{"scroll"}, "Computer Use · Scrolling…"},
        {{"drag"}, "Computer Use · Dragging…"},
        {{"invoke_menu"}, "Computer Use · Using the menu…"},
        {{"launch_app", "bring_to_front"}, "Computer Use · Opening the app…"},
        {{"browser_navigate", "page"}, "Computer Use · Working in the page…"},
        {{"screenshot", "", "kill_app", "Click"}, "Computer Use · Working on your computer…"},
    };
    for (const auto& row : rows) {
        for (const char* tool : row.tools) {
            SCOPED_TRACE(tool);
            EXPECT_EQ(activityLabel(QString::fromUtf8(tool)).toStdString(), row.label);
        }
    }
}
