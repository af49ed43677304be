#include <gtest/gtest.h>

#include <limits>

#include <QJsonArray>
#include <QJsonObject>

#include "DispatchAuthority/Authority/TrustedTerminalCreateBatchPolicy.h"

using namespace qm;
namespace CreateBatch = TrustedTerminalCreateBatchPolicy;

namespace {

QList<std::optional<QString>> ids(std::initializer_list<const char*> names) {
    QList<std::optional<QString>> out;
    for (const char* name : names) out.append(name ? std::optional(QString::fromLatin1(name)) : std::nullopt);
    return out;
}

}  // namespace

TEST(TrustedTerminalCreateBatchPolicy, AssignmentsNeedTheExactDistinctBatch) {
    EXPECT_EQ(CreateBatch::assignments(0, {}), std::nullopt);
    EXPECT_EQ(CreateBatch::assignments(2, ids({"a", "b", "c"})), std::nullopt);
    EXPECT_EQ(CreateBatch::assignments(2, ids({"a", ""})), std::nullopt);
    EXPECT_EQ(CreateBatch::assignments(2, ids({"a", nullptr})), std::nullopt);
    EXPECT_EQ(CreateBatch::assignments(2, ids({"a", "a"})), std::nullopt);
    EXPECT_EQ(CreateBatch::assignments(-1, {}), std::nullopt);
    EXPECT_EQ(CreateBatch::assignments(2, ids({"a", "b"})), (CreateBatch::Assignments{{"a", 0}, {"b", 1}}));
    // Identifiers are not trimmed: " a" and "a" are two members.
    EXPECT_EQ(CreateBatch::assignments(2, ids({"a", " a"})), (CreateBatch::Assignments{{"a", 0}, {" a", 1}}));

    EXPECT_EQ(CreateBatch::commitAssignments(2, ids({"a", "b"}), {"z"}),
              (CreateBatch::Assignments{{"a", 0}, {"b", 1}}));
    EXPECT_EQ(CreateBatch::commitAssignments(2, ids({"a", "b"}), {"b"}), std::nullopt);
    EXPECT_EQ(CreateBatch::commitAssignments(2, ids({"a"}), {}), std::nullopt);
}

