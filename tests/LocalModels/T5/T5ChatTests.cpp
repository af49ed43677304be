#include "LocalModels/T5/T5Chat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <latch>
#include <thread>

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
         {27, 7, 34, 105, 14460, 1054, 153, 58, 3, 2, 1939, 565, 2, 3, 1272, 29, 2, 75, 1872, 3764, 3, 2, 3, 2, 3, 226,
          357, 1}},
        {"", {1}},
    };
    for (const auto& c : cases) EXPECT_EQ(chat->promptTokens(QString::fromUtf8(c.text)), c.ids) << c.text;
    EXPECT_EQ(chat->tokenizer().decode({8774, 296}), QStringLiteral("Hello world"));
    EXPECT_EQ(chat->tokenizer().bytes(1), QByteArray());  // the end token spells nothing
}

TEST_F(T5ChatTest, OneForwardGivesTheReferenceLogits) {
    const std::vector<int> input = chat->promptTokens(QStringLiteral(
        "Does the user ask the assistant to stop listening? Utterance: please stop listening now"));
    ASSERT_EQ(input, (std::vector<int>{3520, 8, 1139, 987, 8, 6165, 12, 1190, 5351, 58, 412, 17, 449, 663, 10, 754,
                                       1190, 5351, 230, 1}));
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

TEST_F(T5ChatTest, AFreeAnswerIsWrittenGreedilyWithinItsBudget) {
    const auto prompt = chat->read(QStringLiteral("Translate English to German: How old are you?"));
    ASSERT_TRUE(prompt);
    const T5Chat::Generation whole = chat->generate(*prompt, 12);
    EXPECT_TRUE(whole.finished);
    EXPECT_EQ(whole.text, QStringLiteral("How old are you?"));
    const T5Chat::Generation cut = chat->generate(*prompt, 2);
    EXPECT_FALSE(cut.finished);
    EXPECT_EQ(cut.answerTokens, 2);
    EXPECT_EQ(cut.text, QStringLiteral("How old"));
}

TEST_F(T5ChatTest, AStoppedQuestionFreesTheWorkerAtOnceAndTheNextIsAnsweredAsIfNoneWasStopped) {
    // A long prompt, so that reading it takes many layers' time.
    QString longPrompt;
    for (int i = 0; i < 60; ++i) longPrompt += QStringLiteral("The user may ask for many different things today. ");
    longPrompt += QStringLiteral("Which colour is the sky on a clear day? Options: red, blue, green");
    const QStringList choices{QStringLiteral("red"), QStringLiteral("blue"), QStringLiteral("green")};
    const auto answerOnce = [&](std::stop_token stop) -> std::optional<qsizetype> {
        const auto prompt = chat->read(longPrompt, stop);
        if (!prompt) return std::nullopt;
        return chat->choose(*prompt, choices, stop);
    };
    std::stop_source stop;
    std::latch started(1);
    std::optional<qsizetype> stopped = 0;
    std::chrono::steady_clock::time_point stoppedAt;
    std::jthread asking([&] {
        started.count_down();
        stopped = answerOnce(stop.get_token());
    });
    started.wait();
    stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
    asking.join();
    const auto freed = std::chrono::steady_clock::now() - stoppedAt;
    EXPECT_EQ(stopped, std::nullopt);
    // One layer over a few hundred tokens is milliseconds: a stop is seen well within 0.1 s.
    EXPECT_LT(freed, std::chrono::milliseconds(100));
    const auto again = answerOnce({});
    ASSERT_TRUE(again);
    const auto prompt = chat->read(longPrompt);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(again, chat->choose(*prompt, choices));
}

TEST(T5ChatLoading, AFolderOfAnotherKindIsAMessage) {
    const auto loaded = T5Chat::load(test::languageModelFolder());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_FALSE(describe(loaded.error()).isEmpty());
}

}  // namespace
}  // namespace qm
