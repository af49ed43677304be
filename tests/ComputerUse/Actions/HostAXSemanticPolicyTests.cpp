#include <gtest/gtest.h>

#include "ComputerUse/Actions/HostAXSemanticPolicy.h"

namespace qm::ComputerControl {
namespace {

HostAXSemanticControlIdentity saveButton() { return {"AXButton", "Save", "", true}; }
HostAXSemanticCandidateIdentity liveSave() { return {"AXButton", {"Save", "button"}, "", true, true}; }

TEST(HostAXSemanticMatchPolicy, MatchesOnlyAnEnabledPressableElementOfTheSameRoleNamedByTheTitle) {
    struct Case {
        const char* name;
        HostAXSemanticControlIdentity requested;
        HostAXSemanticCandidateIdentity candidate;
        bool matches;
    };
    const auto with = [](auto change) {
        Case c{"", saveButton(), liveSave(), false};
        change(c);
        return c;
    };
    const Case cases[] = {
        {"the same control", saveButton(), liveSave(), true},
        with([](Case& c) { c.name = "bound disabled", c.requested.enabled = false; }),
        with([](Case& c) { c.name = "live disabled", c.candidate.enabled = false; }),
        with([](Case& c) { c.name = "a static text labelled alike", c.candidate.supportsPress = false; }),
        with([](Case& c) { c.name = "no bound role", c.requested.role.clear(), c.candidate.role.clear(); }),
        with([](Case& c) { c.name = "no bound title", c.requested.title.clear(), c.candidate.labels.append(""); }),
        with([](Case& c) { c.name = "another role", c.candidate.role = "AXCheckBox"; }),
        with([](Case& c) { c.name = "the title inside a label", c.candidate.labels = {"Save As"}; }),
        with([](Case& c) { c.name = "another case", c.candidate.labels = {"save"}; }),
        with([](Case& c) { c.name = "untrimmed", c.candidate.labels = {"Save "}; }),
        with([](Case& c) {
            c.name = "any live value for an empty bound one", c.candidate.value = "7", c.matches = true;
        }),
        with([](Case& c) {
            c.name = "the bound value", c.requested.value = "5", c.candidate.value = "5", c.matches = true;
        }),
        with([](Case& c) { c.name = "5 is not 5.0", c.requested.value = "5", c.candidate.value = "5.0"; }),
        with([](Case& c) {
            c.name = "a decomposed accent is the same title";
            c.requested.title = QString::fromUtf8("Caf\u00e9");
            c.candidate.labels = {QString::fromUtf8("Cafe\u0301")};
            c.matches = true;
        }),
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostAXSemanticMatchPolicy::matches(c.requested, c.candidate), c.matches) << c.name;
}

TEST(HostAXPointerClickPolicy, AClickMayLandOnlyOnTheTargetOrANonInteractivePartOfIt) {
    struct Case {
        QStringList roles;
        bool reached;
        bool safe;
    };
    const Case cases[] = {
        {{}, true, true},
        {{}, false, false},
        {{"AXStaticText", "AXGroup"}, true, true},
        {{"AXImage"}, false, false},
        {{"AXCheckBox"}, true, false},
        {{"AXStaticText", "AXTextField"}, true, false},
        {{"axbutton"}, true, true},  // membership is exact
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostAXPointerClickPolicy::hitIsSafe(c.roles, c.reached), c.safe) << c.roles.join(',').toStdString();
}

TEST(HostAXPointerClickPolicy, CountsFifteenInteractiveRoles) {
    const QSet<QString>& roles = HostAXPointerClickPolicy::interactiveRoles();
    EXPECT_EQ(roles.size(), 15);
    for (const char* role : {"AXButton", "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXMenuButton", "AXTextField",
                             "AXTextArea", "AXSecureTextField", "AXComboBox", "AXSearchField", "AXSlider",
                             "AXIncrementor", "AXDisclosureTriangle", "AXSwitch", "AXToggle"})
        EXPECT_TRUE(roles.contains(QString::fromLatin1(role))) << role;
}

TEST(HostAXPostPressSettler, OutcomesAreNamedByTheirCases) {
    using HostAXPostPressSettler::Outcome;
    EXPECT_EQ(HostAXPostPressSettler::caseName(Outcome::timedOut), "timedOut");
    EXPECT_EQ(HostAXPostPressSettler::caseName(Outcome::settled), "settled");
    EXPECT_EQ(HostAXPostPressSettler::caseName(Outcome::unchanged), "unchanged");
    EXPECT_EQ(HostAXPostPressSettler::caseName(Outcome::cancelled), "cancelled");
    EXPECT_EQ(HostAXPostPressSettler::caseName(Outcome::unavailable), "unavailable");
}

}  // namespace
}  // namespace qm::ComputerControl
