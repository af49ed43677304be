#include <gtest/gtest.h>

#include "Terminal/Sessions/TerminalSpatialReferencePolicy.h"

using namespace qm;
using namespace qm::TerminalSpatialReferencePolicy;

namespace {

QUuid uuid(const char* text) { return QUuid::fromString(QLatin1String(text)); }

// `count` cards in one row (or column), listed in reverse so the sort has work to do.
QList<Center> line(int count, bool horizontal) {
    QList<Center> centers;
    for (int i = count - 1; i >= 0; --i) {
        const QUuid id = QUuid::createUuid();
        centers.append({id, horizontal ? i * 800.0 : 0.0, horizontal ? 0.0 : i * 500.0});
    }
    return centers;
}

// The labels of a line of cards, from the first (left or top) to the last.
QStringList labelsInOrder(int count, bool horizontal) {
    const QList<Center> centers = line(count, horizontal);
    const QHash<QUuid, QString> labels = descriptors(centers);
    QStringList ordered;
    for (auto it = centers.crbegin(); it != centers.crend(); ++it) ordered.append(labels.value(it->id));
    return ordered;
}

}  // namespace

TEST(TerminalSpatialReferencePolicy, LabelsByCountAndDirection) {
    struct Row {
        int count;
        bool horizontal;
        QStringList labels;
    };
    const Row rows[] = {
        {1, true, {"only visible terminal"}},
        {2, true, {"left of 2", "right of 2"}},
        {2, false, {"top of 2", "bottom of 2"}},
        {3, true, {"leftmost of 3", "middle of 3", "rightmost of 3"}},
        {3, false, {"top of 3", "middle of 3", "bottom of 3"}},
        {4, true, {"leftmost of 4", "2nd from left of 4", "3rd from left of 4", "rightmost of 4"}},
        {5, false, {"top of 5", "2nd from top of 5", "3rd from top of 5", "4th from top of 5", "bottom of 5"}},
    };
    for (const Row& row : rows) EXPECT_EQ(labelsInOrder(row.count, row.horizontal), row.labels) << row.count;
    EXPECT_TRUE(descriptors({}).isEmpty());
}

TEST(TerminalSpatialReferencePolicy, OrdinalsReadAsEnglish) {
    const QStringList labels = labelsInOrder(115, true);
    struct Row {
        int position;  // one-based
        const char* ordinal;
    };
    const Row rows[] = {
        {2, "2nd"},   {3, "3rd"},     {4, "4th"},     {10, "10th"},   {11, "11th"},   {12, "12th"},
        {13, "13th"}, {20, "20th"},   {21, "21st"},   {22, "22nd"},   {23, "23rd"},   {24, "24th"},
        {31, "31st"}, {101, "101st"}, {102, "102nd"}, {111, "111th"}, {112, "112th"}, {113, "113th"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(labels[row.position - 1], QLatin1String(row.ordinal) + QStringLiteral(" from left of 115"));
    EXPECT_EQ(labels.first(), "leftmost of 115");
    EXPECT_EQ(labels.last(), "rightmost of 115");
}

TEST(TerminalSpatialReferencePolicy, DirectionAndTies) {
    const QUuid a = uuid("{00000000-0000-0000-0000-0000000000aa}");
    const QUuid b = uuid("{00000000-0000-0000-0000-0000000000bb}");
    const QUuid c = uuid("{00000000-0000-0000-0000-0000000000cc}");

    // Equal spreads read as a row.
    QHash<QUuid, QString> labels = descriptors({{b, 100, 100}, {a, 0, 0}});
    EXPECT_EQ(labels.value(a), "left of 2");
    EXPECT_EQ(labels.value(b), "right of 2");

    // Taller than wide: a column, even though b is further right.
    labels = descriptors({{a, 10, 300}, {b, 20, 0}});
    EXPECT_EQ(labels.value(b), "top of 2");
    EXPECT_EQ(labels.value(a), "bottom of 2");

    // Same x in a row: the higher one first; identical centres go by the
    // identifiers' upper-case text.
    labels = descriptors({{c, 0, 0}, {b, 0, 0}, {a, 500, 10}, {QUuid(), 0, -10}});
    EXPECT_EQ(labels.value(QUuid()), "leftmost of 4");
    EXPECT_EQ(labels.value(b), "2nd from left of 4");
    EXPECT_EQ(labels.value(c), "3rd from left of 4");
    EXPECT_EQ(labels.value(a), "rightmost of 4");

    // Coordinates are compared exactly.
    labels = descriptors({{b, 1e-9, 0}, {a, 0, 0}});
    EXPECT_EQ(labels.value(a), "left of 2");
}

TEST(TerminalSpatialReferencePolicy, CategorizedDescriptions) {
    const QUuid shell1 = QUuid::createUuid();
    const QUuid agent1 = QUuid::createUuid();
    const QUuid agent2 = QUuid::createUuid();
    QHash<QUuid, QString> described =
        categorizedDescriptors({{agent2, 1600, 0, true}, {shell1, 0, 0, false}, {agent1, 800, 0, true}});
    EXPECT_EQ(described.size(), 3);
    EXPECT_EQ(described.value(shell1), "all-terminal position: leftmost of 3; kind: plain shell, not a coding agent");
    EXPECT_EQ(described.value(agent1), "all-terminal position: middle of 3; coding-agent position: left of 2");
    EXPECT_EQ(described.value(agent2), "all-terminal position: rightmost of 3; coding-agent position: right of 2");

    // A lone agent among shells is alone among the agents.
    described = categorizedDescriptors({{shell1, 0, 0, false}, {agent1, 0, 600, true}});
    EXPECT_EQ(described.value(agent1),
              "all-terminal position: bottom of 2; coding-agent position: only visible terminal");
    EXPECT_EQ(described.value(shell1), "all-terminal position: top of 2; kind: plain shell, not a coding agent");

    const QUuid shell2 = QUuid::createUuid();
    const QUuid shell3 = QUuid::createUuid();
    described = categorizedDescriptors({{shell1, 0, 0, false}, {shell2, 800, 0, false}, {shell3, 1600, 0, false}});
    for (const QUuid& id : {shell1, shell2, shell3})
        EXPECT_TRUE(described.value(id).endsWith("; kind: plain shell, not a coding agent"))
            << described.value(id).toStdString();
    EXPECT_EQ(described.value(shell2), "all-terminal position: middle of 3; kind: plain shell, not a coding agent");

    EXPECT_TRUE(categorizedDescriptors({}).isEmpty());
}
