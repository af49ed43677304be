#include <gtest/gtest.h>

#include <limits>

#include <QJsonArray>

#include <yaml-cpp/yaml.h>

#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"

using namespace qm;
using namespace qm::ComputerControlPolicy;

namespace {

WindowCandidate window(std::int64_t id, QRectF frame, std::optional<std::int64_t> z = std::nullopt,
                       bool onScreen = true) {
    return WindowCandidate{id, QStringLiteral("w%1").arg(id), z, onScreen, frame};
}

std::optional<std::int64_t> preferredId(const QList<WindowCandidate>& candidates, const QList<QRectF>& frames) {
    const auto chosen = preferredWindow(candidates, frames);
    if (!chosen) return std::nullopt;
    return chosen->id;
}

}  // namespace

TEST(ComputerControlPolicy, PrefersTheOneWindowMatchingAnAppFrame) {
    const QRectF app(100, 100, 800, 600);
    const auto front = window(1, QRectF(0, 0, 1000, 1000), 10);
    // Within 2 points on every measure, though another window is nearer the front.
    const auto exact = window(2, QRectF(102, 98, 802, 598), 1);
    EXPECT_EQ(preferredId({front, exact}, {app}), 2);
    // 2.01 points off no longer matches: the sort decides.
    EXPECT_EQ(preferredId({front, window(2, QRectF(102.01, 100, 800, 600), 1)}, {app}), 1);
    // A frame of width 1 is ignored.
    EXPECT_EQ(preferredId({front, exact}, {QRectF(100, 100, 1, 600)}), 1);
    // Two matches for the first frame: go on with the next.
    const auto twin = window(3, QRectF(101, 101, 800, 600), 0);
    const auto other = window(4, QRectF(0, 0, 300, 300), -5);
    EXPECT_EQ(preferredId({front, exact, twin, other}, {app, QRectF(0, 0, 300, 300)}), 4);
    // Two matches and nothing else: the sort decides among all candidates.
    EXPECT_EQ(preferredId({twin, exact}, {app}), 2);
    EXPECT_EQ(preferredWindow({}, {app}), std::nullopt);
}

TEST(ComputerControlPolicy, SortsWindowsByScreenDepthAreaAndId) {
    const QRectF small(0, 0, 10, 10), big(0, 0, 100, 100);
    const struct {
        const char* name;
        QList<WindowCandidate> candidates;
        std::int64_t expected;
    } cases[] = {
        {"on screen first", {window(1, big, 9, false), window(2, small, 1, true)}, 2},
        {"larger z first", {window(1, big, 1), window(2, small, 5)}, 2},
        {"absent z after any z", {window(1, big), window(2, small, -100)}, 2},
        {"absent z ties the smallest z; area decides",
         {window(1, small, std::numeric_limits<std::int64_t>::min()), window(2, big)},
         2},
        {"larger area first", {window(1, small, 3), window(2, big, 3)}, 2},
        {"smaller id wins a tie", {window(7, small, 3), window(5, small, 3)}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preferredId(c.candidates, {}), c.expected);
    }
}

