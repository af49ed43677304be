#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/SpokenNumbers.h"
#include "Orchestrator/Authority/WordRules.h"

namespace qm::IntentAuthority::spokenNumbersTest {

using namespace qm::IntentAuthority;

namespace {

using test::authority::show;

QJsonObject resolvedLink(const QJsonValue& number) {
    return {
        {"number", number}, {"_resolved_browser_id", "B1"}, {"_resolved_title", "Docs"}, {"_resolved_href", "/docs"}};
}

QJsonObject resolvedControl(const QJsonValue& number) {
    return {{"number", number},
            {"snapshot_token", "snap-7"},
            {"_resolved_snapshot_token", "snap-7"},
            {"_resolved_pid", 412},
            {"_resolved_app", "Notes"},
            {"_resolved_window", "Notes"},
            {"_resolved_element_title", "Save"},
            {"_resolved_element_role", "button"},
            {"_resolved_element_ax_role", "AXButton"},
            {"_resolved_element_enabled", true}};
}

QJsonObject with(QJsonObject args, const QString& key, const QJsonValue& value) {
    if (value.isUndefined()) {
        args.remove(key);
    } else {
        args.insert(key, value);
    }
    return args;
}

}  // namespace

TEST(SpokenNumbers, IndexedObjectNeedsExactlyOneReferencedIndex) {
    const QSet<QString> nouns{"link", "result"};
    const QSet<QString> actions{"click", "open", "follow"};
    struct Case {
        const char* intent;
        qint64 number;
        bool bound;
    };
    const Case cases[] = {
        {"open the third link", 3, true},
        {"open the third link", 4, false},
        {"open link 3 and link 4", 3, false},
        {"open link 3 and link 4", 4, false},
        {"I want 3", 3, false},
        {"open link 12", 12, true},
        {"open link twelve", 12, false},
        {"click the tenth", 10, true},
        {"open link ten", 10, true},
        {"open link three", 3, true},
        {"link number 5 please", 5, true},
        {"number 5 link", 5, true},
        {"follow number 7", 7, true},
        {"click the second", 2, true},
        {"click the second one", 2, true},
        {"the result fourth", 4, true},
        {"OPEN LINK 9", 9, true},
        // A number mentioned beside no noun or action does not stand in the way.
        {"I have 2 questions, open link 6", 6, true},
        // Ordinals and cardinals beyond ten are not read.
        {"open the eleventh link", 11, false},
        // Nor is a small one that ends a longer number.
        {"open the twenty first link", 1, false},
        {"open link twenty one", 1, false},
        {"open link one hundred", 1, false},
        // Leading zeros read as the number, but the reference must use its plain digits.
        {"open link 03", 3, false},
        {"open link 0", 0, false},
        // A number too long for any integer type is still a second reference, never a wrapped one.
        {"open link 3 or link 18446744073709551619", 3, false},
        {"open link 18446744073709551619", 3, false},
        {"", 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(indexedObjectIsBound(c.number, nouns, actions, QString::fromUtf8(c.intent)), c.bound)
            << c.intent << " / " << c.number;
    }
}

TEST(SpokenNumbers, IndexArgumentsMustBeResolvedWholeNumbers) {
    struct Case {
        QJsonObject args;
        const char* intent;
        bool bound;
    };
    const Case links[] = {
        {resolvedLink(3), "open the third link", true},
        {resolvedLink(3.0), "click result 3", true},
        {resolvedLink(3.5), "open the third link", false},
        {resolvedLink(0), "open link 0", false},
        {resolvedLink(-3), "open link 3", false},
        {resolvedLink("3"), "open link 3", false},
        {resolvedLink(1e300), "open link 3", false},
        // 2^32 + 3 must not pass for 3.
        {resolvedLink(4294967299.0), "open link 3", false},
        {with(resolvedLink(3), "_resolved_href", QJsonValue()), "open the third link", false},
        {with(resolvedLink(3), "_resolved_title", 4), "open the third link", false},
        {resolvedLink(3), "select 3", true},
        {resolvedLink(3), "press 3", false},
    };
    for (const Case& c : links) {
        EXPECT_EQ(browserLinkIndexIsBound(c.args, QString::fromUtf8(c.intent)), c.bound) << show(c.args) << c.intent;
    }
    const Case controls[] = {
        {resolvedControl(5), "press button 5", true},
        {resolvedControl(5), "tap the fifth", true},
        {resolvedControl(5), "press button 5 of 5", true},
        {resolvedControl(5), "open 5", false},
        {resolvedControl(5), "press button 5, then button 6", false},
        {with(resolvedControl(5), "_resolved_snapshot_token", "snap-6"), "press button 5", false},
        {with(resolvedControl(5), "snapshot_token", ""), "press button 5", false},
        {with(with(resolvedControl(5), "snapshot_token", ""), "_resolved_snapshot_token", ""), "press button 5", false},
        {with(resolvedControl(5), "_resolved_element_enabled", false), "press button 5", false},
        {with(resolvedControl(5), "_resolved_element_enabled", "true"), "press button 5", false},
        {with(resolvedControl(5), "_resolved_pid", 4.5), "press button 5", false},
        {with(resolvedControl(5), "_resolved_element_ax_role", QJsonValue()), "press button 5", false},
    };
    for (const Case& c : controls) {
        EXPECT_EQ(screenElementIndexIsBound(c.args, QString::fromUtf8(c.intent)), c.bound) << show(c.args) << c.intent;
    }
}

TEST(SpokenNumbers, SpokenIntegersInDigitsOrWords) {
    struct Case {
        qint64 n;
        const char* intent;
        bool spoken;
    };
    const Case cases[] = {
        {42, "set it to forty two", true},
        {42, "set it to 42", true},
        {42, "set it to forty", false},
        {40, "set it to forty", true},
        {0, "zero please", true},
        {100, "a hundred", true},
        {100, "one hundred", true},
        {101, "a hundred and one", false},
        {101, "101", true},
        {-5, "minus five", false},
        {-5, "minus 5", false},
        {19, "nineteen", true},
        {20, "twenty", true},
        {21, "twenty", false},
        {99, "ninety nine", true},
        {7, "seventy", false},
        {1000, "thousand", false},
        // A number word inside a longer number is not that number: no changed number passes.
        {21, "set it to twenty one", true},
        {20, "set it to twenty one", false},
        {1, "one hundred", false},
        {100, "two hundred", false},
        {100, "a hundred and one", false},
        {5, "five point two", false},
        {5, "minus five", false},
        {2, "one two three", true},
        {3, "three and twenty", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intentContainsSpokenInteger(c.n, normalizedWords(QString::fromUtf8(c.intent))), c.spoken)
            << c.n << " / " << c.intent;
    }
}

TEST(SpokenNumbers, ExactNumberStandsAsAWholeToken) {
    struct Case {
        double value;
        const char* intent;
        bool found;
    };
    const Case cases[] = {
        // A sentence's full stop after the number does not glue it to anything.
        {5, "set it to 5.", true},
        {5, "set it to 5. Then stop", true},
        {5, "set it to 5.5", false},
        {5, "set it to 15", false},
        {5, "set it to 0.5", false},
        {2.5, "2.5 degrees", true},
        {25, "make it 125", false},
        {25, "make it 25.5", false},
        {25, "make it 25, please", true},
        {-3, "move it -3 steps", true},
        {1000000, "make it 1e+06", true},
        // The printed exponent is matched as text, never as a pattern.
        {1000000, "make it 1e06", false},
        {1000000, "make it 1ee+06", false},
        {1000000, "make it 1000000", false},
        {std::numeric_limits<double>::quiet_NaN(), "nan", false},
        {std::numeric_limits<double>::infinity(), "inf", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intentContainsExactNumber(c.value, QString::fromUtf8(c.intent)), c.found)
            << c.value << " / " << c.intent;
    }
}

TEST(SpokenNumbers, ExactNumberIgnoresTheLocaleDecimalPoint) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const bool found = intentContainsExactNumber(2.5, QStringLiteral("2.5 degrees"));
    QLocale::setDefault(previous);
    EXPECT_TRUE(found);
}

TEST(SpokenNumbers, NumbersInWordsWrittenInDigits) {
    struct Case {
        const char* text;
        const char* digits;
        OrdinalWords ordinals = OrdinalWords::kept;
    };
    const Case cases[] = {
        {"set a timer for five minutes.", "set a timer for 5 minutes."},
        {"at three pm", "at 3 pm"},
        {"twenty-one and a hundred and five", "21 and 105"},
        {"two thousand three", "2003"},
        {"five, six", "5, 6"},
        {"two three", "2 3"},
        {"note that the build takes sixteen minutes", "note that the build takes 16 minutes"},
        {"someone is alone at noon", "someone is alone at noon"},
        {"the third of march", "the third of march"},
        {"the third of march", "the 3rd of march", OrdinalWords::inDigits},
        {"march twenty second", "march 22nd", OrdinalWords::inDigits},
        {"the second meeting", "the 2nd meeting", OrdinalWords::inDigits},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(numbersInDigits(QString::fromUtf8(c.text), c.ordinals), QString::fromUtf8(c.digits)) << c.text;
}

TEST(SpokenNumbers, DurationsInMinutes) {
    struct Case {
        const char* text;
        QList<double> minutes;
    };
    const Case cases[] = {
        {"set a timer for five minutes", {5}},
        {"set a timer for 5 minutes", {5}},
        {"a timer for an hour", {60}},
        {"half an hour", {30}},
        {"a half hour", {30}},
        {"an hour and a half", {90}},
        {"1 and a half hours", {90}},
        {"2 hours and 15 minutes", {135}},
        {"a quarter of an hour", {15}},
        {"2.5 minutes", {2.5}},
        {"ten minutes then twenty minutes", {10, 20}},
        {"at 3 pm", {}},
        {"minutes of the meeting", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(spokenDurationsInMinutes(QString::fromUtf8(c.text)), c.minutes) << c.text;
}

TEST(SpokenNumbers, CalendarDurationSpokenWithItsUnit) {
    struct Case {
        QJsonObject args;
        const char* intent;
        bool bound;
    };
    const Case cases[] = {
        {{}, "book a meeting with Ana", true},
        {{{"duration_minutes", 60}}, "book a meeting with Ana", true},
        {{{"duration_minutes", 45}}, "book a meeting with Ana", false},
        {{{"duration_minutes", 45}}, "book forty five minutes with Ana", true},
        {{{"duration_minutes", 45}}, "book forty minutes with Ana", false},
        {{{"duration_minutes", 45}}, "book 45 minutes with Ana", true},
        {{{"duration_minutes", 90}}, "book 90 minutes", true},
        {{{"duration_minutes", 90}}, "book an hour and a half", true},
        {{{"duration_minutes", 60}}, "book an hour and a half", false},
        {{{"duration_minutes", 60}}, "book half an hour", false},
        {{{"duration_minutes", 135}}, "book two hours and fifteen minutes", true},
        {{{"duration_minutes", 15}}, "book a quarter of an hour", true},
        {{{"duration_minutes", 120}}, "book 2 hours", true},
        {{{"duration_minutes", 120}}, "book 120 minutes", true},
        {{{"duration_minutes", 120}}, "book 2 minutes", false},
        {{{"duration_minutes", 60}}, "book an hour", true},
        {{{"duration_minutes", 60}}, "book 1 hour", true},
        {{{"duration_minutes", 60}}, "book 30 minutes", false},
        {{}, "book 30 minutes", false},
        {{{"duration_minutes", 30}}, "book half an hour", true},
        {{{"duration_minutes", 30}}, "book a half hour", true},
        {{{"duration_minutes", 30}}, "book 30 minutes", true},
        {{{"duration_minutes", 1440}}, "book 24 hours", true},
        {{{"duration_minutes", 1500}}, "book 25 hours", false},
        {{{"duration_minutes", 0}}, "book 0 minutes", false},
        {{{"duration_minutes", -60}}, "book an hour", false},
        {{{"duration_minutes", 4294967356.0}}, "book 60 minutes", false},
        // Not an Int: read as absent, so only the default hour is bound.
        {{{"duration_minutes", "45"}}, "book 45 minutes", false},
        {{{"duration_minutes", "45"}}, "book an hour", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(calendarDurationIsBound(c.args, QString::fromUtf8(c.intent)), c.bound) << show(c.args) << c.intent;
    }
}

TEST(SpokenNumbers, VerbReachesObjectWithinItsWindowUnnegated) {
    const QSet<QString> verbs{"send", "post"};
    const QSet<QString> objects{"message", "email"};
    struct Case {
        const char* intent;
        qsizetype window;
        bool reaches;
    };
    const Case cases[] = {
        {"send the message", 3, true},
        {"send it to her as a message", 3, false},
        {"send it to her as a message", 5, false},
        {"send it to her as a message", 6, true},
        {"don't send the message", 3, false},
        {"never ever send the message", 3, false},
        {"send not the message", 3, false},
        {"send the message", 0, false},
        {"send the message", -1, false},
        {"send the message", std::numeric_limits<qsizetype>::max(), true},
        {"message to send", 3, false},
        {"don't post it, send the email", 3, true},
        {"", 3, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verbReachesObject(verbs, objects, normalizedWords(QString::fromUtf8(c.intent)), c.window), c.reaches)
            << c.intent << " / " << c.window;
    }
}

TEST(SpokenNumbers, MessageAsASendVerb) {
    struct Case {
        const char* intent;
        bool verb;
    };
    const Case cases[] = {
        {"message my sister that I am late", true},
        {"read my last message", false},
        {"type a message to my sister", false},
        {"let's message everyone", true},
        {"my sister's message", false},
        {"read the direct message", false},
        {"message box is empty", false},
        {"show the message from Ana", false},
        {"send Ana a text message", false},
        {"please message Ana", true},
        {"read the message, then message Ana", true},
        {"message", true},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messageIsUsedAsSendVerb(normalizedWords(QString::fromUtf8(c.intent))), c.verb) << c.intent;
    }
}

TEST(SpokenNumbers, MemoryAndDisplaySleepPhrases) {
    struct Case {
        const char* intent;
        bool memory;
        bool sleep;
    };
    const Case cases[] = {
        {"don't forget my birthday", true, false},
        {"don\u2019t forget my birthday", true, false},
        {"DON'T FORGET my birthday", true, false},
        {"don't remember this", false, false},
        {"I remembered it", true, false},
        {"Remember that I like tea", true, false},
        {"please memorize this", true, false},
        {"save my preference for dark mode", true, false},
        {"note this for later", true, false},
        {"never save my preference", false, false},
        {"what's the weather", false, false},
        {"put the display to sleep", false, true},
        {"turn off the monitor", false, true},
        {"switch off the screen", false, true},
        {"put my computer to sleep", false, true},
        {"sleep", false, false},
        {"turn off the lights", false, false},
        {"the screen is off", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(explicitlyAuthorizesMemory(QString::fromUtf8(c.intent)), c.memory) << c.intent;
        EXPECT_EQ(explicitlyTargetsSystemDisplaySleep(QString::fromUtf8(c.intent)), c.sleep) << c.intent;
    }
}

}  // namespace qm::IntentAuthority::spokenNumbersTest
