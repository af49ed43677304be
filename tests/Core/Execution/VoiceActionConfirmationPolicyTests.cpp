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

}  // namespace
}  // namespace qm::voiceactionconfirmationpolicytests
