#include "LocalModels/Llama/LlamaChat.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qm
