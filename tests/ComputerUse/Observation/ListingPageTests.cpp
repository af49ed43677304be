// One page of numbered controls as the voice model reads it, and the store the listings leave behind.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QUuid>

#include "ComputerUse/Observation/ListingPage.h"
#include "ComputerUse/Observation/ObservationResults.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "DispatchAuthority/ComputerControl/ComputerControlPolicy.h"

namespace qm::test {
namespace {

using namespace ComputerControl;
using namespace std::chrono_literals;

std::vector<Control> buttons(int count) {
    std::vector<Control> controls;
    for (int i = 1; i <= count; ++i) {
        Control control;
        control.number = i;
        control.elementIndex = i;
        control.axRole = "AXButton";
        control.roleLabel = "button";
        control.title = QStringLiteral("B%1").arg(i);
        controls.push_back(control);
    }
    return controls;
}

ListingPage::Listing listingOf(std::vector<Control> controls) {
    ListingPage::Listing listing;
    listing.snapshotToken = "TOKEN";
    listing.app = "Editor";
    listing.window = "Editor";
    listing.controls = std::move(controls);
    return listing;
}

TEST(ListingPage, PagesOfAHundredFromTheOffset) {
    const struct {
        qint64 offset;
        qsizetype lines;
        bool more;
        qint64 next;
        const char* first;
    } cases[] = {
        {0, 100, true, 100, "1. [button] B1"},
        {200, 50, false, 250, "201. [button] B201"},
        {900, 0, false, 250, nullptr},
        {-5, 100, true, 100, "1. [button] B1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        ListingPage::Listing listing = listingOf(buttons(250));
        listing.controlOffset = c.offset;
        const QJsonObject result = ListingPage::result(listing);
        const QJsonArray lines = result.value("elements").toArray();
        ASSERT_EQ(lines.size(), c.lines);
        if (c.first) {
            EXPECT_EQ(lines.first().toString(), c.first);
        }
        EXPECT_EQ(result.value("matching_control_count").toInteger(), 250);
        EXPECT_EQ(result.value("has_more_controls").toBool(), c.more);
        EXPECT_EQ(result.value("next_control_offset").toInteger(), c.next);
        EXPECT_EQ(result.value("note").toString(),
                  c.lines > 0 ? "Use the matching number and this one-use snapshot token for the next control "
                                "action. Inspect again after every action because app state may change."
                              : "The app exposed visible context but no safely actionable semantic controls.");
    }
}

TEST(ListingPage, AQueryKeepsNumbersAndCountsOnlyMatches) {
    std::vector<Control> controls = buttons(3);
    controls[2].value = "Quarterly report";
    ListingPage::Listing listing = listingOf(controls);
    listing.controlQuery = "QUARTER";
    const QJsonObject result = ListingPage::result(listing);
    EXPECT_EQ(result.value("elements").toArray(), QJsonArray{QString("3. [button] B3 \u2014 Quarterly report")});
    EXPECT_EQ(result.value("matching_control_count").toInteger(), 1);
    EXPECT_EQ(result.value("control_query").toString(), "QUARTER");
}

TEST(ListingPage, LinesShowValuesStatesAndPlaceholders) {
    Control control = buttons(1).front();
    EXPECT_EQ(ListingPage::elementLine(control), "1. [button] B1");
    control.value = "B1";
    EXPECT_EQ(ListingPage::elementLine(control), "1. [button] B1");
    control.value = QString("  on\u2028\n");
    control.enabled = false;
    control.isVirtualized = true;
    EXPECT_EQ(
        ListingPage::elementLine(control),
        QString("1. [button] B1 \u2014 on (disabled) (off-screen placeholder; scroll to reveal before clicking)"));
}

// Where the toolkit says a button is decides its mark: a shown one has none, one scrolled out
// of its list is revealed by scrolling, and GTK's unmapped copy (its full-screen header bar,
// at the lowest 32-bit place and one pixel wide) is on no screen at all, so no advice to scroll.
TEST(ListingPage, AControlsLineSaysWhereItIsFromItsFrame) {
    const QString scroll = QStringLiteral(" (off-screen placeholder; scroll to reveal before clicking)");
    const QString unmapped = QStringLiteral(
        " (off-screen placeholder: a hidden copy that is not on screen at all; use the shown control instead)");
    const struct {
        const char* situation;
        QJsonObject frame;
        QString mark;
    } cases[] = {
        {"shown in its window (X11)", {{"x", 412}, {"y", 96}, {"w", 34}, {"h", 34}}, QString()},
        {"shown in its window (Wayland: no window place)", {{"x", 0}, {"y", 0}, {"w", 34}, {"h", 34}}, QString()},
        {"a row scrolled out of its list", {{"x", 20}, {"y", 1900}, {"w", 300}, {"h", 0}}, scroll},
        {"one pixel at a real place", {{"x", 10}, {"y", 10}, {"w", 1}, {"h", 1}}, scroll},
        {"GTK's unmapped copy", {{"x", -2147483648.0}, {"y", -2147483648.0}, {"w", 1}, {"h", 1}}, unmapped},
        {"unmapped on one axis", {{"x", 40}, {"y", -2147483648.0}, {"w", 1}, {"h", 1}}, unmapped},
        // A far place with a real size is a control the toolkit draws: no mark.
        {"far but sized", {{"x", -2147483648.0}, {"y", 0}, {"w", 34}, {"h", 34}}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        const QJsonObject state{{"elements", QJsonArray{QJsonObject{{"element_index", 1},
                                                                    {"element_token", "T1"},
                                                                    {"role", "AXButton"},
                                                                    {"label", "Open"},
                                                                    {"frame", c.frame}}}}};
        const ParsedControls parsed = parsedControls(state);
        ASSERT_EQ(parsed.controls.size(), 1u);
        EXPECT_EQ(ListingPage::elementLine(parsed.controls.front()), QStringLiteral("1. [button] Open") + c.mark);
    }
}

TEST(ListingPage, TheResultCarriesItsFixedKeysAndAddsTaskAndVisualSentences) {
    ListingPage::Listing listing = listingOf(buttons(1));
    listing.taskToken = "TASK";
    listing.visualUnavailableReason = "frame_delivery_refused";
    const QJsonObject result = ListingPage::result(listing);
    EXPECT_EQ(result.value("status").toString(), "succeeded");
    EXPECT_EQ(result.value("next_required_action").toString(), "choose_one_control_action_then_list_controls");
    EXPECT_EQ(result.value("capabilities").toArray(),
              (QJsonArray{"semantic_click", "type", "shortcut", "scroll", "right_click", "double_click",
                          "drag_within_window", "foreground_hover"}));
    EXPECT_EQ(result.value("unsupported_surfaces").toArray(),
              (QJsonArray{"unbound_desktop", "cross_window_drag", "windowless_system_surface"}));
    EXPECT_EQ(result.value("task_token").toString(), "TASK");
    EXPECT_TRUE(result.value("visual_observation_unavailable").toBool());
    EXPECT_FALSE(result.contains("visual_snapshot_token"));
    EXPECT_TRUE(result.value("note").toString().endsWith(
        " Reuse task_token on the next list_controls call in this same task. The screenshot pass was unavailable, so "
        "this is the accessibility read. Do not request visual again in this task; act on these controls."));
    EXPECT_TRUE(result.value("must_not_ask_user").toBool());
    EXPECT_FALSE(result.value("requires_user_action").toBool());
}

TEST(ListingPage, TruncationAt700ElementsOrAnUnfinishedTree) {
    QJsonArray elements;
    for (int i = 0; i < 700; ++i) elements.append(QJsonObject{});
    EXPECT_TRUE(ListingPage::observationTruncated({{"elements", elements}}, 0));
    elements.removeLast();
    EXPECT_FALSE(ListingPage::observationTruncated({{"elements", elements}}, 0));
    EXPECT_TRUE(ListingPage::observationTruncated({{"elements", elements}, {"truncated", true}}, 0));
}

ControlSnapshot snapshotAt(Nanoseconds capturedAt) {
    ControlSnapshot snapshot;
    snapshot.publicToken = newPublicToken();
    snapshot.capturedAt = capturedAt;
    return snapshot;
}

TEST(ObservationStore, KeepsTheFourMostRecentlyCapturedSnapshotsAndForgetsAllWhenCleared) {
    ObservationStore store;
    std::vector<QString> tokens;
    for (const auto at : {5s, 1s, 4s, 3s, 2s}) {
        ControlSnapshot snapshot = snapshotAt(at);
        tokens.push_back(snapshot.publicToken);
        store.setControlSnapshot(snapshot);
    }
    EXPECT_EQ(store.controlSnapshots().size(), 4u);
    EXPECT_EQ(store.snapshot(tokens[1]), nullptr);  // captured first, though stored second
    for (const std::size_t kept : {0u, 2u, 3u, 4u}) EXPECT_NE(store.snapshot(tokens[kept]), nullptr);
    store.setControlSnapshot(std::nullopt);
    EXPECT_TRUE(store.controlSnapshots().empty());
    EXPECT_EQ(store.snapshot(tokens[4]), nullptr);
}

TEST(ObservationStore, GoalEvidenceKeepsTwelveWindowsEvictingTheOldestCapture) {
    ObservationStore store;
    const QDateTime base(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < 13; ++i) {
        // The first window inserted is captured last.
        const QDateTime at = i == 0 ? base.addSecs(100) : base.addSecs(i);
        store.storeEvidence(QStringLiteral("w%1").arg(i), {"Editor", "Editor", "", std::nullopt, at});
    }
    EXPECT_EQ(store.goalEvidenceByWindow().size(), 12u);
    EXPECT_TRUE(store.goalEvidenceByWindow().contains("w0"));
    EXPECT_FALSE(store.goalEvidenceByWindow().contains("w1"));
}

TEST(ComputerControlRecords, KeysAndTokensHaveTheirFixedForms) {
    const Target target{"Org.Example.Mail", "Mail", 42};
    EXPECT_EQ(target.targetKey(), QString("org.example.mail") + QChar(u'\0') + "42");
    EXPECT_EQ(target.windowKey(7), target.targetKey() + "|7");
    EXPECT_EQ(target.sessionKey(), "Org.Example.Mail|42");
    const QString token = newPublicToken();
    EXPECT_EQ(token.size(), 36);
    EXPECT_EQ(token, token.toUpper());
    EXPECT_FALSE(QUuid::fromString(token).isNull());
    EXPECT_NE(token, newPublicToken());
}

TEST(ObservationResults, FailureShapes) {
    using Kind = ComputerUseDriverError::Kind;
    const QJsonObject windowless =
        ObservationResults::failureResult(ComputerUseDriverError::make(Kind::surfaceUnavailable, "No window."),
                                          PartialChanges::none, EarlierEffect::none, true);
    EXPECT_EQ(windowless.value("status").toString(), "unsupported");
    EXPECT_EQ(windowless.value("failure_code").toString(), "computer_control_windowless_surface");
    EXPECT_FALSE(windowless.contains("policy_blocker"));

    const QJsonObject cancelled = ObservationResults::failureResult(ComputerUseDriverError::make(Kind::cancelled),
                                                                    PartialChanges::possible, EarlierEffect::none);
    EXPECT_EQ(cancelled.value("status").toString(), "cancelled");
    EXPECT_FALSE(cancelled.value("verified").toBool());
    EXPECT_FALSE(cancelled.contains("failure_code"));

    const QJsonObject named =
        ObservationResults::failureResult(ComputerUseDriverError::make(Kind::callFailed, "CUA-Driver said: cuab"),
                                          PartialChanges::none, EarlierEffect::none);
    EXPECT_FALSE(named.value("error").toString().contains("cua", Qt::CaseInsensitive));
    EXPECT_EQ(named.value("failure_code").toString(), "computer_control_runtime_retryable");
    EXPECT_TRUE(named.value("retryable_without_user").toBool());

    const QJsonObject unresolved = ObservationResults::failureResult(
        ComputerUseDriverError::make(Kind::observationUnresolved), PartialChanges::possible, EarlierEffect::none);
    EXPECT_EQ(unresolved.value("status").toString(), "uncertain");
    EXPECT_EQ(unresolved.value("failure_code").toString(), "computer_control_window_ax_unresolved");
    EXPECT_EQ(unresolved.value("next_required_action").toString(), "open_app_then_list_controls");

    ComputerUseDriverError stale = ComputerUseDriverError::make(Kind::driverRefused, "gone");
    stale.refusalCode = "stale_element_token";
    const QJsonObject first = ObservationResults::failureResult(stale, PartialChanges::possible, EarlierEffect::none);
    EXPECT_EQ(first.value("status").toString(), "failed");
    EXPECT_EQ(first.value("automatic_recovery").toString(), "list_controls");
    EXPECT_FALSE(first.contains("partial_changes_possible"));
    const QJsonObject later = ObservationResults::failureResult(stale, PartialChanges::possible, EarlierEffect::sent);
    EXPECT_EQ(later.value("status").toString(), "uncertain");
    EXPECT_EQ(later.value("next_required_action").toString(), "list_controls_visual");

    // Wayland's refusal of input for a window it cannot verify: nothing went out, and neither
    // a retry nor the user can mend it, so nothing says it may have started or to retry.
    ComputerUseDriverError wayland = ComputerUseDriverError::make(Kind::driverRefused, "Wayland");
    wayland.refusalCode = QString::fromLatin1(ComputerControlPolicy::waylandInputRefusalCode);
    const QJsonObject unsent =
        ObservationResults::failureResult(wayland, PartialChanges::possible, EarlierEffect::none);
    EXPECT_EQ(unsent.value("status").toString(), "failed");
    EXPECT_EQ(unsent.value("effect_committed"), QJsonValue(false));
    EXPECT_FALSE(unsent.contains("side_effect_may_have_started"));
    EXPECT_FALSE(unsent.contains("partial_changes_possible"));
    EXPECT_FALSE(unsent.value("retryable_without_user").toBool());
    EXPECT_FALSE(unsent.contains("assistant_guidance"));

    const QJsonObject permission = ObservationResults::failureResult(
        ComputerUseDriverError::make(Kind::callFailed, "Accessibility PERMISSION was withdrawn"), PartialChanges::none,
        EarlierEffect::none);
    EXPECT_EQ(permission.value("failure_code").toString(), "accessibility_permission_missing");
    EXPECT_TRUE(permission.value("requires_user_action").toBool());
}

TEST(ObservationResults, FixedResultsAndRestartRecovery) {
    const QJsonObject permission = ObservationResults::permissionResult();
    EXPECT_EQ(permission.value("error").toString(),
              "Accessibility is off. Run Quillmere in an X11 session or GNOME on Wayland so it can act in other apps, "
              "then ask me again.");
    EXPECT_EQ(permission.value("status").toString(), "needs_user");
    EXPECT_TRUE(permission.value("requires_user_action").toBool());
    EXPECT_EQ(ObservationResults::staleControlResult().value("failure_code").toString(),
              "computer_control_snapshot_stale");
    const QJsonObject stale = ObservationResults::staleTaskResult();
    EXPECT_EQ(stale.value("automatic_recovery").toString(), "list_controls_without_old_task_token");
    EXPECT_TRUE(stale.value("retryable_without_user").toBool());
    using Kind = ComputerUseDriverError::Kind;
    for (const Kind kind :
         {Kind::failedToStart, Kind::exited, Kind::callFailed, Kind::malformedResponse, Kind::observationUnresolved})
        EXPECT_TRUE(ObservationResults::observationMayRecoverAfterRestart(ComputerUseDriverError::make(kind)));
    for (const Kind kind : {Kind::resourceMissing, Kind::driverRefused, Kind::surfaceUnavailable, Kind::cancelled})
        EXPECT_FALSE(ObservationResults::observationMayRecoverAfterRestart(ComputerUseDriverError::make(kind)));
}

}  // namespace
}  // namespace qm::test