TEST(TrustedTerminalCreateBatchPolicy, ReplayAwarePlan) {
    const auto batch = ids({"a", "b", "c"});
    const auto plan = CreateBatch::replayAwarePlan(3, batch, {"b"}, {}, {"c", "a"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->orderedFreshCallIDs, (QStringList{"a", "c"}));
    EXPECT_EQ(plan->assignments, (CreateBatch::Assignments{{"a", 0}, {"b", 1}, {"c", 2}}));

    EXPECT_EQ(CreateBatch::replayAwarePlan(3, batch, {"b"}, {}, {"a"}), std::nullopt);            // c uncovered
    EXPECT_EQ(CreateBatch::replayAwarePlan(3, batch, {"b"}, {"x"}, {"a", "c"}), std::nullopt);    // a failure
    EXPECT_EQ(CreateBatch::replayAwarePlan(3, batch, {"b"}, {}, {"a", "b", "c"}), std::nullopt);  // overlap
    EXPECT_EQ(CreateBatch::replayAwarePlan(3, batch, {"b"}, {}, {"a", "c", "d"}), std::nullopt);  // stranger
    EXPECT_EQ(CreateBatch::replayAwarePlan(2, batch, {"b"}, {}, {"a", "c"}), std::nullopt);       // wrong count
    const auto allDone = CreateBatch::replayAwarePlan(3, batch, {"a", "b", "c"}, {}, {});
    ASSERT_TRUE(allDone);
    EXPECT_TRUE(allDone->orderedFreshCallIDs.isEmpty());
}

TEST(TrustedTerminalCreateBatchPolicy, CardinalityTrim) {
    struct Row {
        const char* name;
        QStringList ordered;
        QSet<QString> completed;
        qint64 createdEarlier;
        std::optional<qint64> intended;
        QStringList kept;
        QSet<QString> trimmed;
    };
    const Row rows[] = {
        {"padded batch", {"a", "b", "c", "d"}, {}, 0, 2, {"a", "b"}, {"c", "d"}},
        {"one made earlier", {"a", "b"}, {}, 1, 2, {"a"}, {"b"}},
        {"completed member is a replay", {"a", "b"}, {"a"}, 1, 1, {"a"}, {"b"}},
        {"completed member keeps its place", {"x", "a", "y"}, {"a"}, 0, 2, {"x", "a"}, {"y"}},
        {"no total", {"a", "b"}, {}, 5, std::nullopt, {"a", "b"}, {}},
        {"zero total", {"a", "b"}, {}, 0, 0, {"a", "b"}, {}},
        {"more made than asked", {"a"}, {}, 4, 2, {}, {"a"}},
        {"extreme counts do not overflow",
         {"a"},
         {},
         std::numeric_limits<qint64>::min(),
         std::numeric_limits<qint64>::max(),
         {"a"},
         {}},
        {"negative earlier count", {"a", "b"}, {}, -1, 1, {"a", "b"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CreateBatch::CardinalityTrim trim =
            CreateBatch::cardinalityTrim(row.ordered, row.completed, row.createdEarlier, row.intended);
        EXPECT_EQ(trim.keptCallIDs, row.kept);
        EXPECT_EQ(trim.trimmedCallIDs, row.trimmed);
    }
}

TEST(TrustedTerminalCreateBatchPolicy, VerifiedTerminalReceipt) {
    struct Row {
        const char* name;
        QJsonObject result;
        bool expected;
    };
    const Row rows[] = {
        {"terminal named", {{"status", "succeeded"}, {"verified", true}, {"terminal_id", "T"}}, true},
        {"deduplicated", {{"status", "succeeded"}, {"verified", true}, {"deduplicated", true}}, true},
        {"verified as string", {{"status", "succeeded"}, {"verified", "true"}, {"terminal_id", "T"}}, false},
        {"capital status", {{"status", "Succeeded"}, {"verified", true}, {"terminal_id", "T"}}, false},
        {"terminal id not a string", {{"status", "succeeded"}, {"verified", true}, {"terminal_id", 4}}, false},
        {"neither id nor dedup", {{"status", "succeeded"}, {"verified", true}}, false},
        {"dedup false", {{"status", "succeeded"}, {"verified", true}, {"deduplicated", false}}, false},
        {"unverified", {{"status", "succeeded"}, {"verified", false}, {"terminal_id", "T"}}, false},
        {"failed", {{"status", "failed"}, {"verified", true}, {"terminal_id", "T"}}, false},
        {"empty", {}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CreateBatch::memberHasVerifiedTerminalReceipt(row.result), row.expected) << row.name;
}

TEST(TrustedTerminalCreateBatchPolicy, AllMembersAreMaterializedOnlyForTheWholeNamedBatch) {
    struct Row {
        const char* name;
        qint64 expected;
        QStringList proposed;
        QStringList explicitTargets;
        QSet<QString> unavailable;
        bool materialized;
    };
    const Row rows[] = {
        {"two proposed, none named", 2, {"codex", "claude"}, {}, {}, true},
        {"named in the same order", 2, {"codex", "claude"}, {"codex", "claude"}, {}, true},
        {"named in another order", 2, {"codex", "claude"}, {"claude", "codex"}, {}, false},
        {"fewer named than members", 2, {"codex", "claude"}, {"codex"}, {}, false},
        {"one member short", 3, {"codex", "claude"}, {}, {}, false},
        {"one member too many", 1, {"codex", "claude"}, {}, {}, false},
        {"an empty agent", 2, {"codex", ""}, {}, {}, false},
        {"an unavailable agent", 2, {"codex", "claude"}, {}, {"claude"}, false},
        {"an unavailable agent nobody proposed", 1, {"codex"}, {}, {"claude"}, true},
        {"an empty batch", 0, {}, {}, {}, false},
        {"a negative count", -1, {}, {}, {}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(
            CreateBatch::allMembersAreMaterialized(row.expected, row.proposed, row.explicitTargets, row.unavailable),
            row.materialized)
            << row.name;
}
