#include "LocalModels/Whisper/WhisperTranscriber.h"

#include <set>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "LocalModels/Tensors/TensorKernels.h"
#include "LocalModels/Whisper/LogMelSpectrogram.h"
#include "LocalModels/Whisper/VocabularyBias.h"
#include "LocalModels/Whisper/WhisperModel.h"
#include "Support/ModelHubForTests.h"

namespace qm {
namespace {

QString plainWords(QString text) {
    text = text.toLower();
    text.remove(QRegularExpression(QStringLiteral("[^a-z0-9' ]")));
    return text.simplified();
}

class WhisperTranscriberTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TensorKernels::setThreadCount(2);
        // The multilingual base; the English-only one users hear English with has its own test.
        folder = test::whisperModelFolder(QStringLiteral("openai/whisper-base"));
        auto loaded = WhisperTranscriber::load(folder);
        ASSERT_TRUE(loaded.has_value()) << describe(loaded.error()).toStdString();
        transcriber = std::move(*loaded);
    }
    static void TearDownTestSuite() { transcriber.reset(); }
    void SetUp() override { ASSERT_TRUE(transcriber); }

    static inline QString folder;
    static inline std::unique_ptr<WhisperTranscriber> transcriber;
};

TEST_F(WhisperTranscriberTest, FiltersMatchTheOnesTheModelWasTrainedWith) {
    QFile file(QDir(folder).filePath(QStringLiteral("preprocessor_config.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray published = QJsonDocument::fromJson(file.readAll()).object().value("mel_filters").toArray();
    const std::vector<float> ours = LogMelSpectrogram::melFilters(80, 400, 16000);
    ASSERT_EQ(published.size(), 80);
    double worst = 0;
    for (int m = 0; m < 80; ++m) {
        const QJsonArray row = published[m].toArray();
        ASSERT_EQ(row.size(), 201);
        for (int b = 0; b < 201; ++b) worst = std::max(worst, std::abs(row[b].toDouble() - ours[m * 201 + b]));
    }
    EXPECT_LT(worst, 1e-6);
}

TEST_F(WhisperTranscriberTest, HearsSpokenCommandsWordForWord) {
    const struct {
        const char* text;
        const char* voice;
        double stretch;
    } cases[] = {
        {"open a new terminal", "slt", 1.0},
        {"run the unit tests", "rms", 1.0},
        {"close the browser", "awb", 1.2},
        {"what time is it", "slt", 0.8},
    };
    for (const auto& c : cases) {
        const WhisperTranscriber::Options options;
        const WhisperTranscriber::Audio audio =
            transcriber->encode(test::toFloat(test::fliteSpeech(c.text, c.voice, c.stretch)), options);
        // The least window, never the trained 30 s.
        EXPECT_EQ(audio.positions, 500) << c.text;
        for (const int beams : {1, 4}) {
            WhisperTranscriber::Options decoding;
            decoding.beams = beams;
            const auto heard = transcriber->transcribe(audio, decoding);
            EXPECT_EQ(plainWords(heard.text).toStdString(), c.text)
                << c.voice << " with " << beams << " beams: " << heard.text.toStdString();
            EXPECT_FALSE(heard.cutShort) << c.text;
            EXPECT_LT(heard.noSpeechProbability, 0.5) << c.text;
            EXPECT_FALSE(heard.repetitive) << c.text;
            EXPECT_GT(heard.averageLogProbability, -0.5) << c.text;
        }
    }
}

TEST_F(WhisperTranscriberTest, AnUtteranceLongerThanTheLeastWindowIsHeardWhole) {
    // Words that end past the least window: the window grows to hold them.
    std::vector<float> pcm(16000 * 9, 0.0f);
    const std::vector<float> speech = test::toFloat(test::fliteSpeech("run the unit tests", "slt"));
    pcm.insert(pcm.end(), speech.begin(), speech.end());
    const WhisperTranscriber::Audio audio = transcriber->encode(pcm, {});
    EXPECT_GT(audio.positions, 500);
    EXPECT_LT(audio.positions, 1500);
    EXPECT_EQ(plainWords(transcriber->transcribe(audio, {}).text).toStdString(), "run the unit tests");
}

TEST_F(WhisperTranscriberTest, HypothesesFedTogetherDecodeAsEachAlone) {
    // Beams are fed in one pass from copies of one state; each must see its own tokens,
    // its own positions and the shared audio as a lone decoding does.
    const WhisperModel& model = transcriber->model();
    const WhisperTranscriber::Audio audio =
        transcriber->encode(test::toFloat(test::fliteSpeech("close the browser", "rms")), {});
    const ByteLevelTokenizer& tokenizer = transcriber->tokenizer();
    const std::vector<int> start{*tokenizer.id(QStringLiteral("<|startoftranscript|>"))};
    const std::vector<int> longer = tokenizer.encode(QStringLiteral(" Close the"));
    const std::vector<int> next = tokenizer.encode(QStringLiteral(" browser"));
    std::vector<std::vector<float>> logits;
    WhisperModel::DecoderState first = model.startDecoding(audio.encoded, audio.positions);
    ASSERT_TRUE(model.decode(first, start, {0}, logits));
    WhisperModel::DecoderState second;
    model.copyDecoding(first, second);
    ASSERT_TRUE(model.decode(second, longer, {0}, logits));
    const std::vector<int> fed{longer.front(), next.front()};
    std::vector<std::vector<float>> alone(2);
    for (int i = 0; i < 2; ++i) {
        WhisperModel::DecoderState copy;
        model.copyDecoding(i == 0 ? first : second, copy);
        ASSERT_TRUE(model.decode(copy, {fed[i]}, {0}, logits));
        alone[i] = logits[0];
    }
    std::vector<WhisperModel::DecoderState*> states{&first, &second};
    ASSERT_TRUE(model.decodeEach(states, fed, logits));
    ASSERT_EQ(logits.size(), 2u);
    EXPECT_EQ(first.length, 2);
    EXPECT_EQ(second.length, 1 + static_cast<int>(longer.size()) + 1);
    for (int i = 0; i < 2; ++i) {
        float worst = 0;
        for (std::size_t id = 0; id < logits[i].size(); ++id)
            worst = std::max(worst, std::abs(logits[i][id] - alone[i][id]));
        EXPECT_LT(worst, 1e-3f) << "hypothesis " << i;
    }
}

TEST_F(WhisperTranscriberTest, ThePromptSpellsTheProductsNames) {
    const auto pcm = test::toFloat(test::fliteSpeech("tell codex to run the tests", "slt"));
    WhisperTranscriber::Options options;
    options.prompt = QStringLiteral("Quillmere, tell Codex or Claude or OpenCode or Nova.");
    const auto heard = transcriber->transcribe(pcm, options);
    EXPECT_EQ(plainWords(heard.text).toStdString(), "tell codex to run the tests") << heard.text.toStdString();
}

// The model's own reckoning of tellings of one utterance: what it heard, weighed whole, is
// the likeliest; a word changed, a word dropped and another name weigh less, and every
// weight is a log probability.
TEST_F(WhisperTranscriberTest, WeighsTellingsOfTheSameAudioAsTheModelHearsThem) {
    const auto pcm = test::toFloat(test::fliteSpeech("tell codex to run the tests", "slt"));
    WhisperTranscriber::Options options;
    options.prompt = QStringLiteral("Codex, tell Nova to run the tests or update the README.");
    const auto heard = transcriber->transcribe(pcm, options);
    ASSERT_EQ(plainWords(heard.text).toStdString(), "tell codex to run the tests") << heard.text.toStdString();
    const QStringList tellings{heard.text, QStringLiteral("Tell Codex to run the toasts."),
                               QStringLiteral("Tell Codex to run."), QStringLiteral("Tell Nova to run the tests.")};
    const std::vector<double> weights = transcriber->weigh(pcm, options, tellings);
    ASSERT_EQ(weights.size(), 4u);
    for (std::size_t i = 0; i < weights.size(); ++i) {
        EXPECT_LT(weights[i], 0) << tellings.at(static_cast<qsizetype>(i)).toStdString();
        if (i > 0) {
            EXPECT_LT(weights[i] + 1, weights[0]) << tellings.at(static_cast<qsizetype>(i)).toStdString();
        }
    }
    // The same telling weighs the same each time: the cache of one does not leak into the next.
    EXPECT_DOUBLE_EQ(transcriber->weigh(pcm, options, {tellings.at(3), heard.text}).at(1), weights[0]);
}

TEST_F(WhisperTranscriberTest, SilenceIsNoSpeech) {
    const std::vector<float> silence(16000 * 3, 0.0f);
    const auto heard = transcriber->transcribe(silence, {});
    EXPECT_GT(heard.noSpeechProbability, 0.5) << heard.text.toStdString();
}

TEST_F(WhisperTranscriberTest, TheBiasRaisesEveryNameAlikeAndCarriesOnOnlyTheOneBegun) {
    const ByteLevelTokenizer& tokenizer = transcriber->tokenizer();
    const QStringList names{QStringLiteral("Claude"), QStringLiteral("Codex"), QStringLiteral("Grok")};
    const VocabularyBias bias(tokenizer, names);
    std::set<int> firsts;
    for (const QString& name : names)
        for (const QString& form : {name, name.toLower()})
            firsts.insert(tokenizer.encode(QLatin1Char(' ') + form).front());
    const std::vector<int> tell = tokenizer.encode(QStringLiteral(" Tell"));
    const std::vector<int> claude = tokenizer.encode(QStringLiteral(" Claude"));
    ASSERT_GE(claude.size(), 2u);
    std::vector<int> begun = tell;
    begun.insert(begun.end(), claude.begin(), claude.end() - 1);
    const struct {
        const char* what;
        std::vector<int> written;
        std::optional<int> carriedOn;
    } cases[] = {{"a new word", tell, std::nullopt}, {"Claude begun", begun, claude.back()}};
    const int vocabulary = transcriber->model().config().vocabularySize;
    for (const auto& c : cases) {
        std::vector<float> logits(static_cast<std::size_t>(vocabulary), 0.0f);
        bias.apply(c.written, logits, 2.0f, 5.0f);
        for (int id = 0; id < vocabulary; ++id) {
            const float expected = c.carriedOn == id ? 5.0f : firsts.contains(id) ? 2.0f : 0.0f;
            ASSERT_EQ(logits[static_cast<std::size_t>(id)], expected) << c.what << ": token " << id;
        }
    }
}

TEST_F(WhisperTranscriberTest, TheBiasKnowsANameWrittenWholeFromOneBegunOrLeft) {
    const ByteLevelTokenizer& tokenizer = transcriber->tokenizer();
    const VocabularyBias bias(tokenizer, {QStringLiteral("Claude"), QStringLiteral("OpenCode")});
    const std::vector<int> claude = tokenizer.encode(QStringLiteral(" Claude"));
    std::vector<int> begun = tokenizer.encode(QStringLiteral(" Tell"));
    begun.push_back(claude.front());
    using Progress = VocabularyBias::Progress;
    const struct {
        const char* text;
        std::vector<int> written;
        std::size_t from;
        Progress progress;
    } cases[] = {
        {"Tell Claude", tokenizer.encode(QStringLiteral(" Tell Claude")), 1, Progress::complete},
        {"Tell Cl", begun, 1, Progress::within},
        {"Tell Close", tokenizer.encode(QStringLiteral(" Tell Close")), 1, Progress::departed},
        // The word that holds the first token is "Tell": no name.
        {"Tell Claude, from Tell", tokenizer.encode(QStringLiteral(" Tell Claude")), 0, Progress::departed},
        {"Open a", tokenizer.encode(QStringLiteral(" Open a")), 1, Progress::departed},
    };
    for (const auto& c : cases) EXPECT_EQ(bias.progress(c.written, c.from), c.progress) << c.text;
}

// The English-only model users hear English with: its vocabulary lists the language and task
// tokens, but it was trained with neither, and its no-speech token has another name.
TEST(WhisperEnglishOnly, HearsCommandsWordForWordAndSilenceAsNoSpeech) {
    TensorKernels::setThreadCount(2);
    auto loaded = WhisperTranscriber::load(test::whisperModelFolder(QStringLiteral("openai/whisper-base.en")));
    ASSERT_TRUE(loaded.has_value()) << describe(loaded.error()).toStdString();
    const WhisperTranscriber& english = **loaded;
    const struct {
        const char* text;
        const char* voice;
    } cases[] = {{"open a new terminal", "slt"}, {"run the unit tests", "rms"}, {"close the browser", "awb"}};
    for (const auto& c : cases) {
        const auto heard = english.transcribe(test::toFloat(test::fliteSpeech(c.text, c.voice, 1.0)), {});
        EXPECT_EQ(plainWords(heard.text).toStdString(), c.text) << heard.text.toStdString();
        EXPECT_GT(heard.averageLogProbability, -0.5) << c.text;
        EXPECT_LT(heard.noSpeechProbability, 0.5) << c.text;
    }
    const auto silence = english.transcribe(std::vector<float>(16000 * 3, 0.0f), {});
    EXPECT_GT(silence.noSpeechProbability, 0.5) << silence.text.toStdString();
}

TEST(WhisperRepetition, FindsLoopsAndOnlyLoops) {
    const struct {
        std::vector<int> tokens;
        bool loops;
    } cases[] = {
        {{1, 2, 3, 4, 5}, false},
        {{7, 7, 7, 7, 7, 7}, true},
        {{7, 7, 7}, false},
        {{1, 5, 6, 5, 6, 5, 6}, true},
        {{1, 2, 3, 9, 1, 2, 3, 9, 1, 2, 3, 9}, true},
        {{1, 2, 1, 2}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(WhisperTranscriber::endsInRepetition(c.tokens), c.loops);
}

}  // namespace
}  // namespace qm
