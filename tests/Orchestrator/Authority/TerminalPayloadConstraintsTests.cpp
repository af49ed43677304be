#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QJsonObject>

#include "Orchestrator/Authority/TerminalPayloadConstraints.h"

using namespace qm::IntentAuthority;

namespace payload_constraint_tests {

using Requirements = std::vector<std::vector<std::string>>;

Requirements plain(const QList<TerminalPayloadRequirement>& requirements) {
    Requirements out;
    for (const TerminalPayloadRequirement& requirement : requirements) {
        std::vector<std::string> words;
        for (const QString& word : requirement) words.push_back(word.toStdString());
        out.push_back(words);
    }
    return out;
}

QJsonObject toTerminal(const char* terminal) { return {{"terminal", terminal}}; }

// A bound title the binder matched to a near-miss of the spoken words.
QJsonObject nearTitle(const char* title) {
    return {{"_resolved_terminal_title", title},
            {"_resolved_terminal_user_reference_kind", "unique_near_spoken_title"}};
}

}  // namespace payload_constraint_tests

using namespace payload_constraint_tests;

TEST(TerminalPayloadConstraints, SpokenConstraintsAndDirectivesBecomeRequirements) {
    struct Case {
        QJsonObject args;
        const char* utterance;
        Requirements constraints;
        Requirements directives;
    };
    const Case cases[] = {
        {toTerminal("codex"),
         "Tell Codex to fix the login page and don't change the API.",
         {},
         {{"fix", "page"}, {"not", "change", "api"}}},
        {toTerminal("claude"),
         "Ask Claude to refactor the parser, keep the public API unchanged.",
         {{"keep", "the", "public", "api", "unchanged"}},
         {{"refactor", "parser"}}},
        // Words before the target are no directive; a bare "submit it" after a directive is the delivery itself.
        {toTerminal("codex"),
         "Send this to Codex: please add tests for the parser, then submit it.",
         {},
         {{"add", "parser"}}},
        {toTerminal("codex"),
         "tell codex to update the docs and limit it to 200 words.",
         {{"limit", "200", "words"}},
         {{"update", "docs"}, {"limit", "200", "words"}}},
        // A number is a constraint marker; the cut falls after the reference.
        {toTerminal("codex"), "tell codex to use 4 spaces", {{"use", "4", "spaces"}}, {{"use", "4", "spaces"}}},
        // Markers and numbers alone are no requirement.
        {toTerminal("codex"), "tell codex to keep 4", {}, {{"keep", "4"}}},
        // The reference must share a clause with the delivery verb.
        {toTerminal("codex"), "Codex, send the fix", {}, {}},
        {QJsonObject{}, "run the tests", {}, {}},
        {toTerminal("codex"), "run the tests and keep the logs", {}, {}},
        // A constraint in a clause that never names the agent still counts after the delivery clause.
        {toTerminal("codex"),
         "tell codex to deploy. ensure the cache stays warm",
         {{"ensure", "the", "cache", "stays", "warm"}},
         {{"deploy"}}},
        // A fragment wholly before the delivery verb is not read.
        {toTerminal("codex"), "keep 2 copies and then tell codex to deploy", {}, {{"deploy"}}},
        // A marker before the fragment's own delivery verb to the agent is that delivery's preface.
        {toTerminal("codex"), "tell codex to deploy. keep in mind to tell codex the version", {}, {{"deploy"}}},
        // A trailing "please" opens no core; an earlier one does.
        {toTerminal("codex"), "tell codex to deploy please", {}, {{"deploy"}}},
        {toTerminal("codex"), "tell codex. please rerun the flaky suite", {}, {{"rerun", "suite"}}},
        // The bound title is a reference too.
        {QJsonObject{{"_resolved_terminal_title", "Nova"}},
         "tell nova to never push to main",
         {},
         {{"never", "push", "main"}}},
        // A misheard title names the agent only when the binder says the title was spoken so.
        {nearTitle("Nova"), "tell novo to fix the login page", {}, {{"fix", "page"}}},
        // The misheard name is where the constraint starts, not a word the prompt must repeat.
        {nearTitle("Nova"), "tell novo to keep the cache warm", {{"keep", "the", "cache", "warm"}}, {{"keep", "warm"}}},
        {nearTitle("Nova"), "tell novo to deploy. keep in mind to tell novo the version", {}, {{"deploy"}}},
        {QJsonObject{{"_resolved_terminal_title", "Nova"}}, "tell novo to fix the login page", {}, {}},
        // "do" or "make" before a marker opens a new constraint at the conjunction.
        {toTerminal("codex"),
         "tell codex to fix it and do keep the logs",
         {{"keep", "the", "logs"}},
         {{"fix"}, {"keep", "logs"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utterance);
        const QString utterance = QString::fromUtf8(c.utterance);
        EXPECT_EQ(plain(terminalPayloadConstraintRequirements(c.args, utterance)), c.constraints);
        EXPECT_EQ(plain(terminalPayloadDirectiveRequirements(c.args, utterance)), c.directives);
    }
}

TEST(TerminalPayloadConstraints, APromptMustKeepEveryRequirementInOrder) {
    struct Case {
        const char* utterance;
        const char* payload;
        bool preserved;
    };
    const Case cases[] = {
        {"Tell Codex to fix the login page and don't change the API.", "Fix the login page and do not change the API",
         true},
        {"Tell Codex to fix the login page and don't change the API.", "Fix the login page without changing the API",
         false},
        {"Tell Codex to fix the login page and don't change the API.", "Don't change the API. Fix the login page.",
         true},
        {"Tell Codex to fix the login page and don't change the API.", "Fix the login page", false},
        {"tell codex to update the docs and limit it to 200 words.", "Update the docs and limit it to 200 words", true},
        {"tell codex to update the docs and limit it to 200 words.", "Update the docs, max 200 words", false},
        {"tell codex to update the docs and limit it to 200 words.", "limit it to 200 words and update the docs", true},
        {"Ask Codex to refactor the parser, keep the public API unchanged.", "Refactor the parser", false},
        {"tell codex to keep 4", "Keep 4", true},
        {"run the tests", "anything at all", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.utterance) + " / " + c.payload);
        EXPECT_EQ(terminalPayloadPreservesConstraints(toTerminal("codex"), QString::fromUtf8(c.utterance),
                                                      QString::fromUtf8(c.payload)),
                  c.preserved);
    }
}

TEST(TerminalPayloadConstraints, NumericWordsAreNumbersInAnyScript) {
    const std::pair<const char*, bool> cases[] = {
        {"200", true}, {"٣", true}, {"½", true}, {"2b", false}, {"v2", false}, {"", false}, {"x", false},
    };
    for (const auto& [word, numeric] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(isNumericWord(QString::fromUtf8(word)), numeric);
    }
}
