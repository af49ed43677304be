#include <gtest/gtest.h>

#include <functional>

#include "DispatchAuthority/Authority/ComputerUseNoEditorRecoveryPolicy.h"

using namespace qm;
namespace NoEditorRecovery = ComputerUseNoEditorRecoveryPolicy;

namespace {

constexpr qint32 kMailProcess = 612;

SemanticNamedAppControlCandidate mailControl(const char* key, qint64 index, const char* role, const char* title,
                                             bool enabled = true, bool searchField = false) {
    return {QString::fromLatin1(key),
            index,
            QString::fromLatin1(role),
            QStringLiteral("control"),
            QString::fromUtf8(title),
            enabled,
            searchField};
}

// Mail's window with a few plain buttons, a pop-up, a disabled button and one search field.
ComputerUseNoEditorSnapshot mailSnapshot() {
    ComputerUseNoEditorSnapshot snapshot;
    snapshot.target = {QStringLiteral("A1"),
                       QStringLiteral("Mail"),
                       QStringLiteral("com.apple.mail"),
                       kMailProcess,
                       {QStringLiteral("Mail")}};
    snapshot.controls = {QStringLiteral("snap-7"),
                         QStringLiteral("Mail"),
                         QStringLiteral("Inbox"),
                         kMailProcess,
                         {
                             mailControl("C1", 11, "AXButton", "New Message"),
                             mailControl("C2", 12, "AXButton", "Reply"),
                             mailControl("C3", 13, "AXTextField", "Search", true, true),
                             mailControl("C4", 14, "AXPopUpButton", "Mailbox"),
                             mailControl("C5", 15, "AXButton", "Archive", false),
                             mailControl("C6", 16, "AXMenuButton", "Flag"),
                             mailControl("C7", 17, "AXCheckBox", "Show All"),
                         }};
    snapshot.taskToken = QStringLiteral("task-3");
    snapshot.visibleContext = QStringLiteral("Inbox — no message selected");
    return snapshot;
}

NamedAppControlSemanticProposal recoveryProposal(const char* operation, QStringList keys = {}) {
    return {QString::fromLatin1(operation), std::move(keys), QStringLiteral("high")};
}

NoEditorRecovery::Click mailClick(QList<qint64> indices) { return {std::move(indices), QStringLiteral("snap-7")}; }

}  // namespace

TEST(ComputerUseNoEditorRecoveryPolicy, BindsEachOperationToTheObservedControls) {
    const auto eight = [] {
        QStringList keys;
        for (int i = 0; i < 8; ++i) keys.append(i % 2 == 0 ? QStringLiteral("C1") : QStringLiteral("C2"));
        return keys;
    }();
    struct Row {
        const char* name;
        NamedAppControlSemanticProposal proposal;
        NoEditorRecovery::Action action;
    };
    const Row rows[] = {
        {"finish", recoveryProposal("finish"), NoEditorRecovery::Finish{QStringLiteral("task-3")}},
        {"search", recoveryProposal("search", {QStringLiteral("C3")}),
         NoEditorRecovery::Search{13, QStringLiteral("snap-7")}},
        {"one click", recoveryProposal("click", {QStringLiteral("C2")}), mailClick({12})},
        {"clicks in key order", recoveryProposal("click", {QStringLiteral("C2"), QStringLiteral("C1")}),
         mailClick({12, 11})},
        {"a repeated key presses twice", recoveryProposal("click", {QStringLiteral("C2"), QStringLiteral("C2")}),
         mailClick({12, 12})},
        {"eight presses", recoveryProposal("click", eight), mailClick({11, 12, 11, 12, 11, 12, 11, 12})},
        {"a single press may open a pop-up", recoveryProposal("click", {QStringLiteral("C4")}), mailClick({14})},
        {"or a menu button", recoveryProposal("click", {QStringLiteral("C6")}), mailClick({16})},
        {"or tick a box", recoveryProposal("click", {QStringLiteral("C7")}), mailClick({17})},
        {"a search field may be clicked", recoveryProposal("click", {QStringLiteral("C3")}), mailClick({13})},
    };
    for (const Row& row : rows) {
        const std::optional<NoEditorRecovery::Action> action =
            NoEditorRecovery::bind(row.proposal, mailSnapshot(), true);
        ASSERT_TRUE(action) << row.name;
        EXPECT_EQ(*action, row.action) << row.name;
    }
}

