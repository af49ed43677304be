#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>

#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/WordRules.h"

using namespace qm::IntentAuthority;

namespace governing_clause_tests {

std::vector<std::pair<qsizetype, qsizetype>> spansOf(const QString& tool, const QJsonObject& args,
                                                     const QString& utterance) {
    std::vector<std::pair<qsizetype, qsizetype>> found;
    for (const BoundDataSpan& span : exactBoundDataSpans(tool, args, normalizedWords(utterance))) {
        found.emplace_back(span.lower, span.upper);
    }
    return found;
}

std::vector<qsizetype> sorted(const QSet<qsizetype>& set) {
    std::vector<qsizetype> values(set.cbegin(), set.cend());
    std::ranges::sort(values);
    return values;
}

}  // namespace governing_clause_tests

using namespace governing_clause_tests;

TEST(GoverningClause, DataValuesBindTheSpansTheyRepeat) {
    using Spans = std::vector<std::pair<qsizetype, qsizetype>>;
    struct Case {
        const char* tool;
        QJsonObject args;
        const char* utterance;
        Spans spans;
    };
    const Case cases[] = {
        {"send_prompt",
         {{"text", "run the tests"}, {"terminal", "codex"}},
         "Send run the tests to Codex.",
         {{1, 4}, {5, 6}}},
        // Every occurrence binds.
        {"open_app", {{"name", "notes"}}, "notes and Notes", {{0, 1}, {2, 3}}},
        // A longer value claims its words before a shorter one inside it.
        {"send_prompt",
         {{"text", "fix the page"}, {"terminal", "page"}},
         "tell page to fix the page",
         {{3, 6}, {1, 2}}},
        // Equal lengths bind in ascending order of their text.
        {"compose_email", {{"to", "bob"}, {"subject", "amy"}}, "bob amy", {{1, 2}, {0, 1}}},
        // In code-point order, not UTF-16 order.
        {"compose_email", {{"to", "𝐀"}, {"subject", "ａ"}}, "𝐀 ａ", {{1, 2}, {0, 1}}},
        // The gate's bound target counts as data.
        {"click_element", {{"_resolved_element_title", "Save As"}}, "click save as", {{1, 3}}},
        {"open_app", {{"name", "a much longer name"}}, "open name", {}},
        {"open_app", {{"name", "   "}}, "open notes", {}},
        {"open_app", {{"name", 3}}, "open 3", {}},
        {"open_app", {{"name", QJsonArray{"notes"}}}, "open notes", {}},
        {"open_app", {{"app", "notes"}}, "open notes", {}},
        {"close_all_terminals", {{"terminal", "codex"}}, "close codex", {}},
        {"no_such_tool", {{"name", "notes"}}, "open notes", {}},
        {"open_app", {{"name", "notes"}}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utterance);
        EXPECT_EQ(spansOf(c.tool, c.args, QString::fromUtf8(c.utterance)), c.spans);
    }
}

TEST(GoverningClause, ClauseBreaksFallAtTheWordsBeforeThem) {
    struct Case {
        const char* text;
        std::vector<qsizetype> offsets;
    };
    const Case cases[] = {
        {"type hello. then press enter", {2}},
        {"open notes.txt", {}},
        {"set pi to 3.14 now", {}},
        {"open safari?!", {2}},
        {"one; two! three? four", {1, 2, 3}},
        {"one\ntwo\rthree", {1, 2}},
        {"one\r\ntwo", {1}},
        {". leading stop", {}},
        {"first... second", {1}},
        {"no break at all", {}},
        {"", {}},
        // A ";" token of a governing intent is a break again.
        {"type ; then press enter", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sorted(authorityClauseBreakOffsets(QString::fromUtf8(c.text))), c.offsets);
    }
}

TEST(GoverningClause, ParaphrasedPayloadsDropTheirNarrowestGroundedWords) {
    struct Case {
        const char* payload;
        const char* utterance;
        std::vector<qsizetype> indices;
    };
    const Case cases[] = {
        {"fix tests", "fix the build then fix the tests", {4, 6}},
        // Equally narrow matches: the earliest wins.
        {"fix tests", "fix tests and fix tests", {0, 1}},
        // Protected and numeric words are carried too.
        {"Run all 3 suites", "tell codex to run all of the 3 suites", {3, 4, 7, 8}},
        // Not grounded: a word the user never said.
        {"fix tests quickly", "fix the tests", {}},
        // Grounded, but nothing meaningful to drop.
        {"it", "do it", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const QString folded = foldedText(QString::fromUtf8(c.utterance));
        EXPECT_EQ(
            sorted(semanticallyGroundedPayloadIndices(QString::fromUtf8(c.payload), folded, normalizedWords(folded))),
            c.indices);
    }
}

TEST(GoverningClause, TheGoverningIntentLeavesOutTheCallsData) {
    struct Case {
        const char* tool;
        QJsonObject args;
        const char* utterance;
        const char* governing;
    };
    const Case cases[] = {
        {"send_prompt", {{"text", "run the tests"}, {"terminal", "codex"}}, "Send run the tests to Codex.", "send to"},
        {"type_text", {{"text", "hello"}}, "type hello. then press enter", "type ; then press enter"},
        // A payload that says "not" does not negate the call carrying it.
        {"send_prompt",
         {{"text", "do not touch the database"}, {"terminal", "claude"}},
         "Tell Claude: do not touch the database",
         "tell"},
        // The only delivery verb lay inside the dictated text: the whole utterance governs.
        {"send_prompt",
         {{"text", "send the report"}, {"terminal", "codex"}},
         "Codex, send the report",
         "Codex, send the report"},
        // A paraphrase is dropped where it is grounded.
        {"send_prompt",
         {{"text", "Run all the tests"}, {"terminal", "codex"}},
         "tell codex to run all of the tests",
         "tell to of"},
        // A prompt for the reasoning model may be the whole utterance.
        {"deep_reasoning", {{"prompt", "why is the sky blue"}}, "Why is the sky blue?", ""},
        {"open_app", {{"name", "Safari"}}, "Safari", "Safari"},
        {"deliver_app_prompt",
         {{"text", "buy milk"}, {"name", "notes"}},
         "type in notes for example buy milk",
         "type in"},
        {"deliver_app_prompt",
         {{"text", "buy milk"}, {"name", "notes"}},
         "in notes for example buy milk",
         "in for example"},
        {"open_app", {{"name", "notes"}}, "", ""},
        {"open_app", {{"name", "mail"}}, "open notes", "open notes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utterance);
        EXPECT_EQ(governingAuthorityIntent(c.tool, c.args, QString::fromUtf8(c.utterance)).toStdString(), c.governing);
    }
}
