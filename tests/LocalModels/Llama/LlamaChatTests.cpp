#include "LocalModels/Llama/LlamaChat.h"

#include <gtest/gtest.h>

#include <cmath>

#include "LocalModels/Tensors/TensorKernels.h"
#include "Support/ModelHubForTests.h"

namespace qm {
namespace {

class LlamaChatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TensorKernels::setThreadCount(2);
        auto loaded = LlamaChat::load(test::languageModelFolder());
        ASSERT_TRUE(loaded.has_value()) << describe(loaded.error()).toStdString();
        chat = std::move(*loaded);
    }
    static void TearDownTestSuite() { chat.reset(); }
    void SetUp() override { ASSERT_TRUE(chat); }

    static inline std::unique_ptr<LlamaChat> chat;
};

TEST_F(LlamaChatTest, AnswersASimpleQuestionSensibly) {
    const struct {
        const char* question;
        const char* expected;
    } cases[] = {
        {"What is the capital of France? Answer in one word.", "paris"},
        {"What colour is the sky on a clear day? Answer in one word.", "blue"},
    };
    for (const auto& c : cases) {
        const LlamaChat::Generation answer =
            chat->answer({{QStringLiteral("user"), QString::fromUtf8(c.question)}}, 48);
        EXPECT_TRUE(answer.finished) << answer.text.toStdString();
        EXPECT_TRUE(QString::fromUtf8(answer.text).toLower().contains(QLatin1String(c.expected)))
            << c.question << " -> " << answer.text.toStdString();
    }
}

TEST_F(LlamaChatTest, ABranchTakenBackToItsPrefixGoesOnAsIfNeverTaken) {
    const LlamaModel& model = chat->model();
    const std::vector<int> prefix = {1, 2, 3, 4}, branch = {5, 6, 7}, other = {8, 9};
    LlamaModel::Cache cache = model.startCache();
    std::vector<float> afterPrefix, each, straight, back;
    ASSERT_TRUE(model.feed(cache, prefix, afterPrefix));
    ASSERT_TRUE(model.feedEach(cache, branch, each));
    const std::size_t vocabulary = afterPrefix.size();
    ASSERT_EQ(each.size(), branch.size() * vocabulary);
    // The last row of a feed of each is the plain feed's answer.
    LlamaModel::Cache plain = model.startCache();
    std::vector<float> prefixAgain;
    ASSERT_TRUE(model.feed(plain, prefix, prefixAgain));
    ASSERT_TRUE(model.feed(plain, branch, straight));
    for (std::size_t i = 0; i < vocabulary; ++i)
        ASSERT_NEAR(each[(branch.size() - 1) * vocabulary + i], straight[i], 1e-3f) << i;
    model.truncate(cache, static_cast<int>(prefix.size()));
    EXPECT_EQ(cache.length, static_cast<int>(prefix.size()));
    ASSERT_TRUE(model.feed(cache, other, back));
    LlamaModel::Cache fresh = model.startCache();
    std::vector<float> expected;
    std::vector<int> whole = prefix;
    whole.insert(whole.end(), other.begin(), other.end());
    ASSERT_TRUE(model.feed(fresh, whole, expected));
    for (std::size_t i = 0; i < vocabulary; ++i) ASSERT_NEAR(back[i], expected[i], 1e-3f) << i;
}

// A bigram model of three tokens: the probabilities of the next token after each one.
std::vector<float> logitsOf(std::vector<double> probabilities, double shift) {
    std::vector<float> logits;
    for (const double p : probabilities) logits.push_back(float(std::log(p) + shift));
    return logits;
}

TEST(LlamaChatChoices, TheLikeliestWholeChoiceWinsOverTheLikeliestFirstToken) {
    // After the prefix 0: 0.6, 1: 0.3, 2: 0.1; the shifts check each row is normalised.
    const std::vector<float> next = logitsOf({0.6, 0.3, 0.1}, 2.0);
    const std::vector<std::vector<float>> after = {logitsOf({0.45, 0.45, 0.1}, -1.0), logitsOf({0.05, 0.9, 0.05}, 3.0),
                                                   logitsOf({1.0 / 3, 1.0 / 3, 1.0 / 3}, 0)};
    const LlamaChat::LogitsAlong along = [&](const std::vector<int>& tokens) {
        std::vector<float> rows;
        for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
            rows.insert(rows.end(), after[tokens[i]].begin(), after[tokens[i]].end());
        return std::optional(rows);
    };
    const struct {
        const char* why;
        std::vector<std::vector<int>> choices;
        std::optional<std::size_t> expected;
    } cases[] = {
        {"0.3 × 0.9 beats 0.6 × 0.1", {{0, 2}, {1, 1}}, 1},
        {"one token each: the likelier", {{1}, {0}}, 1},
        {"every token counts: 0.6 × 0.45 × 0.45 loses to 0.3 × 0.9", {{0, 0, 0}, {1, 1}}, 1},
        {"a tie goes to the earlier", {{2}, {2}}, 0},
        {"a choice without tokens is passed over", {{}, {2}}, 1},
        {"nothing to choose", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LlamaChat::likeliest(c.choices, next, along), c.expected) << c.why;
    const LlamaChat::LogitsAlong failing = [](const std::vector<int>&) { return std::optional<std::vector<float>>(); };
    EXPECT_EQ(LlamaChat::likeliest({{0}, {1, 1}}, next, failing), std::nullopt);  // stopped while scoring
}

}  // namespace
}  // namespace qm
