#include "LocalModels/T5/T5Chat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <latch>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "LocalModels/Tensors/TensorKernels.h"
#include "Support/ModelHubForTests.h"

namespace qm {
namespace {

// The expected figures were computed from the same hub files with the hub's reference
// implementation in float32.
class T5ChatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TensorKernels::setThreadCount(2);
        auto loaded = T5Chat::load(test::languageModelFolder(QStringLiteral("google/flan-t5-small")));
        ASSERT_TRUE(loaded.has_value()) << describe(loaded.error()).toStdString();
        chat = std::move(*loaded);
    }
    static void TearDownTestSuite() { chat.reset(); }
    void SetUp() override { ASSERT_TRUE(chat); }

    static inline std::unique_ptr<T5Chat> chat;
};

TEST_F(T5ChatTest, TheTokenizerCutsTextIntoTheReferencePieces) {
    const struct {
        const char* text;
        std::vector<int> ids;
    } cases[] = {
        {"Hello world", {8774, 296, 1}},
        // Runs of white space, a newline and a tab are one space; the leading one is dropped.
        {"  two  spaces\nand a newline\tand tab ", {192, 4856, 11, 3, 9, 126, 747, 11, 3808, 1}},
        {"interrupt_speech", {25172, 834, 7, 855, 10217, 1}},
        {"type ls -la but don't press enter", {686, 3, 40, 7, 3, 18, 521, 68, 278, 31, 17, 2785, 2058, 1}},
        // Characters no piece spells are the unknown token, side by side as one; "²" is a "2"
        // once normalised.
        {"Is it “quoted”? {brace} ünïcödé 中文 😀 x²",
         {27,   7,  34, 105, 14460, 1054, 153, 58, 3, 2, 1939, 565, 2,   3,
          1272, 29, 2,  75,  1872,  3764, 3,   2,  3, 2, 3,    226, 357, 1}},
        {"", {1}},
    };
    for (const auto& c : cases) EXPECT_EQ(chat->promptTokens(QString::fromUtf8(c.text)), c.ids) << c.text;
    EXPECT_EQ(chat->tokenizer().decode({8774, 296}), QStringLiteral("Hello world"));
    EXPECT_EQ(chat->tokenizer().bytes(1), QByteArray());  // the end token spells nothing
}

TEST_F(T5ChatTest, OneForwardGivesTheReferenceLogits) {
    const std::vector<int> input = chat->promptTokens(
        QStringLiteral("Does the user ask the assistant to stop listening? Utterance: please stop listening now"));
    ASSERT_EQ(input, (std::vector<int>{3520, 8,  1139, 987, 8,  6165, 12,   1190, 5351, 58,
                                       412,  17, 449,  663, 10, 754,  1190, 5351, 230,  1}));
    const auto output = chat->model().encoderOutput(input);
    ASSERT_TRUE(output);
    const int width = chat->model().config().width;
    const float firstRow[] = {-0.18725f, -0.01253f, 0.2198f, -0.06451f};
    const float lastRow[] = {0.00138f, -0.00192f, -0.00143f, 0.17548f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR((*output)[std::size_t(i)], firstRow[i], 1e-4);
        EXPECT_NEAR((*output)[output->size() - 4 + std::size_t(i)], lastRow[i], 1e-4);
    }
    ASSERT_EQ(output->size(), input.size() * std::size_t(width));

    const auto encoded = chat->model().encode(input);
    ASSERT_TRUE(encoded);
    // The decoder fed the start token, "yes" and the end token, each row checked at a few ids.
    const std::vector<int> fed{0, 4273, 1};
    const int probes[] = {0, 1, 2, 3, 4934, 150, 2163, 32127};
    const struct {
        int best;
        float bestLogit;
        float probed[8];
    } expected[] = {
        {465, -0.11594f, {-56.0916f, -5.477f, -12.1111f, -2.8151f, -19.3648f, -1.0301f, -1.5332f, -55.9064f}},
        {1, 0.17872f, {-58.7158f, 0.1787f, -11.3968f, -6.3439f, -25.5006f, -9.4195f, -9.5209f, -58.6586f}},
        {1, -1.92623f, {-55.4371f, -1.9262f, -11.0156f, -5.5141f, -19.8582f, -9.1202f, -12.9133f, -55.2698f}},
    };
    const std::size_t vocabulary = std::size_t(chat->model().config().vocabularySize);
    // Fed at once and a token at a time through the cache, the rows agree with the reference.
    std::vector<float> whole;
    T5Model::Cache cache = chat->model().startCache();
    ASSERT_TRUE(chat->model().decode(*encoded, cache, fed, whole));
    T5Model::Cache stepwise = chat->model().startCache();
    for (std::size_t i = 0; i < fed.size(); ++i) {
        std::vector<float> step;
        ASSERT_TRUE(chat->model().decode(*encoded, stepwise, {fed[i]}, step));
        const float* row = whole.data() + i * vocabulary;
        const auto best = std::max_element(row, row + vocabulary) - row;
        EXPECT_EQ(best, expected[i].best) << "row " << i;
        EXPECT_NEAR(row[best], expected[i].bestLogit, 2e-3);
        for (std::size_t p = 0; p < std::size(probes); ++p) {
            EXPECT_NEAR(row[probes[p]], expected[i].probed[p], 2e-3) << "row " << i << " id " << probes[p];
            EXPECT_NEAR(step[std::size_t(probes[p])], row[probes[p]], 1e-3);
        }
    }
}