TEST(ComputerUseNoEditorRecoveryPolicy, RefusesWhatItCannotBindExactly) {
    using Change = std::function<void(ComputerUseNoEditorSnapshot&)>;
    const Change unchanged = [](ComputerUseNoEditorSnapshot&) {};
    const auto withCandidate = [](SemanticNamedAppControlCandidate candidate) -> Change {
        return [candidate](ComputerUseNoEditorSnapshot& s) { s.controls.candidates.append(candidate); };
    };
    const auto keys = [](std::initializer_list<const char*> names) {
        QStringList list;
        for (const char* name : names) list.append(QString::fromLatin1(name));
        return list;
    };
    auto medium = recoveryProposal("click", {QStringLiteral("C2")});
    medium.confidence = QStringLiteral("medium");
    struct Row {
        const char* name;
        NamedAppControlSemanticProposal proposal;
        Change change;
    };
    const Row rows[] = {
        {"medium confidence", medium, unchanged},
        {"no operation", recoveryProposal("none"), unchanged},
        {"an unknown operation", recoveryProposal("type", keys({"C3"})), unchanged},
        {"finish with a key", recoveryProposal("finish", keys({"C2"})), unchanged},
        {"search without a key", recoveryProposal("search"), unchanged},
        {"search with two keys", recoveryProposal("search", keys({"C3", "C3"})), unchanged},
        {"search in a button", recoveryProposal("search", keys({"C2"})), unchanged},
        {"search in an unknown key", recoveryProposal("search", keys({"C9"})), unchanged},
        {"search in a disabled field", recoveryProposal("search", keys({"C8"})),
         withCandidate(mailControl("C8", 18, "AXTextField", "Find", false, true))},
        {"two search fields read alike", recoveryProposal("search", keys({"C3"})),
         withCandidate(mailControl("C8", 18, "AXTextField", "Search", true, true))},
        {"click without a key", recoveryProposal("click"), unchanged},
        {"nine presses", recoveryProposal("click", keys({"C1", "C2", "C1", "C2", "C1", "C2", "C1", "C2", "C1"})),
         unchanged},
        {"click a disabled control", recoveryProposal("click", keys({"C5"})), unchanged},
        {"click an unknown key", recoveryProposal("click", keys({"C2", "C9"})), unchanged},
        {"an empty key", recoveryProposal("click", keys({""})),
         withCandidate(mailControl("", 18, "AXButton", "Unnamed"))},
        {"an empty search key", recoveryProposal("search", keys({""})),
         withCandidate(mailControl("", 18, "AXTextField", "Find", true, true))},
        {"Send and send", recoveryProposal("click", keys({"C8"})),
         [](ComputerUseNoEditorSnapshot& s) {
             s.controls.candidates.append(mailControl("C8", 18, "AXButton", "Send"));
             s.controls.candidates.append(mailControl("C9", 19, "AXButton", "send"));
         }},
        {"Send and a disabled send", recoveryProposal("click", keys({"C8"})),
         [](ComputerUseNoEditorSnapshot& s) {
             s.controls.candidates.append(mailControl("C8", 18, "AXButton", "Send"));
             s.controls.candidates.append(mailControl("C9", 19, "AXButton", "send", false));
         }},
        {"titles alike but for accents", recoveryProposal("click", keys({"C8"})),
         [](ComputerUseNoEditorSnapshot& s) {
             s.controls.candidates.append(mailControl("C8", 18, "AXButton", "Résumé"));
             s.controls.candidates.append(mailControl("C9", 19, "AXButton", "resume"));
         }},
        {"a sequence through a pop-up", recoveryProposal("click", keys({"C2", "C4"})), unchanged},
        {"a sequence through a menu button", recoveryProposal("click", keys({"C6", "C2"})), unchanged},
        {"a sequence through a check box", recoveryProposal("click", keys({"C2", "C7"})), unchanged},
        {"a sequence through a radio button", recoveryProposal("click", keys({"C2", "C8"})),
         withCandidate(mailControl("C8", 18, "AXRadioButton", "Unread"))},
    };
    for (const Row& row : rows) {
        ComputerUseNoEditorSnapshot snapshot = mailSnapshot();
        row.change(snapshot);
        EXPECT_EQ(NoEditorRecovery::bind(row.proposal, snapshot, true), std::nullopt) << row.name;
    }
}

