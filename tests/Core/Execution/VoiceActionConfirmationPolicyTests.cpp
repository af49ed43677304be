#include <gtest/gtest.h>

#include <QLocale>

#include "Core/Execution/VoiceActionConfirmationPolicy.h"

namespace qm::voiceactionconfirmationpolicytests {
namespace {

TEST(VoiceActionConfirmationPolicyTest, WordsIgnoreCaseAccentsApostrophesAndPunctuation) {
    const struct {
        QString utterance;
        QStringList words;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral(" ,.!? -- … "), {}},
        {QStringLiteral("Yes, DO IT!"), {"yes", "do", "it"}},
        {QStringLiteral("Don\u2019t"), {"dont"}},
        {QStringLiteral("DON'T do that"), {"dont", "do", "that"}},
        // Only "don't" stays whole, and the replacement knows no word boundary.
        {QStringLiteral("can't"), {"can", "t"}},
        {QStringLiteral("the don'ts"), {"the", "donts"}},
        {QStringLiteral("go-ahead"), {"go", "ahead"}},
        {QStringLiteral("Café"), {"cafe"}},
        {QStringLiteral("Cafe\u0301 NAÏVE"), {"cafe", "naive"}},
        {QStringLiteral("the 2nd one"), {"the", "2nd", "one"}},
        {QStringLiteral("ok 👍🏽 send"), {"ok", "send"}},
        {QStringLiteral("Да, ОТПРАВЬ"), {"да", "отправь"}},
        {QStringLiteral("ΝΑΙ στείλε"), {"ναι", "στειλε"}},
        {QStringLiteral("はい、送信して"), {"はい", "送信して"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VoiceActionConfirmationPolicy::normalizedWords(c.utterance), c.words) << c.utterance.toStdString();
    }
}

TEST(VoiceActionConfirmationPolicyTest, FoldingFollowsTheCurrentLocale) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    const QStringList turkish = VoiceActionConfirmationPolicy::normalizedWords(QStringLiteral("KAPI İPTAL"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QStringList english = VoiceActionConfirmationPolicy::normalizedWords(QStringLiteral("KAPI İPTAL"));
    QLocale::setDefault(previous);

    EXPECT_EQ(turkish, (QStringList{QStringLiteral("kapı"), QStringLiteral("iptal")}));
    EXPECT_EQ(english, (QStringList{QStringLiteral("kapi"), QStringLiteral("iptal")}));
}

TEST(VoiceActionConfirmationPolicyTest, OnlyAShortPlainYesIsConsent) {
    using enum VoiceActionConfirmationPolicy::SpokenAnswer;
    const struct {
        QString words;
        VoiceActionConfirmationPolicy::SpokenAnswer answer;
    } cases[] = {
        {"yes", consent},
        {"Yes please.", consent},
        {"Sure, go ahead", consent},
        {"do it", consent},
        {"okay go ahead", consent},
        {"please do", consent},
        {"Yeah, do it now, thanks!", consent},
        {"yes, force quit it", consent},
        {"Of course.", consent},
        {"yes, I'm sure", consent},
        {"Oui", consent},
        {"Да", consent},
        {"はい", consent},
        // A refusing word anywhere wins, whatever came first.
        {"no", refusal},
        {"No, leave it open", refusal},
        {"Okay, wait, don't run that", refusal},
        {"yes... actually no", refusal},
        {"Nope.", refusal},
        {"never mind", refusal},
        {"stop", refusal},
        {"cancel that", refusal},
        {"hold on", refusal},
        {"do not", refusal},
        {"Don\u2019t", refusal},
        {"I can't decide", refusal},
        {"yes, I won\u2019t need it", refusal},
        {"sure, no problem", refusal},
        {"Nein", refusal},
        {"Нет", refusal},
        {"όχι", refusal},
        // A question, a hedge, another request or no words are not a yes.
        {"Sure, but what does that do?", notAnAnswer},
        {"yes?", notAnAnswer},
        {"what time is it?", notAnAnswer},
        {"what time is it", notAnAnswer},
        {"maybe", notAnAnswer},
        {"yes, but only after I save", notAnAnswer},
        {"yes, send it to claude instead", notAnAnswer},
        {"leave it open", notAnAnswer},
        {"do you think so", notAnAnswer},
        {"tell codex to run the tests", notAnAnswer},
        {"yes yes yes yes yes yes yes yes yes", notAnAnswer},
        {"please", notAnAnswer},
        {"", notAnAnswer},
        {" ... ", notAnAnswer},
        {"thank you", notAnAnswer},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VoiceActionConfirmationPolicy::answerOf(c.words), c.answer) << c.words.toStdString();
    }
}

}  // namespace
}  // namespace qm::voiceactionconfirmationpolicytests