TEST(ComputerControlPolicy, JudgesWindowTreeCompleteness) {
    const QJsonObject counted{{"returned_element_count", 120}, {"total_element_count", 120}, {"nodes_pending", 0}};
    QJsonObject complete = counted;
    complete.insert("elements_complete", false);
    QJsonObject noPending = complete;
    noPending.remove("nodes_pending");
    QJsonObject withReason = complete;
    withReason.insert("truncation_reason", "budget");
    QJsonObject uneven = complete;
    uneven.insert("total_element_count", 121);
    QJsonObject nestedCounts{{"elements_complete", false}, {"stats", counted}};
    QJsonObject fractional = complete;
    fractional.insert("nodes_pending", 0.5);

    const struct {
        const char* name;
        QJsonObject state;
        bool expected;
    } cases[] = {
        {"nothing said", {}, true},
        {"complete flag", {{"elements_complete", true}}, true},
        {"flag of another type", {{"elements_complete", "no"}}, true},
        {"nested truncation wins", {{"elements_complete", true}, {"meta", QJsonObject{{"truncated", true}}}}, false},
        {"top-level false truncation", {{"truncated", false}}, true},
        {"null top-level value searches nested",
         {{"truncated", QJsonValue::Null}, {"meta", QJsonObject{{"truncated", true}}}},
         false},
        {"lists are not entered", {{"items", QJsonArray{QJsonObject{{"truncated", true}}}}}, true},
        {"counts add up", complete, true},
        {"counts in a nested dictionary", nestedCounts, true},
        {"pending missing", noPending, false},
        {"truncation reason", withReason, false},
        {"counts differ", uneven, false},
        {"fractional pending", fractional, false},
        {"incomplete without counts", {{"elements_complete", false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windowTreeIsComplete(c.state), c.expected);
    }
}

TEST(ComputerControlPolicy, AllowsOnlyTypeableText) {
    const struct {
        QString text;
        bool expected;
    } cases[] = {
        {QString(4000, QLatin1Char('a')), true},
        {QString(4001, QLatin1Char('a')), false},
        {QString(), false},
        {"tab\tand\nlines\n", true},
        {"carriage\rreturn", false},
        {QStringLiteral("line\u2028separator"), false},
        {QStringLiteral("para\u2029graph"), false},
        {QStringLiteral("joiners\u200C\u200D"), true},
        {QStringLiteral("right-to-left\u200Fmark"), false},
        {QStringLiteral("escape\x1b"), false},
        {QString(QChar(0xD800)), false},  // a lone surrogate
        {QStringLiteral("emoji \U0001F600"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(textIsAllowed(c.text), c.expected);
    }
    // Scalars, not UTF-16 units, are counted: 4000 emoji are 8000 units.
    QString emoji;
    for (int i = 0; i < 4000; ++i) emoji += QStringLiteral("\U0001F600");
    EXPECT_TRUE(textIsAllowed(emoji));
}

TEST(ComputerControlPolicy, ParsesChordsIntoOneCanonicalForm) {
    // Command is Ctrl on this desktop.
    const struct {
        QString keys;
        const char* expected;  // nullptr: not a chord
    } cases[] = {
        {"Cmd + Shift + K", "ctrl+shift+k"},
        {QStringLiteral("\u2318\u21E7k"), "ctrl+shift+k"},
        {"command+shift+k", "ctrl+shift+k"},
        {"shift+ctrl+k", "ctrl+shift+k"},
        {"alt+option+x", nullptr},
        {"fn+opt+shift+ctrl+a", "ctrl+opt+shift+fn+a"},
        {"cmd+enter", "ctrl+return"},
        {QStringLiteral("\u238B"), "escape"},
        {"backspace", "delete"},
        {QStringLiteral("ctrl+\u2190"), "ctrl+left"},
        {"spacebar", "space"},
        {"PageDown", "pagedown"},
        {"ctrl+f12", "ctrl+f12"},
        {"ctrl+f13", nullptr},
        {"cmd++", nullptr},
        {"cmd+", nullptr},
        {"shift", nullptr},
        {QStringLiteral("\u00E9"), nullptr},
        {"return", "return"},
        {"a", "a"},
        {"cmd+/", "ctrl+/"},
        {"cmd+command+q", nullptr},
        {"cmd+ctrl+q", nullptr},  // both are Ctrl here
        {"hyper+q", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"cmd+" + QString(60, QLatin1Char(' ')) + "q", "ctrl+q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.toStdString());
        const auto shortcut = canonicalShortcut(c.keys);
        if (!c.expected) {
            EXPECT_EQ(shortcut, std::nullopt);
            continue;
        }
        ASSERT_TRUE(shortcut);
        EXPECT_EQ(shortcut->description().toStdString(), c.expected);
    }
    EXPECT_EQ(canonicalShortcut("ctrl+q"), canonicalShortcut(QStringLiteral("\u2318q")));
}

TEST(ComputerControlPolicy, AsksBeforeDestructiveChords) {
    const struct {
        const char* keys;
        const char* expected;
    } cases[] = {
        {"cmd+q", "Quit this app?"},
        {"ctrl+q", "Quit this app?"},
        {"ctrl+opt+q", "Quit this app?"},
        {"cmd+shift+q", "Log out?"},
        {"cmd+shift+opt+q", "Log out immediately?"},
        {"fn+cmd+delete", "Move the selection to the Trash?"},
        {"cmd+backspace", "Move the selection to the Trash?"},
        {"cmd+opt+delete", "Delete the selection immediately?"},
        {"cmd+shift+delete", "Empty the Trash?"},
        {"cmd+shift+opt+delete", "Empty the Trash without asking?"},
        {"cmd+opt+escape", "Open Force Quit?"},
        {"cmd+opt+shift+esc", "Force quit the front app?"},
        {"cmd+escape", nullptr},
        {"q", nullptr},
        {"opt+q", nullptr},
        {"fn+q", nullptr},
        {"shift+delete", nullptr},
        {"cmd+w", nullptr},
        {"not a chord+", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const auto question = destructiveShortcutQuestion(c.keys);
        if (!c.expected)
            EXPECT_EQ(question, std::nullopt);
        else
            EXPECT_EQ(question, QString::fromUtf8(c.expected));
    }
}

TEST(ComputerControlPolicy, ReadsControllerRefusals) {
    const QString fixed = "The local control service refused the requested operation.";
    const struct {
        const char* name;
        QJsonObject result;
        std::optional<DriverRefusal> expected;
    } cases[] = {
        {"no refusal", {{"status", "succeeded"}, {"message", "fine"}}, std::nullopt},
        {"error flag of another type", {{"_is_error", "true"}}, std::nullopt},
        {"refused with only a reason",
         {{"status", "refused"}, {"reason", "  not allowed \n"}},
         DriverRefusal{std::nullopt, "not allowed", false, false}},
        {"tool error without texts", {{"_is_error", true}}, DriverRefusal{std::nullopt, fixed, false, true}},
        {"refusal code wins whatever the message",
         {{"effect", "refused"},
          {"code", "other"},
          {"refusal", QJsonObject{{"code", "background_unavailable"}, {"message", "fine"}}}},
         DriverRefusal{"background_unavailable", "fine", true, false}},
        {"a code that is not background",
         {{"status", "refused"}, {"code", " policy "}, {"message", "background refused"}},
         DriverRefusal{"policy", "background refused", false, false}},
        {"blank texts are absent",
         {{"status", "refused"},
          {"refusal", QJsonObject{{"code", "  "}, {"message", " "}}},
          {"message", 5},
          {"escalation", QJsonObject{{"reason", "escalated"}}}},
         DriverRefusal{std::nullopt, "escalated", false, false}},
        {"error text says background delivery was refused",
         {{"_is_error", true}, {"_error_text", "Background delivery REFUSED"}, {"error", "x"}},
         DriverRefusal{std::nullopt, "Background delivery REFUSED", true, true}},
        {"a tool error's message alone does not make it background",
         {{"_is_error", true}, {"error", "background refused"}},
         DriverRefusal{std::nullopt, "background refused", false, true}},
        {"a refusal's message does",
         {{"status", "refused"}, {"error", "background refused"}},
         DriverRefusal{std::nullopt, "background refused", true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(driverRefusal(c.result), c.expected);
    }
}

TEST(ComputerControlPolicy, ReadsControllerMessages) {
    EXPECT_TRUE(driverRefusalIsCaptureOnly("The Capture Binding is stale"));
    EXPECT_TRUE(driverRefusalIsCaptureOnly("encoded screenshot dimensions too large"));
    EXPECT_FALSE(driverRefusalIsCaptureOnly("capture failed"));
    EXPECT_TRUE(isManifestExpiry("Capability manifest EXPIRED"));
    EXPECT_TRUE(isManifestExpiry("capability manifest idle timeout reached"));
    EXPECT_FALSE(isManifestExpiry("session expired"));
    EXPECT_FALSE(isManifestExpiry("capability manifest missing"));

    EXPECT_FALSE(driverErrorCarriesObservation({{"error", "x"}}));
    EXPECT_FALSE(driverErrorCarriesObservation({{"elements", QJsonValue::Null}}));
    EXPECT_TRUE(driverErrorCarriesObservation({{"degraded_reason", ""}}));
    EXPECT_TRUE(driverErrorCarriesObservation({{"windows", QJsonArray{}}}));
}

TEST(ComputerControlPolicy, DeniesAppsWithoutIdentityAndProtectedApps) {
    const QString noIdentity = "The app does not expose a stable identity, so Computer Control stopped.";
    EXPECT_EQ(targetDenial(" \n\t", "Anything"), noIdentity);
    EXPECT_EQ(targetDenial("", ""), noIdentity);
    EXPECT_EQ(targetDenial("org.gnome.TextEditor", "Terminal"), std::nullopt);  // the name takes no part

    const char* protectedIds[] = {"org.gnome.Terminal",
                                  "org.kde.konsole.desktop",
                                  "xterm",
                                  "kitty",
                                  "Alacritty",
                                  "com.mitchellh.ghostty",
                                  "org.wezfurlong.wezterm",
                                  "tilix",
                                  "terminator",
                                  "xfce4-terminal",
                                  "seahorse",
                                  "org.gnome.seahorse.Application",
                                  "keepassxc",
                                  "org.keepassxc.KeePassXC",
                                  "bitwarden",
                                  "1password",
                                  "gnome-control-center",
                                  "org.gnome.Settings",
                                  "systemsettings",
                                  "org.kde.systemsettings"};
    for (const char* id : protectedIds) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(isProtectedApplication(id));
        const auto denial = targetDenial(id, "");
        ASSERT_TRUE(denial);
        EXPECT_NE(*denial, noIdentity);
    }
    // Any terminal emulator by its desktop entry category.
    EXPECT_TRUE(targetDenial("io.example.NewTerm", "", {"System", "TerminalEmulator"}));
    EXPECT_FALSE(isProtectedApplication("org.gnome.Nautilus", {"Utility"}));
}

TEST(ComputerControlPolicy, ProtectsPromptsLockersAndQuillmereItself) {
    for (const char* id : {"gcr-prompter", "polkit-gnome-authentication-agent-1", "lxpolkit", "pinentry-gnome3",
                           "xscreensaver", "light-locker", "i3lock", "xsecurelock"})
        EXPECT_TRUE(isProtectedApplication(id)) << id;
    struct Case {
        const char* executable;
        bool protectedOne;
    };
    const Case executables[] = {{"/usr/bin/pinentry-curses", true},
                                {"polkit-kde-authentication-agent-1", true},
                                {"/usr/libexec/gcr-prompter", true},
                                {"slock", true},
                                {"/usr/bin/xterm", true},
                                {"/usr/libexec/gnome-terminal-server", true},
                                {"quillmere", true},
                                {"gnome-calculator", false},
                                {"", false}};
    for (const Case& entry : executables)
        EXPECT_EQ(isProtectedExecutable(entry.executable), entry.protectedOne) << entry.executable;
    EXPECT_TRUE(isOwnApplication("com.quillmere.app"));
    EXPECT_TRUE(isOwnApplication("COM.Quillmere.App.debug"));
    EXPECT_FALSE(isOwnApplication("org.gnome.Calculator"));
}

TEST(ComputerControlPolicy, ReportsStaleSnapshots) {
    for (const QString& code : staleSnapshotCodes()) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_EQ(staleRefusalOutcome(code, false), (QJsonObject{{"status", "failed"},
                                                                 {"verified", true},
                                                                 {"effect_committed", false},
                                                                 {"failure_code", "computer_control_snapshot_stale"},
                                                                 {"automatic_recovery", "list_controls"}}));
        EXPECT_EQ(staleRefusalOutcome(code, true), (QJsonObject{{"status", "uncertain"},
                                                                {"verified", false},
                                                                {"effect_committed", true},
                                                                {"partial_changes_possible", true},
                                                                {"side_effect_may_have_started", true},
                                                                {"repeat_same_effect", false},
                                                                {"failure_code", "computer_control_snapshot_stale"},
                                                                {"automatic_recovery", "list_controls_visual"},
                                                                {"next_required_action", "list_controls_visual"}}));
    }
    EXPECT_EQ(staleRefusalOutcome(std::nullopt, true), std::nullopt);
    EXPECT_EQ(staleRefusalOutcome("background_unavailable", false), std::nullopt);
}

TEST(ComputerControlPolicy, WritesTheBoundedSessionPolicy) {
    const QString root = "/run/user/1000";
    const QString runtime = "/run/user/1000/quillmere-cua-501-7a2b";
    const QString head =
        "version: 2\n"
        "mode: bounded\n"
        "expires_after: 480m\n"
        "idle_timeout: 30m\n"
        "\n"
        "allow:\n"
        "  tools:\n"
        "    - check_permissions\n"
        "    - list_windows\n"
        "    - get_window_state\n"
        "    - click\n"
        "    - type_text\n"
        "    - press_key\n"
        "    - scroll\n"
        "    - right_click\n"
        "    - double_click\n"
        "    - drag\n"
        "    - invoke_menu\n"
        "    - set_value\n"
        "\n"
        "resources:\n"
        "  apps:\n";
    const QString tail =
        "\n"
        "  desktop:\n"
        "    display: false";
    EXPECT_EQ(boundedManifest("com.apple.TextEdit", "  " + runtime + "\n", root),
              head +
                  "    - bundle_id: \"com.apple.TextEdit\"\n"
                  "      windows: all\n"
                  "\n"
                  "  files:\n"
                  "    write:\n"
                  "      - dir: \"" +
                  runtime +
                  "\"\n"
                  "        recursive: false\n" +
                  tail);
    const QString withoutFiles = head +
                                 "    - bundle_id: \"com.apple.TextEdit\"\n"
                                 "      windows: all\n"
                                 "\n" +
                                 tail;
    EXPECT_EQ(boundedManifest("com.apple.TextEdit", std::nullopt, root), withoutFiles);
    EXPECT_EQ(boundedManifest("com.apple.TextEdit", runtime + "/../../etc", root), withoutFiles);
    EXPECT_EQ(boundedManifest("com.apple.TextEdit", "/tmp/quillmere-cua-1", root), withoutFiles);
    EXPECT_FALSE(boundedManifest("com.apple.TextEdit", std::nullopt, root)->endsWith('\n'));

    EXPECT_EQ(boundedManifest("   ", runtime, root), std::nullopt);
    EXPECT_EQ(boundedManifest("org.gnome.Terminal", runtime, root), std::nullopt);
    // Written as given, quotes and control characters escaped.
    const auto odd = boundedManifest(QStringLiteral(" a\"b\t\x1b"), std::nullopt, root);
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->contains("    - bundle_id: \" a\\\"b\\t\\x1B\"\n"));

    // Control characters in the identifier and the folder cannot add lines or entries.
    const QString id = QStringLiteral("app\t\x1b") + QChar(0) + QStringLiteral("\n  - bundle_id: \"*\"");
    const QString folder = runtime + QStringLiteral("/shots\t\x1b") + QChar(0) + QStringLiteral("\"");
    const auto text = boundedManifest(id, folder, root);
    ASSERT_TRUE(text);
    const YAML::Node parsed = YAML::Load(text->toStdString());
    ASSERT_EQ(parsed["resources"]["apps"].size(), 1u);
    EXPECT_EQ(parsed["resources"]["apps"][0]["bundle_id"].as<std::string>(), id.toStdString());
    EXPECT_EQ(parsed["resources"]["files"]["write"][0]["dir"].as<std::string>(), folder.toStdString());
    EXPECT_EQ(parsed["resources"]["desktop"]["display"].as<bool>(), false);
}
