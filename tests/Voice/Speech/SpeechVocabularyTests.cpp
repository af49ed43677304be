#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include <QStringList>

#include "Voice/Speech/Linux/PhraseLanguageModel.h"
#include "Voice/Speech/Linux/PocketsphinxTranscriptAligner.h"
#include "Voice/Speech/Linux/SpokenPronunciationPolicy.h"
#include "Voice/Speech/SpokenCommandPhrasesPolicy.h"

namespace qm::speechvocabularytests {
namespace {

TEST(SpeechVocabulary, EspeakPhonemesBecomeTheModelsPhones) {
    const struct {
        const char* espeak;
        std::optional<QString> phones;
    } cases[] = {
        {"k 'oU d E k s", "K OW D EH K S"},
        {"g r '0 k", "G R AA K"},
        {"k w 'I l m i@3", "K W IH L M IY R"},
        {"t '3: m I n @L z", "T ER M IH N AH L Z"},
        {"dZ 'E m I# n ,aI", "JH EH M IH N AY"},
        {"'a t l @ s", "AE T L AH S"},
        // A glottal stop says nothing; a phoneme with no counterpart refuses the word.
        {"? 'a t", "AE T"},
        {"k 'oU Q", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpokenPronunciationPolicy::fromEspeak(QString::fromUtf8(c.espeak)), c.phones) << c.espeak;
}

TEST(SpeechVocabulary, PhrasesAreSpelledAsTheDictionarySpellsThem) {
    using SpokenPronunciationPolicy::dictionaryWords;
    EXPECT_EQ(dictionaryWords("Nova 2"), (QStringList{"nova", "two"}));
    EXPECT_EQ(dictionaryWords("Client-A, don't"), (QStringList{"client", "a", "don't"}));
    EXPECT_EQ(dictionaryWords("Build 2026"), (QStringList{"build", "2026"}));
    EXPECT_TRUE(dictionaryWords(" … ").isEmpty());
}

TEST(SpeechVocabulary, ANameSplitIntoAWordAndALetterIsWrittenAsTheName) {
    const QSet<QString> names{"codex", "nova", "gemini"};
    const struct {
        const char* heard;
        const char* written;
    } cases[] = {
        {"tell code x to run the tests", "tell codex to run the tests"},
        {"stop code x", "stop codex"},
        {"switch code x to chat and code x", "switch codex to chat and codex"},
        // Only a name the canvas has, and never the words "a" or "i".
        {"write code y", "write code y"},
        {"nov a is done", "nov a is done"},
        {"tell codex to run the tests", "tell codex to run the tests"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpokenPronunciationPolicy::joinSplitNames(QString::fromUtf8(c.heard), names),
                  QString::fromUtf8(c.written))
            << c.heard;
}

TEST(SpeechVocabulary, TheExpectedPhrasesNameEveryAgentCardAndCanvasName) {
    const QStringList phrases = SpokenCommandPhrasesPolicy::phrases({"Lantern", "Client A"});
    for (const char* phrase : {"quillmere", "codex", "opencode", "grok", "nova", "atlas", "tell codex to run the tests",
                               "what is nova doing", "switch to lantern", "switch to client a", "open codex in lantern",
                               "don't tell codex to run the tests", "stop"})
        EXPECT_TRUE(phrases.contains(QString::fromUtf8(phrase))) << phrase;
    EXPECT_FALSE(SpokenCommandPhrasesPolicy::phrases().contains(QStringLiteral("switch to lantern")));
}

// The model's back-off estimate of `word` after `history` (one word), read from ARPA text.
struct Arpa {
    std::map<QString, std::pair<double, double>> unigrams;  // log10 probability, back-off
    std::map<std::pair<QString, QString>, double> bigrams;

    explicit Arpa(const QByteArray& text) {
        int order = 0;
        for (const QByteArray& raw : text.split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(QLatin1String("\\1-grams"))) order = 1;
            if (line.startsWith(QLatin1String("\\2-grams"))) order = 2;
            if (line.startsWith(QLatin1String("\\3-grams"))) order = 3;
            const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (order == 1 && fields.size() >= 2 && !line.startsWith(QLatin1Char('\\')))
                unigrams[fields[1]] = {fields[0].toDouble(), fields.size() > 2 ? fields[2].toDouble() : 0};
            if (order == 2 && fields.size() >= 3) bigrams[{fields[1], fields[2]}] = fields[0].toDouble();
        }
    }
    double probability(const QString& history, const QString& word) const {
        if (const auto found = bigrams.find({history, word}); found != bigrams.end())
            return std::pow(10, found->second);
        return std::pow(10, unigrams.at(history).second + unigrams.at(word).first);
    }
};

TEST(SpeechVocabulary, ThePhraseModelIsAProperDistributionAfterEveryWord) {
    const QList<QStringList> phrases{{"tell", "codex", "to", "run", "the", "tests"},
                                     {"tell", "nova", "to", "stop"},
                                     {"stop"},
                                     {"what", "is", "codex", "doing"}};
    const Arpa model(PhraseLanguageModel::arpa(phrases));
    for (const QString history : {"<s>", "tell", "codex", "to", "stop"}) {
        double total = 0;
        for (const auto& [word, entry] : model.unigrams)
            if (word != QLatin1String("<s>")) total += model.probability(history, word);
        EXPECT_NEAR(total, 1.0, 1e-3) << history.toStdString();
    }
    // What was said after a word stays likelier than what never was.
    EXPECT_GT(model.probability("tell", "codex"), model.probability("tell", "doing"));
    EXPECT_TRUE(PhraseLanguageModel::arpa({}).isEmpty());
}

TEST(SpeechVocabulary, AnOutsideTranscriptsRivalsDifferInTheWordsTheGateReads) {
    const QStringList names{"codex", "claude", "nova"};
    const auto rivalsOf = [&](const char* text) {
        QStringList texts;
        for (const QStringList& rival :
             PocketsphinxTranscriptAligner::rivals(QString::fromUtf8(text).split(QLatin1Char(' ')), names))
            texts.append(rival.join(QLatin1Char(' ')));
        return texts;
    };
    const QStringList told = rivalsOf("tell codex to run the tests");
    for (const char* rival :
         {"tell claude to run the tests", "tell nova to run the tests", "don't tell codex to run the tests",
          "do not tell codex to run the tests", "ask codex to run the tests", "tell codex to stop the tests"})
        EXPECT_TRUE(told.contains(QString::fromUtf8(rival))) << rival;
    EXPECT_FALSE(told.contains(QStringLiteral("tell codex to run the tests")));
    EXPECT_TRUE(rivalsOf("tell codex to run the tests and delete the repo").contains("tell codex to run the tests"));
    EXPECT_TRUE(rivalsOf("do not close nova").contains("close nova"));
    EXPECT_TRUE(rivalsOf("don't close nova").contains("close nova"));
    EXPECT_TRUE(rivalsOf("open two codex terminals").contains("open three codex terminals"));
}

}  // namespace
}  // namespace qm::speechvocabularytests