TEST_F(T5ChatTest, AClosedSetAnswerIsTheLikeliestWholeChoice) {
    const struct {
        const char* prompt;
        QStringList choices;
        std::vector<double> scores;
        qsizetype best;
    } cases[] = {
        {"Which colour is the sky on a clear day? Options: red, blue, green",
         {"red", "blue", "green"},
         {-1.2397, -0.9225, -2.1979},
         1},
        // Of several tokens: "Text Editor" is weighed whole, not on its first piece.
        {"Which app should receive the text? The user said: \"search for cats in Firefox\". Options: Slack, Firefox, "
         "Text Editor, none",
         {"Slack", "Firefox", "Text Editor", "none"},
         {-3.7264, -0.1176, -3.5285, -7.856},
         1},
    };
    for (const auto& c : cases) {
        const auto prompt = chat->read(QString::fromUtf8(c.prompt));
        ASSERT_TRUE(prompt);
        const auto scores = chat->weigh(*prompt, c.choices);
        ASSERT_TRUE(scores);
        ASSERT_EQ(scores->size(), c.scores.size());
        for (std::size_t i = 0; i < c.scores.size(); ++i) EXPECT_NEAR((*scores)[i], c.scores[i], 2e-3) << c.prompt;
        EXPECT_EQ(chat->choose(*prompt, c.choices), c.best) << c.prompt;
    }
    const auto prompt = chat->read(QStringLiteral("Is the sky blue?"));
    ASSERT_TRUE(prompt);
    // A choice that spells nothing can never win, and no choices is no answer.
    EXPECT_EQ(chat->choose(*prompt, {QStringLiteral("  "), QStringLiteral("yes")}), 1);
    EXPECT_EQ(chat->choose(*prompt, {}), std::nullopt);
}

// The beginnings of one text, weighed in one pass, score as each does weighed alone, in any
// order, one ending before the text's punctuation among them.
TEST_F(T5ChatTest, TheBeginningsOfOneTextWeighAsEachAlone) {
    const auto prompt = chat->read(
        QStringLiteral("The user said: \"type hello world, please\". What is the text to be typed, word for word?"));
    ASSERT_TRUE(prompt);
    const QString text = QStringLiteral("hello world, please");
    const std::vector<qsizetype> ends{5, 12, 19, 11};
    const auto together = chat->weighBeginnings(*prompt, text, ends);
    ASSERT_TRUE(together);
    ASSERT_EQ(together->size(), ends.size());
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const auto alone = chat->weigh(*prompt, {text.left(ends[i])});
        ASSERT_TRUE(alone);
        EXPECT_NEAR((*together)[i], alone->front(), 1e-3) << text.left(ends[i]).toStdString();
    }
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(chat->weighBeginnings(*prompt, text, ends, stop.get_token()));
}

TEST_F(T5ChatTest, AFreeAnswerIsWrittenGreedilyWithinItsBudget) {
    const auto prompt = chat->read(QStringLiteral("Translate English to German: How old are you?"));
    ASSERT_TRUE(prompt);
    const T5Chat::Generation whole = chat->generate(*prompt, 12);
    EXPECT_TRUE(whole.finished);
    EXPECT_EQ(whole.text, QStringLiteral("How old are you?"));
    // Long enough that the decoder's far positions share its logarithmic buckets.
    const auto longer = chat->read(
        QStringLiteral("Translate English to German: The house is wonderful and the garden is very big, and we would "
                       "like to stay here for many more weeks because the weather is nice."));
    ASSERT_TRUE(longer);
    EXPECT_EQ(chat->generate(*longer, 40).text,
              QStringLiteral("Das Haus ist wunderbar und das Garten ist sehr groß, und wir würden gerne mehr Wochen "
                             "warten, weil das Wetter sehr schön ist."));
    const T5Chat::Generation cut = chat->generate(*prompt, 2);
    EXPECT_FALSE(cut.finished);
    EXPECT_EQ(cut.answerTokens, 2);
    EXPECT_EQ(cut.text, QStringLiteral("How old"));
}

