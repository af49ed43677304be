#include <gtest/gtest.h>

#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"

using namespace qm;
namespace GroundedDelivery = qm::ScreenGroundedDeliveryPolicy;

TEST(ScreenGroundedDeliveryPolicy, CommandConfirmationLimits) {
    const QString emoji = QStringLiteral("\U0001F600");  // one scalar, two UTF-16 units
    struct Case {
        std::optional<QString> command;
        bool fits;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral(" \n\t"), false},
        {QString(400, u'a'), true},
        {QString(401, u'a'), false},
        {emoji.repeated(400), true},
        {emoji.repeated(401), false},
        // Surrounding blanks still count against the limit.
        {QStringLiteral(" ") + QString(399, u'a') + QStringLiteral(" "), false},
    };
    for (const Case& item : cases)
        EXPECT_EQ(GroundedDelivery::commandFitsExactConfirmation(item.command), item.fits)
            << item.command.value_or(QStringLiteral("<none>")).size();
}

TEST(ScreenGroundedDeliveryPolicy, HiddenCharactersAndVisibility) {
    struct Case {
        QString command;
        bool hidden;
        bool visible;
    };
    const Case cases[] = {
        {"", false, true},
        {"ls -la\tsrc\r\n", false, true},
        {QStringLiteral("rm -rf /tmp/x\u202E"), true, false},  // bidi override (format)
        {QStringLiteral("echo a\u200Bb"), true, false},        // zero-width space
        {QStringLiteral("echo \u2028"), true, false},          // line separator
        {QStringLiteral("echo \x1b[31m"), true, false},        // escape
        {QStringLiteral("echo \uE000"), true, false},          // private use
        {QStringLiteral("echo \U0001F600"), false, true},
        {QString(401, u'a'), false, false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(GroundedDelivery::commandHasHiddenCharacters(item.command), item.hidden)
            << item.command.toStdString();
        EXPECT_EQ(GroundedDelivery::commandIsFullyVisible(item.command), item.visible) << item.command.toStdString();
    }
}

TEST(ScreenGroundedDeliveryPolicy, SanitizedNames) {
    const QString sixty(60, u'n');
    struct Case {
        QString name;
        QString app;
        QString context;
    };
    const Case cases[] = {
        {QStringLiteral("\x07Te\u202Ert\x1b  \n Edit") + sixty, QStringLiteral("Tert Edit") + QString(31, u'n'),
         QStringLiteral("Tert Edit") + QString(31, u'n')},
        {"", "the app", "the requested destination"},
        {QStringLiteral("\t\x01 \n"), "the app", "the requested destination"},
        // The cut keeps whole characters.
        {QString(39, u'a') + QStringLiteral("e\u0301z"), QString(39, u'a') + QStringLiteral("e\u0301"),
         QString(39, u'a') + QStringLiteral("e\u0301")},
        {"  Slack  ", "Slack", "Slack"},
        // Zero-width characters would hide inside a name that looks like another.
        {QStringLiteral("\u200BSl\u200Dack\uFEFF"), "Slack", "Slack"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(GroundedDelivery::sanitizedAppName(item.name), item.app) << item.name.toStdString();
        EXPECT_EQ(GroundedDelivery::sanitizedContextName(item.name), item.context) << item.name.toStdString();
    }
}

TEST(ScreenGroundedDeliveryPolicy, TerminalClasses) {
    const QStringList terminals{
        "com.mitchellh.ghostty",
        "org.gnome.Terminal",
        "org.gnome.Console",
        "org.kde.konsole",
        "xterm",
        "kitty",
        "Alacritty",
        "org.wezfurlong.wezterm",
        "dev.warp.Warp",
        "foot",
        "com.gexperts.Tilix",
        "xfce4-terminal",
        "terminator",
    };
    for (const QString& id : terminals) EXPECT_TRUE(GroundedDelivery::isTerminalClass(id)) << id.toStdString();
    for (const QString& id : {QStringLiteral("org.gnome.TextEditor"), QStringLiteral("XTERM"), QStringLiteral(""),
                              QStringLiteral("com.apple.terminal")})
        EXPECT_FALSE(GroundedDelivery::isTerminalClass(id)) << id.toStdString();
    EXPECT_TRUE(GroundedDelivery::isTerminalClass("org.example.Shell", {"System", "TerminalEmulator"}));
    EXPECT_FALSE(GroundedDelivery::isTerminalClass("org.gnome.TextEditor", {"Utility", "TextEditor"}));
}

TEST(ScreenGroundedDeliveryPolicy, SpokenQuestions) {
    EXPECT_EQ(GroundedDelivery::spokenOtherDisplayQuestion("Notes"),
              "I read this screen, but Notes's window seems to be on your other display. Move the mouse to that "
              "screen and ask me again, or bring Notes over here.");
    EXPECT_EQ(GroundedDelivery::spokenFocusQuestion(""),
              "I read your screen but couldn't find one clear place to type in the app. Click into the field you "
              "want, then ask me again.");
    EXPECT_EQ(GroundedDelivery::spokenContextQuestion("Slack", QStringLiteral("#general\x1b")),
              "I can see Slack, but I can't verify that #general is the open destination. Open that destination and "
              "click its input, then ask me again.");

    const QString moved =
        "Something moved on screen while I was lining up the text in Notes, so I stopped before "
        "typing. Click into the field you want and ask me again.";
    const QString focus = GroundedDelivery::spokenFocusQuestion("Notes");
    struct Case {
        QString reason;
        std::optional<QString> question;
    };
    const Case cases[] = {
        {"secure_input_not_eligible", std::nullopt},
        {"screen_recording_permission_off", std::nullopt},
        {"no_api_key", std::nullopt},
        {"own_app", std::nullopt},
        {"cancelled", std::nullopt},
        {"target_window_changed_during_screen_reasoning", moved},
        {"focus_changed_during_screen_reasoning", moved},
        {"click_changed_frontmost_app", moved},
        {"screen_focus_lease_revoked", moved},
        {"focused_element_not_an_eligible_editor",
         "The field that's focused in Notes looks like a search or filter box, not the main text area. Click into "
         "the field you want me to type in, then ask again."},
        {"target_not_frontmost",
         "Notes isn't the active window, so I didn't type anything. Click it to bring it forward, then ask me again."},
        {"no_editor_found", focus},
    };
    for (const Case& item : cases)
        EXPECT_EQ(GroundedDelivery::clarificationForUnavailableReason(item.reason, "Notes"), item.question)
            << item.reason.toStdString();
}

TEST(ScreenGroundedDeliveryPolicy, ContextVerificationAndFrameAgreement) {
    using Opt = std::optional<QString>;
    EXPECT_TRUE(GroundedDelivery::requestedContextIsLocallyVerified(Opt(" #dev\n"), Opt("#dev")));
    EXPECT_FALSE(GroundedDelivery::requestedContextIsLocallyVerified(Opt("#dev"), std::nullopt));
    EXPECT_FALSE(GroundedDelivery::requestedContextIsLocallyVerified(Opt("#dev"), Opt("#ops")));
    EXPECT_TRUE(GroundedDelivery::requestedContextIsLocallyVerified(std::nullopt, std::nullopt));
    EXPECT_TRUE(GroundedDelivery::requestedContextIsLocallyVerified(Opt("  "), Opt(" ")));
    EXPECT_FALSE(GroundedDelivery::requestedContextIsLocallyVerified(std::nullopt, Opt("#dev")));

    const QRectF editor(0, 0, 100, 100);
    EXPECT_TRUE(GroundedDelivery::proposedFrame(QRectF(45, 0, 100, 100), editor));   // 55% of the smaller
    EXPECT_FALSE(GroundedDelivery::proposedFrame(QRectF(46, 0, 100, 100), editor));  // 54%
    EXPECT_TRUE(GroundedDelivery::proposedFrame(QRectF(10, 10, 20, 20), editor));    // inside
    EXPECT_FALSE(GroundedDelivery::proposedFrame(QRectF(10, 10, 0, 20), editor));
    EXPECT_FALSE(GroundedDelivery::proposedFrame(QRectF(200, 200, 10, 10), editor));
}

TEST(ScreenGroundedDeliveryPolicy, RetryBudgetLeaseRunsFromTheLastAttempt) {
    using namespace std::chrono_literals;
    GroundedDelivery::RetryBudget budget;
    EXPECT_EQ(budget.registerAttempt("a", 0s), 1);
    EXPECT_EQ(budget.registerAttempt("a", 100s), 2);
    EXPECT_EQ(budget.registerAttempt("a", 200s), std::nullopt);  // 100 s after the last
    EXPECT_EQ(budget.registerAttempt("b", 200s), 1);
    EXPECT_EQ(budget.registerAttempt("a", 221s), 1);  // lease over: counted afresh
    EXPECT_EQ(budget.entries.size(), 2);
}

TEST(ScreenGroundedDeliveryPolicy, TargetStatesRoundTrip) {
    for (const char* raw : {"focused_input_ready", "visible_needs_click", "app_visible_no_input", "not_visible",
                            "obstructed", "unclear"}) {
        const auto state = GroundedDelivery::targetStateFromRaw(QString::fromLatin1(raw));
        ASSERT_TRUE(state.has_value()) << raw;
        EXPECT_EQ(GroundedDelivery::rawValue(*state), QString::fromLatin1(raw));
    }
    EXPECT_EQ(GroundedDelivery::targetStateFromRaw("Unclear"), std::nullopt);
}

TEST(ScreenGroundedDeliveryPolicy, UnboundTypingDecisionFirstRuleWins) {
    GroundedDelivery::UnboundTypingInputs ready;
    ready.targetIsFrontmost = true;
    ready.targetAppId = "org.gnome.Terminal";
    ready.screenConfirmedFocusedInput = true;
    ready.userInputUnchangedSinceConfirmationFrame = true;
    ready.targetWindowGeometryUnchanged = true;
    ready.focusedElementMatchesEligibleEditor = true;

    using Change = std::function<void(GroundedDelivery::UnboundTypingInputs&)>;
    struct Case {
        const char* name;
        Change change;
        bool allowed;
        QString code;
    };
    const Case cases[] = {
        {"terminal by screen", [](auto&) {}, true, "terminal_screen_confirmed_stable_focus"},
        {"not frontmost", [](auto& i) { i.targetIsFrontmost = false; }, false, "target_not_frontmost"},
        {"disabled before secure",
         [](auto& i) {
             i.focusedElementIsEnabled = false;
             i.focusedElementIsSecure = true;
         },
         false, "focused_element_disabled"},
        {"secure", [](auto& i) { i.focusedElementIsSecure = true; }, false, "secure_input_not_eligible"},
        {"text field", [](auto& i) { i.focusedElementRole = "AXTextField"; }, true, "ax_focused_editable"},
        {"combo box", [](auto& i) { i.focusedElementRole = "AXComboBox"; }, true, "ax_focused_editable"},
        {"not the eligible editor",
         [](auto& i) {
             i.focusedElementRole = "AXTextArea";
             i.focusedElementMatchesEligibleEditor = false;
         },
         false, "focused_element_not_an_eligible_editor"},
        {"web area with evidence",
         [](auto& i) {
             i.focusedElementRole = "AXWebArea";
             i.focusedElementHasDirectEditableEvidence = true;
         },
         true, "ax_editable_container"},
        {"web area without evidence", [](auto& i) { i.focusedElementRole = "AXWebArea"; }, false,
         "focused_element_not_editable"},
        {"button", [](auto& i) { i.focusedElementRole = "AXButton"; }, false, "focused_element_not_editable"},
        {"screen unconfirmed", [](auto& i) { i.screenConfirmedFocusedInput = false; }, false,
         "no_editable_focus_evidence"},
        {"no identifier", [](auto& i) { i.targetAppId.reset(); }, false, "screen_only_nonterminal_not_eligible"},
        {"editor app", [](auto& i) { i.targetAppId = "org.gnome.TextEditor"; }, false,
         "screen_only_nonterminal_not_eligible"},
        {"terminal by category",
         [](auto& i) {
             i.targetAppId = "org.example.Term";
             i.targetCategories = {"TerminalEmulator"};
         },
         true, "terminal_screen_confirmed_stable_focus"},
        {"input changed", [](auto& i) { i.userInputUnchangedSinceConfirmationFrame = false; }, false,
         "focus_changed_during_screen_reasoning"},
        {"window moved", [](auto& i) { i.targetWindowGeometryUnchanged = false; }, false,
         "target_window_changed_during_screen_reasoning"},
    };
    for (const Case& item : cases) {
        GroundedDelivery::UnboundTypingInputs inputs = ready;
        item.change(inputs);
        const auto decision = GroundedDelivery::unboundTypingDecision(inputs);
        EXPECT_EQ(decision.isAllowed(), item.allowed) << item.name;
        EXPECT_EQ(decision.code(), item.code) << item.name;
    }
}
