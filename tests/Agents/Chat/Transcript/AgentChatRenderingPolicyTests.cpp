#include <limits>

#include <gtest/gtest.h>

#include "Agents/Chat/Transcript/AgentChatRenderingPolicy.h"
#include "Agents/Chat/Transcript/AgentMarkdownTablePolicy.h"
#include "Agents/Chat/Transcript/ChatTranscriptTestSupport.h"

using namespace qm;
using namespace qm::chattest;

namespace qm::renderingtests {

using Window = AgentChatRenderingPolicy::MessageWindow;

namespace {

Window window(qsizetype lower, qsizetype upper, qsizetype page, qsizetype pageCount, qsizetype total) {
    return Window{.range = {.lower = lower, .upper = upper}, .page = page, .pageCount = pageCount, .totalCount = total};
}

std::optional<AgentMarkdownTablePolicy::Table> tableOf(const char* text, qsizetype index = 0) {
    return AgentMarkdownTablePolicy::table(s(text).split(u'\n'), index);
}

}  // namespace

TEST(AgentChatMessageWindow, NoItemsGiveOneEmptyPage) {
    EXPECT_EQ(AgentChatRenderingPolicy::messageWindow(0, 0, 12), window(0, 0, 0, 1, 0));
    EXPECT_EQ(AgentChatRenderingPolicy::messageWindow(0, 3, 12), window(0, 0, 0, 1, 0));
}

TEST(AgentChatMessageWindow, PagesCountBackFromTheNewestEnd) {
    using AgentChatRenderingPolicy::messageWindow;
    EXPECT_EQ(messageWindow(25, 0, AgentChatRenderingPolicy::transcriptPageSize), window(13, 25, 0, 3, 25));
    EXPECT_EQ(messageWindow(25, 1, 12), window(1, 13, 1, 3, 25));
    EXPECT_EQ(messageWindow(25, 2, 12), window(0, 1, 2, 3, 25));
    EXPECT_EQ(messageWindow(25, 7, 12), window(0, 1, 2, 3, 25));
    EXPECT_EQ(messageWindow(24, 0, 12), window(12, 24, 0, 2, 24));
    EXPECT_EQ(messageWindow(24, 1, 12), window(0, 12, 1, 2, 24));
    EXPECT_EQ(messageWindow(5, 0, AgentChatRenderingPolicy::messageBlockPageSize), window(0, 5, 0, 1, 5));
    EXPECT_EQ(messageWindow(17, 1, 8), window(1, 9, 1, 3, 17));
}

TEST(AgentChatMessageWindow, OutOfRangeArgumentsAreClamped) {
    using AgentChatRenderingPolicy::messageWindow;
    EXPECT_EQ(messageWindow(3, 0, 0), window(2, 3, 0, 3, 3));
    EXPECT_EQ(messageWindow(3, 1, -4), window(1, 2, 1, 3, 3));
    EXPECT_EQ(messageWindow(25, -2, 12), window(13, 25, 0, 3, 25));
    EXPECT_EQ(messageWindow(-6, 0, 12), window(0, 0, 0, 1, 0));
    const qsizetype huge = std::numeric_limits<qsizetype>::max();
    const Window last = messageWindow(huge, huge, 12);
    EXPECT_EQ(last.range.lower, 0);
    EXPECT_EQ(last.range.upper, huge % 12);
    EXPECT_EQ(last.pageCount, huge / 12 + 1);
}

TEST(AgentChatRenderedTail, ShowsTheLastCharactersBehindAnEllipsisWithoutCuttingOneApart) {
    // "e" and a combining acute accent are one character of two units.
    const QString accented = QStringLiteral("abe\u0301d");
    const struct {
        QString text;
        qsizetype limit;
        QString shown;
        qsizetype shownCharacters;
        qsizetype total;
    } cases[] = {
        {QStringLiteral("abc"), 3, QStringLiteral("abc"), 3, 3},
        {QStringLiteral("abcdef"), 2, QStringLiteral("\u2026ef"), 2, 6},
        {QStringLiteral("abc"), 0, QStringLiteral("\u2026c"), 1, 3},
        {accented, 2, QStringLiteral("\u2026e\u0301d"), 2, 4},
        {accented, 4, accented, 4, 4},
        {QString(), 5, QString(), 0, 0},
    };
    for (const auto& c : cases) {
        const AgentChatRenderingPolicy::RenderedText tail = AgentChatRenderingPolicy::renderedTail(c.text, c.limit);
        EXPECT_EQ(tail.text, c.shown) << c.text.toStdString() << " " << c.limit;
        EXPECT_EQ(tail.shownCharacters, c.shownCharacters) << c.text.toStdString() << " " << c.limit;
        EXPECT_EQ(tail.totalCharacters, c.total) << c.text.toStdString() << " " << c.limit;
    }
}

TEST(AgentMarkdownTable, ReadsHeaderSeparatorAndRows) {
    const auto table = tableOf("| Name | Size |\n| --- | :---: |\n| a.txt | 3 |\n| b.txt | 10 |\nAfter the table");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->headers, (QStringList{s("Name"), s("Size")}));
    EXPECT_EQ(table->rows, (QList<QStringList>{{s("a.txt"), s("3")}, {s("b.txt"), s("10")}}));
    EXPECT_EQ(table->consumedLines, 4);
}