TEST_F(T5ChatTest, AStoppedQuestionFreesTheWorkerAtOnceAndTheNextIsAnsweredAsIfNoneWasStopped) {
    // A prompt of a few hundred tokens, about what a question with its instructions holds.
    QString prompt;
    for (int i = 0; i < 20; ++i) prompt += QStringLiteral("The user may ask for many different things today. ");
    prompt += QStringLiteral("Which colour is the sky on a clear day? Options: red, blue, green");
    const QStringList choices{QStringLiteral("red"), QStringLiteral("blue"), QStringLiteral("green")};
    const auto answerOnce = [&](std::stop_token stop) -> std::optional<qsizetype> {
        const auto read = chat->read(prompt, stop);
        if (!read) return std::nullopt;
        return chat->choose(*read, choices, stop);
    };
    const std::optional<qsizetype> unstopped = answerOnce({});
    ASSERT_TRUE(unstopped);
    // The worker answers question after question; the stop comes wherever it happens to be.
    std::stop_source stop;
    std::latch answeredOne(1);
    std::optional<qsizetype> last;
    std::jthread asking([&] {
        bool first = true;
        while (!stop.stop_requested()) {
            last = answerOnce(stop.get_token());
            if (first) answeredOne.count_down();
            first = false;
        }
    });
    answeredOne.wait();
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
    asking.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::milliseconds(100));
    if (last) {
        EXPECT_EQ(last, unstopped);  // one that finished before the stop came is whole
    }
    EXPECT_EQ(answerOnce({}), unstopped);
}

TEST_F(T5ChatTest, APromptPastTheFarthestBucketWeighsAsTheReferenceDoes) {
    QString prompt;
    for (int i = 0; i < 60; ++i) prompt += QStringLiteral("The user may ask for many different things today. ");
    prompt += QStringLiteral("Which colour is the sky on a clear day? Options: red, blue, green");
    const auto read = chat->read(prompt);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->length, 619);
    const auto scores = chat->weigh(*read, {QStringLiteral("red"), QStringLiteral("blue"), QStringLiteral("green")});
    ASSERT_TRUE(scores);
    const double expected[] = {-0.6985, -1.0118, -2.3244};
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_NEAR((*scores)[i], expected[i], 2e-3);
}

TEST(T5ChatLoading, AFolderOfAnotherKindOrANumberPastBoundsIsAMessage) {
    const auto otherKind = T5Chat::load(test::languageModelFolder());
    ASSERT_FALSE(otherKind.has_value());
    EXPECT_TRUE(otherKind.error().file.endsWith(QStringLiteral("config.json")));

    const QString original = test::languageModelFolder(QStringLiteral("google/flan-t5-small"));
    QFile config(original + QStringLiteral("/config.json"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QJsonObject shape = QJsonDocument::fromJson(config.readAll()).object();
    const struct {
        const char* key;
        QJsonValue value;
    } cases[] = {
        {"d_model", 1 << 20},
        {"num_heads", 0},
        {"d_kv", -64},
        {"vocab_size", 1 << 30},
        {"relative_attention_num_buckets", 1},
        {"relative_attention_max_distance", 8},  // no farther bucket than the exact ones
        {"eos_token_id", 40000},
        {"feed_forward_proj", "relu"},
        {"num_layers", 9},  // a layer the weights lack
        {"model_type", "llama"},
    };
    for (const auto& c : cases) {
        QTemporaryDir folder;
        QJsonObject edited = shape;
        edited.insert(QLatin1String(c.key), c.value);
        QFile written(folder.filePath(QStringLiteral("config.json")));
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        written.write(QJsonDocument(edited).toJson());
        written.close();
        for (const char* name : {"tokenizer.json", "model.safetensors"})
            ASSERT_TRUE(QFile::link(QFileInfo(original + QLatin1Char('/') + QLatin1String(name)).canonicalFilePath(),
                                    folder.filePath(QLatin1String(name))));
        const auto loaded = T5Chat::load(folder.path());
        EXPECT_FALSE(loaded.has_value()) << c.key;
    }
}

}  // namespace
}  // namespace qm