TEST(ComputerUseNoEditorRecoveryPolicy, ReadAlikeIsPerRoleAndExactForSearchFields) {
    ComputerUseNoEditorSnapshot snapshot = mailSnapshot();
    // The same title in another role is another control.
    snapshot.controls.candidates.append(mailControl("C8", 18, "AXMenuItem", "Reply"));
    // Search fields are told apart by exact title; a disabled one is not offered at all.
    snapshot.controls.candidates.append(mailControl("C9", 19, "AXTextField", "search", true, true));
    snapshot.controls.candidates.append(mailControl("C10", 20, "AXTextField", "Search", false, true));
    EXPECT_EQ(NoEditorRecovery::bind(recoveryProposal("click", {QStringLiteral("C2")}), snapshot, true),
              NoEditorRecovery::Action{mailClick({12})});
    EXPECT_EQ(NoEditorRecovery::bind(recoveryProposal("search", {QStringLiteral("C3")}), snapshot, true),
              NoEditorRecovery::Action(NoEditorRecovery::Search{13, QStringLiteral("snap-7")}));
    EXPECT_EQ(NoEditorRecovery::bind(recoveryProposal("search", {QStringLiteral("C9")}), snapshot, true),
              NoEditorRecovery::Action(NoEditorRecovery::Search{19, QStringLiteral("snap-7")}));
}

// A stale observation or controls of another window refuse every proposal, finishing included.
TEST(ComputerUseNoEditorRecoveryPolicy, RefusesAnyProposalOnAStaleOrForeignObservation) {
    using Change = std::function<void(ComputerUseNoEditorSnapshot&)>;
    const struct {
        const char* name;
        Change change;
        bool current;
    } observations[] = {
        {"no longer the current observation", [](ComputerUseNoEditorSnapshot&) {}, false},
        {"another process's controls", [](ComputerUseNoEditorSnapshot& s) { s.controls.processIdentifier = 613; },
         true},
        {"no task token", [](ComputerUseNoEditorSnapshot& s) { s.taskToken.clear(); }, true},
        {"no snapshot token", [](ComputerUseNoEditorSnapshot& s) { s.controls.snapshotToken.clear(); }, true},
        {"no process on either side",
         [](ComputerUseNoEditorSnapshot& s) {
             s.target.processIdentifier = 0;
             s.controls.processIdentifier = 0;
         },
         true},
    };
    const NamedAppControlSemanticProposal proposals[] = {
        recoveryProposal("finish"),
        recoveryProposal("search", {QStringLiteral("C3")}),
        recoveryProposal("click", {QStringLiteral("C2")}),
    };
    for (const auto& observation : observations) {
        for (const NamedAppControlSemanticProposal& p : proposals) {
            ComputerUseNoEditorSnapshot snapshot = mailSnapshot();
            observation.change(snapshot);
            EXPECT_EQ(NoEditorRecovery::bind(p, snapshot, observation.current), std::nullopt)
                << observation.name << ": " << p.operation.toStdString();
        }
    }
    // The visible text is the question's, never the binder's.
    ComputerUseNoEditorSnapshot snapshot = mailSnapshot();
    snapshot.visibleContext.clear();
    EXPECT_EQ(NoEditorRecovery::bind(recoveryProposal("finish"), snapshot, true),
              NoEditorRecovery::Action(NoEditorRecovery::Finish{QStringLiteral("task-3")}));
}