TEST(AgentMarkdownTable, StartsAtTheGivenLine) {
    const char* text = "Some prose\n\ta | b  \n---|:---\nx|y";
    EXPECT_EQ(tableOf(text, 0), std::nullopt);
    const auto table = tableOf(text, 1);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->headers, (QStringList{s("a"), s("b")}));
    EXPECT_EQ(table->rows, (QList<QStringList>{{s("x"), s("y")}}));
    EXPECT_EQ(table->consumedLines, 3);
    EXPECT_EQ(tableOf(text, -1), std::nullopt);
    EXPECT_EQ(tableOf(text, 3), std::nullopt);
    EXPECT_EQ(tableOf(text, 9), std::nullopt);
}

TEST(AgentMarkdownTable, AHeaderOnTheLastLineIsNoTable) { EXPECT_EQ(tableOf("text\n| a | b |", 1), std::nullopt); }

TEST(AgentMarkdownTable, LinesWithoutTwoCellsAreNoTableLines) {
    EXPECT_EQ(tableOf("no pipe here\n| --- | --- |"), std::nullopt);
    EXPECT_EQ(tableOf("| one cell |\n| --- |"), std::nullopt);
    EXPECT_EQ(tableOf("| a | b |\nno pipe"), std::nullopt);
}

TEST(AgentMarkdownTable, SeparatorCellsNeedThreeDashes) {
    EXPECT_EQ(tableOf("| a | b |\n| -- | --- |"), std::nullopt);
    EXPECT_EQ(tableOf("| a | b |\n| :--: | --- |"), std::nullopt);
    EXPECT_EQ(tableOf("| a | b |\n| :-- | --- |"), std::nullopt);
    EXPECT_EQ(tableOf("| a | b |\n| -x- | --- |"), std::nullopt);
    EXPECT_EQ(tableOf("| a | b |\n| - - - | --- |"), std::nullopt);
    EXPECT_TRUE(tableOf("| a | b |\n| :---: | ---: |"));
    EXPECT_EQ(tableOf("| a | b | c |\n| --- | --- |"), std::nullopt);
}

TEST(AgentMarkdownTable, ARowOfAnotherWidthEndsTheTable) {
    const auto table = tableOf("| a | b |\n|---|---|\n| 1 | 2 |\n| 1 | 2 | 3 |\n| 4 | 5 |");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rows, (QList<QStringList>{{s("1"), s("2")}}));
    EXPECT_EQ(table->consumedLines, 3);
}

TEST(AgentMarkdownTable, AnEscapedPipeStaysInItsCell) {
    const auto table = tableOf("| expression | meaning |\n| --- | --- |\n| a \\| b | either \\\\ or |");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rows, (QList<QStringList>{{s("a \\| b"), s("either \\\\ or")}}));
    // A trailing escaped pipe is the cell's, not the line's end.
    const auto trailing = tableOf("a | b \\|\n--- | ---");
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->headers, (QStringList{s("a"), s("b \\|")}));
    // A lone backslash at the end stays.
    EXPECT_EQ(tableOf("a | b\\\n--- | ---")->headers, (QStringList{s("a"), s("b\\")}));
}

TEST(AgentMarkdownTable, OuterPipesAreOptional) {
    const auto table = tableOf("left | right\n--- | ---\n1 | 2");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->headers, (QStringList{s("left"), s("right")}));
    EXPECT_EQ(table->consumedLines, 3);
    // An empty inner cell stays; only an empty first or last cell beside an outer pipe goes.
    EXPECT_EQ(tableOf("| a || c |\n|---|---|---|")->headers, (QStringList{s("a"), QString(), s("c")}));
}

}  // namespace qm::renderingtests
