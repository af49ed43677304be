#include <algorithm>

#include <gtest/gtest.h>

#include "Agents/Chat/Transcript/AgentChatSearchPolicy.h"
#include "Agents/Chat/Transcript/AgentChatTextMatcher.h"
#include "Agents/Chat/Transcript/ChatTranscriptTestSupport.h"
#include "Foundation/Text/UnicodeText.h"

using namespace qm;
using namespace qm::chattest;

namespace qm::searchtests {

using Field = AgentChatSearchField;

namespace {

const AgentChatTimestamp t1 = at(1'700'000'000'000'000);

AgentChatMessage message(const QString& id, QList<AgentChatBlock> blocks, QList<AgentChatAttachment> attachments = {},
                         AgentChatRole role = AgentChatRole::assistant) {
    return AgentChatMessage{.id = id,
                            .role = role,
                            .blocks = std::move(blocks),
                            .attachments = std::move(attachments),
                            .createdAt = t1,
                            .isStreaming = false};
}

AgentChatMessage textMessage(const QString& id, const QString& text) {
    return message(id, {AgentChatBlock::text(id + s(".b"), text)});
}

AgentToolCall call(std::optional<QString> detail, std::optional<QString> output, std::optional<QString> diff,
                   QStringList locations) {
    return AgentToolCall{.id = s("call"),
                         .kind = AgentToolKind::edit,
                         .title = s("edit x"),
                         .detail = std::move(detail),
                         .status = AgentToolCallStatus::succeeded,
                         .output = std::move(output),
                         .diff = std::move(diff),
                         .locations = std::move(locations),
                         .startedAt = t1,
                         .finishedAt = t1};
}

QList<std::pair<Field, qsizetype>> fieldsAndOffsets(const AgentChatSearchResults& results) {
    QList<std::pair<Field, qsizetype>> out;
    for (const AgentChatSearchMatch& match : results.matches) out.append({match.field, match.characterOffset});
    return out;
}

}  // namespace

TEST(AgentChatSearchFields, RawValuesAreTheCaseNames) {
    EXPECT_EQ(rawValue(Field::toolLocation), s("toolLocation"));
    EXPECT_EQ(rawValue(Field::subagent), s("subagent"));
    EXPECT_EQ(agentChatSearchFieldFromRawValue(s("toolDiff")), Field::toolDiff);
    EXPECT_EQ(agentChatSearchFieldFromRawValue(s("tool_diff")), std::nullopt);
    EXPECT_EQ(agentChatSearchFieldFromRawValue(s("Text")), std::nullopt);
}

TEST(AgentChatTextMatcher, FoldsCaseDiacriticsAndCanonicalEquivalents) {
    const AgentChatTextMatcher matcher(s("cafe"));
    EXPECT_EQ(matcher.matches(s("CAFÉ")).size(), 1);
    EXPECT_EQ(matcher.matches(s("Cafe\u0301 au lait")), (QList<AgentChatTextMatch>{{0, 4, 0, 5}}));
    EXPECT_EQ(matcher.matches(s("Café")).size(), 1);
    // Width is not folded.
    EXPECT_TRUE(matcher.matches(s("ｃａｆｅ")).isEmpty());
    EXPECT_TRUE(AgentChatTextMatcher(s("ｃａｆｅ")).matches(s("cafe")).isEmpty());
    EXPECT_EQ(AgentChatTextMatcher(s("ｃａｆｅ")).matches(s("ＣＡＦＥ")).size(), 1);
    // An accented query finds the plain word and the decomposed one.
    EXPECT_EQ(AgentChatTextMatcher(s("CAFÉ")).matches(s("a cafe")), (QList<AgentChatTextMatch>{{2, 4, 2, 4}}));
    EXPECT_EQ(AgentChatTextMatcher(s("Café")).matches(s("CAFE\u0301")).size(), 1);
}

TEST(AgentChatTextMatcher, NeverSplitsACharacter) {
    // The "e" of a decomposed "é" is not a match on its own: the accent belongs to it.
    EXPECT_EQ(AgentChatTextMatcher(s("e")).matches(s("e\u0301")), (QList<AgentChatTextMatch>{{0, 1, 0, 2}}));
    // CR LF is one character: offsets and lengths count it once.
    EXPECT_EQ(AgentChatTextMatcher(s("b")).matches(s("a\r\nb")), (QList<AgentChatTextMatch>{{2, 1, 3, 1}}));
    EXPECT_EQ(AgentChatTextMatcher(s("a\r\nb")).matches(s("xA\r\nB")), (QList<AgentChatTextMatch>{{1, 3, 1, 4}}));
    // Line breaks far apart, a lone CR among them, counted once each before a match.
    const QString lines = s("Line one\r\nline two\r\r\n\r\nthe WORD at\r\nword");
    EXPECT_EQ(AgentChatTextMatcher(s("word")).matches(lines),
              (QList<AgentChatTextMatch>{{24, 4, 27, 4}, {32, 4, 36, 4}}));
    EXPECT_EQ(AgentChatTextMatcher(s("line")).matches(lines), (QList<AgentChatTextMatch>{{0, 4, 0, 4}, {9, 4, 10, 4}}));
    EXPECT_EQ(AgentChatTextMatcher(s("o\r\r\n\r\nt")).matches(lines), (QList<AgentChatTextMatch>{{16, 5, 17, 7}}));
}

namespace {

// The matches as the folded text alone finds them, one character boundary after another.
QList<AgentChatTextMatch> foldedMatches(const QString& text, const QString& query) {
    const QString needle = UnicodeText::FoldedText(query.trimmed(), UnicodeText::looseSearch).folded();
    const UnicodeText::FoldedText folded(text, UnicodeText::looseSearch);
    const std::vector<qsizetype>& boundaries = folded.characterBoundaries();
    const auto characterAt = [&](qsizetype offset) {
        return qsizetype(std::find(boundaries.begin(), boundaries.end(), offset) - boundaries.begin());
    };
    QList<AgentChatTextMatch> found;
    for (auto range = folded.find(needle); range; range = folded.find(needle, range->end()))
        found.append({characterAt(range->start), characterAt(range->end()) - characterAt(range->start), range->start,
                      range->length});
    return found;
}

}  // namespace

TEST(AgentChatTextMatcher, TypographicPunctuationIsSearchedAsASCII) {
    const struct {
        const char16_t* text;
        const char16_t* query;
        QList<AgentChatTextMatch> matches;
    } cases[] = {
        {u"That\u2019s the Range \u2192 range", u"range", {{11, 5, 11, 5}, {19, 5, 19, 5}}},
        {u"it\u2019s IT\u2019S", u"\u2019s", {{2, 2, 2, 2}, {7, 2, 7, 2}}},
        {u"a\r\n\u2014b\u2014\r\nB", u"\u2014b", {{2, 2, 3, 2}}},
        {u"a\r\n\u2014b\u2014\r\nB", u"b", {{3, 1, 4, 1}, {6, 1, 8, 1}}},
        {u"\u201crange\u201d", u"\u201cRANGE\u201d", {{0, 7, 0, 7}}},
        {u"no dash - here", u"\u2014", {}},
        // Beside a letter beyond ASCII the text is folded as before.
        {u"caf\u00e9 \u2014 cafe", u"cafe", {{0, 4, 0, 4}, {7, 4, 7, 4}}},
        {u"\u2014\u0301e", u"\u2014", {{0, 1, 0, 2}}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const QString query = QString::fromUtf16(c.query);
        EXPECT_EQ(AgentChatTextMatcher(query).matches(text), c.matches) << text.toStdString();
        EXPECT_EQ(AgentChatTextMatcher(query).matches(text), foldedMatches(text, query)) << text.toStdString();
    }
    // Punctuation and its neighbours beside ASCII, CR LF and one another: whichever the search
    // takes as ASCII, it finds what the folded text does.
    constexpr std::pair<char16_t, char16_t> punctuation[] = {{0x0080, 0x02FF}, {0x2000, 0x21FF}};
    for (const auto& [first, last] : punctuation)
        for (char16_t unit = first; unit <= last; ++unit) {
            const QString mark(QChar{unit});
            const QString text = s("Xa") + mark + s("\r\n") + mark + mark + u'\r' + mark + s("b");
            EXPECT_EQ(AgentChatTextMatcher(mark).matches(text), foldedMatches(text, mark)) << int(unit);
            EXPECT_EQ(AgentChatTextMatcher(s("a") + mark).matches(text), foldedMatches(text, s("a") + mark))
                << int(unit);
            EXPECT_EQ(AgentChatTextMatcher(mark + s("B")).matches(text), foldedMatches(text, mark + s("B")))
                << int(unit);
        }
}

TEST(AgentChatTextMatcher, TrimsTheQueryAndMatchesNothingWhenEmpty) {
    EXPECT_EQ(AgentChatTextMatcher(s("  tests \n")).query(), s("tests"));
    EXPECT_TRUE(AgentChatTextMatcher(s(" \n\t ")).isEmpty());
    EXPECT_TRUE(AgentChatTextMatcher(s(" \n\t ")).matches(s(" \n\t ")).isEmpty());
}

TEST(AgentChatTextMatcher, OffsetsCountUserPerceivedCharacters) {
    // An emoji of two code units, a family of seven and a decomposed accent before the match.
    const QString text = s("😀👨‍👩‍👧é\u0301e\u0301 Build build");
    const QList<AgentChatTextMatch> found = AgentChatTextMatcher(s("build")).matches(text);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].characterOffset, 5);
    EXPECT_EQ(found[0].characterLength, 5);
    EXPECT_EQ(text.mid(found[0].utf16Offset, found[0].utf16Length), s("Build"));
    EXPECT_EQ(found[1].characterOffset, 11);
    EXPECT_EQ(text.mid(found[1].utf16Offset, found[1].utf16Length), s("build"));
}

TEST(AgentChatTextMatcher, MatchesDoNotOverlap) {
    EXPECT_EQ(AgentChatTextMatcher(s("aa")).matches(s("aaaa")),
              (QList<AgentChatTextMatch>{{0, 2, 0, 2}, {2, 2, 2, 2}}));
    EXPECT_EQ(AgentChatTextMatcher(s("ÀÀ")).matches(s("àààà")).size(), 2);
}

TEST(AgentChatSearch, BlankQueriesGiveTheEmptyResults) {
    const QList<AgentChatMessage> messages{textMessage(s("m"), s("  \n "))};
    EXPECT_EQ(AgentChatSearchPolicy::search(messages, s(" \n\t "), 10), AgentChatSearchResults::empty());
    EXPECT_EQ(AgentChatSearchResults::empty().totalCount, 0);
    EXPECT_TRUE(AgentChatSearchResults::empty().query.isEmpty());
}

TEST(AgentChatSearch, SearchesTheTrimmedQuery) {
    const auto results =
        AgentChatSearchPolicy::search({textMessage(s("m"), s("run the tests, then Tests again"))}, s("  tests\n"), 10);
    EXPECT_EQ(results.query, s("tests"));
    EXPECT_EQ(results.totalCount, 2);
    ASSERT_EQ(results.matches.size(), 2);
    EXPECT_EQ(results.matches[0].characterOffset, 8);
    EXPECT_EQ(results.matches[1].characterOffset, 20);
    EXPECT_EQ(results.matches[0].id, s("m|m.b|text|0|8"));
    EXPECT_EQ(results.matches[0].messageID, s("m"));
    EXPECT_EQ(results.matches[0].blockID, s("m.b"));
    EXPECT_EQ(results.matches[0].blockIndex, 0);
    EXPECT_EQ(results.matches[0].characterLength, 5);
}

TEST(AgentChatSearch, FindsAccentsAndCapitalsButNotFullWidth) {
    const QList<AgentChatMessage> messages{textMessage(s("m0"), s("CAFÉ")), textMessage(s("m1"), s("Cafe\u0301")),
                                           textMessage(s("m2"), s("ｃａｆｅ")), textMessage(s("m3"), s("café"))};
    const auto results = AgentChatSearchPolicy::search(messages, s("cafe"), 20'000);
    EXPECT_EQ(results.totalCount, 3);
    ASSERT_EQ(results.matches.size(), 3);
    EXPECT_EQ(results.matches[0].messageIndex, 0);
    EXPECT_EQ(results.matches[1].messageIndex, 1);
    EXPECT_EQ(results.matches[1].characterLength, 4);
    EXPECT_EQ(results.matches[2].messageIndex, 3);
}

TEST(AgentChatSearch, StoresUpToTheLimitAndCountsEverything) {
    const QList<AgentChatMessage> messages{textMessage(s("m"), s("x x x x x x x x x x"))};
    const auto three = AgentChatSearchPolicy::search(messages, s("x"), 3);
    EXPECT_EQ(three.matches.size(), 3);
    EXPECT_EQ(three.totalCount, 10);
    EXPECT_EQ(three.matches[2].characterOffset, 4);
    EXPECT_EQ(AgentChatSearchPolicy::search(messages, s("x"), 0).matches.size(), 1);
    EXPECT_EQ(AgentChatSearchPolicy::search(messages, s("x"), -5).matches.size(), 1);
    EXPECT_EQ(AgentChatSearchPolicy::search(messages, s("x"), 0).totalCount, 10);
    EXPECT_EQ(
        AgentChatSearchPolicy::search(messages, s("x"), AgentChatSearchPolicy::viewStoredMatchLimit).matches.size(),
        10);
}

TEST(AgentChatSearch, DoubledLettersMatchWithoutOverlap) {
    const auto results = AgentChatSearchPolicy::search({textMessage(s("m"), s("oooo"))}, s("oo"), 10);
    EXPECT_EQ(fieldsAndOffsets(results), (QList<std::pair<Field, qsizetype>>{{Field::text, 0}, {Field::text, 2}}));
}

TEST(AgentChatSearch, AttachmentsComeFirstAndCountFromTheJoinedText) {
    const AgentChatMessage withFile = message(
        s("u1"), {AgentChatBlock::text(s("u1.text"), s("see report.pdf"))},
        {AgentChatAttachment{s("f1"), s("notes.txt"), s("/home/me/report.pdf"), AgentChatAttachment::State::attached}},
        AgentChatRole::user);
    const auto results = AgentChatSearchPolicy::search({withFile}, s("report"), 10);
    ASSERT_EQ(results.matches.size(), 2);
    const AgentChatSearchMatch& attachment = results.matches[0];
    EXPECT_EQ(attachment.field, Field::attachment);
    // "notes.txt" (9), the line feed, then "/home/me/" (9).
    EXPECT_EQ(attachment.characterOffset, 9 + 1 + 9);
    EXPECT_EQ(attachment.blockID, std::nullopt);
    EXPECT_EQ(attachment.blockIndex, std::nullopt);
    EXPECT_EQ(attachment.id, s("u1|message|attachment|0|19"));
    EXPECT_EQ(results.matches[1].field, Field::text);
    EXPECT_EQ(results.matches[1].characterOffset, 4);
}

TEST(AgentChatSearch, SearchesEveryFieldOfAToolCallInOrder) {
    const AgentToolCall edit =
        call(s("edit detail"), s("edit output"), s("+edit diff"), {s("a/edit.c"), s("b/edit.h")});
    const auto results = AgentChatSearchPolicy::search(
        {message(s("m"), {AgentChatBlock::text(s("t"), s("no match")), AgentChatBlock::toolCall(edit)})}, s("edit"),
        100);
    EXPECT_EQ(fieldsAndOffsets(results), (QList<std::pair<Field, qsizetype>>{{Field::toolTitle, 0},
                                                                             {Field::toolDetail, 0},
                                                                             {Field::toolOutput, 0},
                                                                             {Field::toolDiff, 1},
                                                                             {Field::toolLocation, 2},
                                                                             {Field::toolLocation, 2}}));
    EXPECT_EQ(results.matches[4].id, s("m|call|toolLocation|0|2"));
    EXPECT_EQ(results.matches[5].id, s("m|call|toolLocation|1|2"));
    EXPECT_EQ(results.matches[5].blockIndex, 1);
    EXPECT_EQ(results.matches[5].blockID, s("call"));

    // Without detail and output: title, diff and locations only.
    const auto sparse = AgentChatSearchPolicy::search(
        {message(s("m"), {AgentChatBlock::toolCall(call(std::nullopt, std::nullopt, s("edit"), {s("edit")}))})},
        s("edit"), 100);
    EXPECT_EQ(fieldsAndOffsets(sparse), (QList<std::pair<Field, qsizetype>>{
                                            {Field::toolTitle, 0}, {Field::toolDiff, 0}, {Field::toolLocation, 0}}));
}

TEST(AgentChatSearch, PermissionPiecesKeepTheirPositions) {
    const AgentPermissionRequest request{
        .id = s("perm"),
        .title = s("Allow git push?"),
        .detail = std::nullopt,
        .description = std::nullopt,
        .options = {AgentPermissionOption{s("o1"), s("Allow once"), AgentPermissionOptionKind::allowOnce},
                    AgentPermissionOption{s("o2"), s("Always allow"), AgentPermissionOptionKind::allowAlways}},
        .toolCallID = std::nullopt,
        .requestedAt = t1,
        .resolution = std::nullopt,
        .resolvedAt = std::nullopt};
    const auto results =
        AgentChatSearchPolicy::search({message(s("m"), {AgentChatBlock::permission(request)})}, s("allow"), 10);
    ASSERT_EQ(results.matches.size(), 3);
    EXPECT_EQ(results.matches[0].id, s("m|perm|permission|0|0"));
    EXPECT_EQ(results.matches[1].id, s("m|perm|permission|4|0"));
    EXPECT_EQ(results.matches[2].id, s("m|perm|permission|5|7"));

    AgentPermissionRequest answered = request;
    answered.description = s("It will allow pushing");
    answered.resolution = s("Allowed");
    const auto more =
        AgentChatSearchPolicy::search({message(s("m"), {AgentChatBlock::permission(answered)})}, s("allow"), 10);
    ASSERT_EQ(more.matches.size(), 5);
    EXPECT_EQ(more.matches[1].id, s("m|perm|permission|2|8"));
    EXPECT_EQ(more.matches[2].id, s("m|perm|permission|3|0"));
}

TEST(AgentChatSearch, SearchesThinkingPlansAndSubagents) {
    const AgentSubagent helper{.id = s("sa1"),
                               .path = s("team/tester"),
                               .task = s("run the tests"),
                               .model = std::nullopt,
                               .message = s("tests pass"),
                               .status = AgentSubagentStatus::running};
    const AgentChatMessage work = message(
        s("m"), {AgentChatBlock::thinking(s("th"), s("which tests?"), t1),
                 AgentChatBlock::plan(s("m.plan"), {AgentPlanEntry{s("1"), s("read"), AgentPlanEntryStatus::done},
                                                    AgentPlanEntry{s("2"), s("write tests"), {}}}),
                 AgentChatBlock::subagents(s("m.subagents"), {helper})});
    const auto results = AgentChatSearchPolicy::search({work}, s("test"), 100);
    EXPECT_EQ(fieldsAndOffsets(results), (QList<std::pair<Field, qsizetype>>{{Field::thinking, 6},
                                                                             {Field::plan, 6},
                                                                             {Field::subagent, 0},
                                                                             {Field::subagent, 12},
                                                                             {Field::subagent, 27},
                                                                             {Field::subagent, 33}}));
    EXPECT_EQ(results.matches[1].id, s("m|m.plan|plan|1|6"));
    EXPECT_EQ(results.matches[2].id, s("m|m.subagents|subagent|0|0"));
    // The status raw value is searched too: "tester\nteam/tester\nrun the tests\ntests pass\nrunning".
    EXPECT_EQ(AgentChatSearchPolicy::search({work}, s("running"), 10).matches.size(), 1);
}

TEST(AgentChatSearch, SameOffsetInDifferentPiecesHasDifferentIds) {
    const AgentToolCall twice = call(s("log"), s("log"), std::nullopt, {s("log"), s("log")});
    const auto results =
        AgentChatSearchPolicy::search({message(s("m"), {AgentChatBlock::toolCall(twice)})}, s("log"), 10);
    ASSERT_EQ(results.matches.size(), 4);
    QStringList ids;
    for (const AgentChatSearchMatch& match : results.matches) ids.append(match.id);
    ids.removeDuplicates();
    EXPECT_EQ(ids.size(), 4);
}

TEST(AgentChatSearch, OffsetsCountUserPerceivedCharacters) {
    const auto results =
        AgentChatSearchPolicy::search({textMessage(s("m"), s("👍🏽 re\u0301sume\u0301 Resume"))}, s("resume"), 10);
    ASSERT_EQ(results.matches.size(), 2);
    EXPECT_EQ(results.matches[0].characterOffset, 2);
    EXPECT_EQ(results.matches[0].characterLength, 6);
    EXPECT_EQ(results.matches[1].characterOffset, 9);
}

}  // namespace qm::searchtests
