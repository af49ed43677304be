#include <gtest/gtest.h>

#include "DispatchAuthority/ComputerControl/ComputerControlConsequencePolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlDestinationPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlLexicalGroundingPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlMenuRelevancePolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerUseReversibleFinishPolicy.h"

using namespace qm;
using namespace qm::ComputerControlDestinationPolicy;

TEST(ComputerControlDestinationPolicy, StripsNamesAndFindsContainers) {
    EXPECT_EQ(destinationForm(QStringLiteral("Message #g\u00E9n\u00E9ral!")), "message general");
    EXPECT_EQ(destinationForm("!!"), "");
    EXPECT_TRUE(isSelfDestination("My own DM"));
    EXPECT_TRUE(isSelfDestination(" me! "));
    EXPECT_FALSE(isSelfDestination("my team"));

    const struct {
        const char* name;
        const char* stripped;
    } strips[] = {
        {"The #design channel", "design"},
        {"Alice direct message", "alice"},
        {"our team room", "team"},
        {"channel", "channel"},
        {"direct message", "direct message"},
        {"the chat", "chat"},
    };
    for (const auto& c : strips) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strippedName(c.name), c.stripped);
    }

    using Parts = std::pair<QString, std::optional<QString>>;
    const struct {
        const char* destination;
        Parts parts;
    } cases[] = {
        {"general in the Acme workspace", {"general", "acme"}},
        {"team in workspace acme", {"team", "acme"}},
        {"john in marketing", {"john in marketing", std::nullopt}},
        {"general in workspace", {"general in workspace", std::nullopt}},
        {"random on the acme team in the beta server", {"random on the acme team", "beta"}},
        {"in acme workspace", {"in acme workspace", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        EXPECT_EQ(destinationParts(c.destination), c.parts);
    }
    EXPECT_EQ(searchQuery("the design channel in the Acme workspace"), "design");
    EXPECT_EQ(searchQuery("me"), std::nullopt);
    EXPECT_EQ(searchQuery("#"), std::nullopt);
}

TEST(ComputerControlDestinationPolicy, RecognisesNavigationFieldsAndQueries) {
    const struct {
        const char* role;
        const char* title;
        bool expected;
    } fields[] = {
        {"AXSearchField", "", true},
        {"AXSecureTextField", "Search", false},
        {"AXTextArea", "Search", false},
        {"AXTextField", "Search messages", true},
        {"AXTextField", "Find", true},
        {"AXTextField", "Quick Switcher", true},
        {"AXTextField", "Jump to\u2026", true},
        {"AXTextField", "Go to file", true},
        {"AXTextField", "Message", false},
        {"AXComboBox", "Search", true},
        {"AXButton", "Search", false},
    };
    for (const auto& c : fields) {
        SCOPED_TRACE(std::string(c.role) + " " + c.title);
        EXPECT_EQ(isNavigationField(c.role, QString::fromUtf8(c.title)), c.expected);
    }

    EXPECT_TRUE(permitsNavigationQuery("design channel", "design", "AXSearchField", "", std::nullopt));
    EXPECT_TRUE(permitsNavigationQuery("design channel", "Design Channel", "AXSearchField", "", std::nullopt));
    EXPECT_TRUE(permitsNavigationQuery("general in the Acme workspace", "general", "AXSearchField", "", std::nullopt));
    EXPECT_FALSE(permitsNavigationQuery("design channel", "marketing", "AXSearchField", "", std::nullopt));
    EXPECT_FALSE(permitsNavigationQuery("design channel", "design", "AXTextArea", "Message", std::nullopt));
    EXPECT_FALSE(permitsNavigationQuery("  ", "design", "AXSearchField", "", std::nullopt));
    EXPECT_TRUE(permitsNavigationQuery("me", "Ann Lee", "AXSearchField", "", QStringLiteral("ann lee")));
    EXPECT_FALSE(permitsNavigationQuery("me", "Bob", "AXSearchField", "", QStringLiteral("ann lee")));
    EXPECT_FALSE(permitsNavigationQuery("me", "Ann Lee", "AXSearchField", "", std::nullopt));
}

TEST(ComputerControlDestinationPolicy, MatchesEditorsToTheirDestination) {
    const struct {
        const char* name;
        const char* destination;
        const char* editorTitle;
        const char* windowTitle;
        QStringList headings;
        std::optional<QString> identity;
        bool expected;
    } cases[] = {
        {"prefixed title", "general", "Message #general", "", {}, std::nullopt, true},
        {"a prefixed title is decided by its rest", "general", "Message #random", "general", {}, std::nullopt, false},
        {"bare title", "#design channel", "design", "", {}, std::nullopt, true},
        {"one heading, its parenthesis cut", "general", "Compose", "", {" general (42) "}, std::nullopt, true},
        {"two headings are not used", "general", "Compose", "", {"general", "other"}, std::nullopt, false},
        {"whole window title", "general", "Compose", "General", {}, std::nullopt, true},
        {"first part of the window title",
         "general in acme workspace",
         "Compose",
         "general \u2014 Acme",
         {},
         std::nullopt,
         true},
        {"container missing from the window title",
         "general in acme workspace",
         "Compose",
         "general \u2014 Other",
         {},
         std::nullopt,
         false},
        {"container as a heading", "general in acme workspace", "Message general", "", {"Acme"}, std::nullopt, true},
        {"empty second part", "general", "Compose", "general (x) | ", {}, std::nullopt, false},
        {"first part with its parenthesis cut", "general", "Compose", "general (x) | Acme", {}, std::nullopt, true},
        {"separator without spaces", "general", "Compose", "general-x", {}, std::nullopt, false},
        {"self: you suffix", "me", "Ann Lee (you)", "", {}, "Ann Lee", true},
        {"self: message prefix", "me", "Message Ann Lee", "", {}, "Ann Lee", true},
        {"self: yourself", "my dm", "Message yourself", "", {}, "Ann Lee", true},
        {"self: heading", "me", "Compose", "", {"Ann Lee"}, "Ann Lee", true},
        {"self without identity", "me", "Message yourself", "", {}, std::nullopt, false},
        {"self with someone else", "me", "Message Bob", "", {}, "Ann Lee", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(editorMatches(QString::fromUtf8(c.destination), QString::fromUtf8(c.editorTitle), "typed value",
                                QString::fromUtf8(c.windowTitle), c.headings, c.identity),
                  c.expected);
    }
}

TEST(ComputerControlDestinationPolicy, FindsTheSignedInUser) {
    EXPECT_EQ(currentUserIdentity({"User: Ann Lee", "Settings"}), "ann lee");
    EXPECT_EQ(currentUserIdentity({"USER: Ann Lee", "user:ann  lee"}), "ann lee");
    EXPECT_EQ(currentUserIdentity({"User: Ann", "user: Bob"}), std::nullopt);
    EXPECT_EQ(currentUserIdentity({"User:   ", "Profile"}), std::nullopt);
}

TEST(ComputerControlConsequencePolicy, FindsConsequentialLabels) {
    using ComputerControlConsequencePolicy::isConsequential;
    for (const char* label :
         {"Cancel subscription", "Log out", "Logout", "Clear all", "Reset password", "Delete", "SEND message",
          "Sign-in", "D\u00E9l\u00E9te", "\u041E\u0442\u043F\u0440\u0430\u0432\u0438\u0442\u044C"}) {
        SCOPED_TRACE(label);
        EXPECT_TRUE(isConsequential(QString::fromUtf8(label)));
    }
    for (const char* label : {"Cancel", "Close tab", "Open", "Save", "Log", "clear", "\u00C9diter"}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(isConsequential(QString::fromUtf8(label)));
    }
    using ComputerControlConsequencePolicy::requiresIndependentCheck;
    EXPECT_TRUE(requiresIndependentCheck({}));
    EXPECT_TRUE(requiresIndependentCheck({"Open", "Save"}));
    EXPECT_FALSE(requiresIndependentCheck({"Open"}));
    EXPECT_TRUE(requiresIndependentCheck({"Send"}));
}

TEST(ComputerControlConsequencePolicy, AsksBeforeChordsThatQuitOrClose) {
    const struct {
        const char* keys;
        std::optional<QString> question;
    } cases[] = {
        {"ctrl+q", "Quit this app?"},
        {"Cmd + Q", "Quit this app?"},
        {"ctrl+shift+q", "Log out?"},
        {"ctrl+delete", "Move the selection to the Trash?"},
        {"ctrl+opt+escape", "Open Force Quit?"},
        {"ctrl+w", "Close this tab or window?"},
        {"fn+ctrl+w", "Close this tab or window?"},
        {"command+w", "Close this tab or window?"},
        {"ctrl+shift+w", "Close this whole window?"},
        {"alt+f4", "Close this window? The app may quit."},
        {"option+F4", "Close this window? The app may quit."},
        {"w", std::nullopt},
        {"ctrl+alt+w", std::nullopt},
        {"f4", std::nullopt},
        {"ctrl+f4", std::nullopt},
        {"ctrl+s", std::nullopt},
        {"ctrl+shift+z", std::nullopt},
        {"not a chord", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputerControlConsequencePolicy::shortcutQuestion(QString::fromUtf8(c.keys)), c.question) << c.keys;
}

TEST(ComputerControlLexicalGroundingPolicy, GroundsOnlyOnWordsUniqueToTheChosenControl) {
    using ComputerControlLexicalGroundingPolicy::uniquelyGrounds;
    EXPECT_TRUE(uniquelyGrounds("Save copy", {"Save", "Discard"}, "please click save copy", {}));
    EXPECT_FALSE(uniquelyGrounds("Save copy", {"Save", "Discard"}, "click save", {}));
    EXPECT_TRUE(uniquelyGrounds("2", {"1", "3"}, "press 2", {}));
    EXPECT_FALSE(uniquelyGrounds("OK", {"Cancel"}, "ok", {}));
    EXPECT_FALSE(uniquelyGrounds("Notes", {"Mail"}, "open notes", {"Notes"}));
    EXPECT_FALSE(uniquelyGrounds("", {"Mail"}, "mail", {}));
    // Full-width letters fold to ordinary ones.
    EXPECT_TRUE(uniquelyGrounds(QStringLiteral("\uFF33\uFF45\uFF4E\uFF44"), {"Save"}, "send it", {}));
    EXPECT_EQ(ComputerControlLexicalGroundingPolicy::words("Caf\u00E9, caf\u00E9!"), QStringList({"cafe", "cafe"}));
}

TEST(ComputerControlMenuRelevancePolicy, KeepsSignificantMenuWords) {
    EXPECT_EQ(ComputerControlMenuRelevancePolicy::words(QStringLiteral("Format the Document\u2026")),
              (QSet<QString>{"format", "document"}));
    EXPECT_EQ(ComputerControlMenuRelevancePolicy::words("Go to your App now"), QSet<QString>{});
    EXPECT_TRUE(ComputerControlMenuRelevancePolicy::menuRoles().contains("AXMenuBarItem"));
}

TEST(ComputerUseReversibleFinishPolicy, LetsThePlannerFinishOnlyAfterReversibleSteps) {
    using ComputerUseReversibleFinishPolicy::plannerMayFinish;
    EXPECT_TRUE(plannerMayFinish({}));
    EXPECT_TRUE(plannerMayFinish({{1, "opened_app", "Notes"}}));
    EXPECT_TRUE(plannerMayFinish({{1, "opened_app", "Notes"},
                                  {2, "pressed_control_sequence", QStringLiteral("New Note \u2192 Bold")},
                                  {3, "scrolled", "down"}}));
    EXPECT_FALSE(plannerMayFinish({{1, "typed_text", "hello"}}));
    EXPECT_FALSE(plannerMayFinish({{1, "pressed_control", QStringLiteral("Select \u2192 Delete")}}));
    // An outcome that is not a pressed control is not read for consequences.
    EXPECT_TRUE(plannerMayFinish({{1, "opened_app", "Trash"}}));
    // Receipts that miss the first step may miss an effect.
    EXPECT_FALSE(plannerMayFinish({{2, "scrolled", "down"}}));
}
