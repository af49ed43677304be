#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "Orchestrator/Authority/GoverningClause.h"
#include "Orchestrator/Authority/Negation.h"
#include "Orchestrator/Authority/WordRules.h"

using namespace qm::IntentAuthority;

TEST(Negation, DismissivePrefaceNegatesNothing) {
    struct Case {
        const char* text;
        qsizetype negation;
        QList<qsizetype> actions;
        bool dismissive;
    };
    // Words: not(0) worry(1) just(2) open(3) it(4)
    const Case cases[] = {
        {"don't worry, just open it", 0, {3}, true},
        {"don't worry, open it", 0, {2}, false},
        {"never mind that, close the window", 0, {3}, true},
        {"don't mind if you close it", 0, {4}, false},
        {"don't care to close it", 0, {3}, false},
        {"don't worry about it", 0, {}, false},
        {"don't worry about it", 0, {1}, false},
        {"don't know, just open it", 0, {3}, false},
        {"I don't care, open it", 1, {4}, true},
        {"don't worry", 1, {}, false},
        {"don't worry", -1, {}, false},
        {"don't worry, just open it", 0, {0, 3}, true},
        // Positions the caller got wrong are refused, never read past the words.
        {"don't worry, just open it", 0, {9}, false},
        {"don't worry, just open it", 5, {9}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isNonGoverningNegationPreface(normalizedWords(QString::fromUtf8(c.text)), c.negation, c.actions),
                  c.dismissive)
            << c.text << " @" << c.negation;
    }
}

TEST(Negation, EffectNegatedInItsOwnClause) {
    struct Case {
        const char* text;
        bool negated;
    };
    const Case cases[] = {
        {"", false},
        {"don't open it", true},
        {"don\u2019t open it", true},
        {"never close Safari", true},
        {"do not send the message", true},
        {"don't worry, just open the browser", false},
        {"don't mind if you close it", true},
        {"don't care to close it", true},
        {"close the window, but not Safari", true},
        {"close it, or not", true},
        {"actually don't", true},
        {"not now", true},
        {"not quite", false},
        {"is it not", false},
        {"I don't know. Open the browser.", false},
        {"I don't know; open the browser", false},
        {"I don't know! Open the browser", false},
        {"Open the browser. I don't know", false},
        {"open notes.txt, not readme", false},
        {"open notes.txt but not readme", true},
        {"open the browser", false},
        // The ";" of a governing intent is a clause break as well.
        {"i ; not know ; open the browser", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(effectIsExplicitlyNegated(QStringLiteral("open_app"), {}, QString::fromUtf8(c.text)), c.negated)
            << c.text;
    }
}

TEST(Negation, DictatedTextNegatesNothingInTheGoverningIntent) {
    const QString utterance = QStringLiteral("type don't send it");
    const QJsonObject args{{"text", "don't send it"}};
    EXPECT_TRUE(effectIsExplicitlyNegated(QStringLiteral("type_text"), args, utterance));
    EXPECT_FALSE(effectIsExplicitlyNegated(QStringLiteral("type_text"), args,
                                           governingAuthorityIntent(QStringLiteral("type_text"), args, utterance)));
    const QString twoClauses = QStringLiteral("Type hello. Don't send it");
    const QJsonObject hello{{"text", "hello"}};
    EXPECT_TRUE(effectIsExplicitlyNegated(QStringLiteral("type_text"), hello,
                                          governingAuthorityIntent(QStringLiteral("type_text"), hello, twoClauses)));
}

TEST(Negation, ProposedTargetAfterANegation) {
    struct Case {
        const char* tool;
        QJsonObject args;
        const char* intent;
        bool negated;
    };
    const Case cases[] = {
        {"open_app", {{"name", "Chrome"}}, "open Safari, not Chrome", true},
        {"open_app", {{"name", "Safari"}}, "open Safari, not Chrome", false},
        {"open_app", {{"name", "Google Chrome"}}, "open Safari, not Google Chrome", true},
        {"open_app", {{"name", "Google Chrome"}}, "open Safari, not Google", false},
        {"open_app", {{"name", "Chrome"}}, "don't open Chrome", true},
        {"open_app", {{"name", "Chrome"}}, "not now. open Chrome", false},
        {"open_app", {{"name", "Chrome"}}, "open Chrome", false},
        {"open_app", {{"name", 4}}, "open Safari, not 4", false},
        {"open_app", {}, "", false},
        // Any string argument counts, whatever its key.
        {"close_window", {{"window", "Notes"}}, "close the windows but not the Notes window", true},
        // A negation inside the call's own dictated data negates nothing.
        {"type_text", {{"text", "do not disturb"}}, "type do not disturb", false},
        {"type_text", {{"text", "disturb"}}, "type do not disturb", true},
        {"send_prompt",
         {{"terminal", "Codex"}, {"text", "fix it and don't change the API"}},
         "tell Codex to fix it and don't change the API",
         false},
        {"click_element", {{"number", 4}}, "click 3, not 4", true},
        {"click_element", {{"number", 3}}, "click 3, not 4", false},
        {"click_browser_link", {{"number", 4}}, "open link 3, not 4", true},
        {"click_browser_link", {{"number", 4.5}}, "open link 3, not 4", false},
        {"click_browser_link", {{"number", 4}}, "not 3. open link 4", false},
        {"scroll_screen", {{"number", 4}}, "click 3, not 4", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proposedTargetIsExplicitlyNegated(QString::fromLatin1(c.tool), c.args, QString::fromUtf8(c.intent)),
                  c.negated)
            << c.tool << " " << QJsonDocument(c.args).toJson(QJsonDocument::Compact).toStdString() << " " << c.intent;
    }
}

TEST(Negation, ShortRangeNegation) {
    struct Case {
        const char* text;
        bool negated;
    };
    const Case cases[] = {
        {"don't open it", true},
        {"Don\u2019t open it", true},
        {"never in a million years would I open it", false},
        {"never in a million years I open it", true},
        {"I can't think", false},
        {"not sure, open it", true},
        {"open it, not", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(containsExplicitNegation(QString::fromUtf8(c.text)), c.negated) << c.text;
    }
}
