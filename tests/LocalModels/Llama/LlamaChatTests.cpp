#include "LocalModels/Llama/LlamaChat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <latch>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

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

// Instructions of the length of the application's longer prompts, then one question.
std::vector<ChatTemplate::Message> longQuestion(const char* question, const char* rule = "Rule") {
    QString instructions;
    for (int i = 0; i < 12; ++i)
        instructions += QStringLiteral(
                            "%1 %2: answer with the one word asked for, in lower case, and nothing "
                            "else; never explain, never greet, never repeat the question. ")
                            .arg(QLatin1String(rule))
                            .arg(i + 1);
    return {{QStringLiteral("system"), instructions}, {QStringLiteral("user"), QString::fromUtf8(question)}};
}

TEST_F(LlamaChatTest, AQuestionSharingAPromptsBeginningReadsOnlyWhatDiffersAndAnswersAsIfReadWhole) {
    const auto first = longQuestion("What is the capital of France?");
    const auto second = longQuestion("What colour is the sky on a clear day?");
    const LlamaChat::Generation firstAnswer = chat->answer(first, 12);
    const int kept = chat->keptPromptTokens(second);
    EXPECT_GT(kept, 300);  // the instructions, read once
    EXPECT_LT(kept, firstAnswer.promptTokens);
    const LlamaChat::Generation secondAnswer = chat->answer(second, 12);
    // A fresh model that never read the first question answers the second the same.
    auto fresh = LlamaChat::load(test::languageModelFolder());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ((*fresh)->keptPromptTokens(second), 0);
    EXPECT_EQ((*fresh)->answer(second, 12).text, secondAnswer.text);
    // The same question again reads nothing new and answers the same.
    EXPECT_EQ(chat->keptPromptTokens(second), secondAnswer.promptTokens);
    EXPECT_EQ(chat->answer(second, 12).text, secondAnswer.text);
}

TEST_F(LlamaChatTest, APromptReadAheadIsKeptAndItsQuestionAnswersAsIfReadWhole) {
    // Instructions of their own, so that none of them was read before.
    const auto ahead = longQuestion("Name a colour.", "Ahead");
    const auto asked = longQuestion("Name an animal that barks.", "Ahead");
    std::stop_source stopped;
    stopped.request_stop();
    const int before = chat->keptPromptTokens(ahead);
    chat->prepare({ahead}, stopped.get_token());
    EXPECT_EQ(chat->keptPromptTokens(ahead), before);  // nothing read
    chat->prepare({ahead}, {});
    const int read = chat->keptPromptTokens(ahead);
    EXPECT_GT(read, 300);
    EXPECT_GT(chat->keptPromptTokens(asked), 300);
    const LlamaChat::Generation answer = chat->answer(asked, 12);
    auto fresh = LlamaChat::load(test::languageModelFolder());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ((*fresh)->answer(asked, 12).text, answer.text);
}

// A beginning read ahead after a question that starts with it (as the first of its kind does
// once the network is loaded) is passed over: the question's own state stays whole.
TEST_F(LlamaChatTest, ABeginningAQuestionHoldsAlreadyIsNotReadAgain) {
    const auto beginning = longQuestion("Here is the question:", "Begun");
    auto asked = beginning;
    asked.back().content += QStringLiteral(" name a fruit.");
    const LlamaChat::Generation answer = chat->answer(asked, 12);
    ASSERT_EQ(chat->keptPromptTokens(asked), answer.promptTokens);
    const int shared = chat->keptPromptTokens(beginning);
    EXPECT_GT(shared, 300);
    chat->prepare({beginning}, {});
    EXPECT_EQ(chat->keptPromptTokens(asked), answer.promptTokens);
    EXPECT_EQ(chat->keptPromptTokens(beginning), shared);
    // Never asked since, it is read.
    const auto another = longQuestion("Here is the question:", "Unread");
    chat->prepare({another}, {});
    EXPECT_EQ(chat->keptPromptTokens(another), static_cast<int>(chat->answer(another, 1).promptTokens));
}

TEST_F(LlamaChatTest, AStoppedQuestionEndsInItsPromptAndTheNextGoesOnFromWhatItRead) {
    // Instructions of their own, so that none of them was read before.
    const auto question = longQuestion("Name a fruit that is yellow.", "Law");
    std::stop_source stop;
    std::latch started(1);
    LlamaChat::Generation stopped;
    std::jthread asking([&] {
        started.count_down();
        stopped = chat->answer(question, 12, nullptr, stop.get_token());
    });
    started.wait();
    stop.request_stop();
    asking.join();
    EXPECT_FALSE(stopped.finished);
    EXPECT_TRUE(stopped.text.isEmpty());
    // What was read stays read (cut at a whole batch), and the question asked again finishes
    // as a model that was never stopped answers it.
    const int read = chat->keptPromptTokens(question);
    EXPECT_LT(read, stopped.promptTokens);
    const LlamaChat::Generation again = chat->answer(question, 12);
    EXPECT_TRUE(again.finished || again.answerTokens == 12);
    auto fresh = LlamaChat::load(test::languageModelFolder());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ((*fresh)->answer(question, 12).text, again.text);
}

TEST_F(LlamaChatTest, BranchesFedSideBySideEachGiveWhatTheyWouldGiveAlone) {
    const LlamaModel& model = chat->model();
    const std::vector<int> prefix = {1, 2, 3, 4};
    const std::vector<std::vector<int>> branches = {{5, 6, 7}, {8}, {9, 10}};
    LlamaModel::Cache cache = model.startCache();
    std::vector<float> afterPrefix, together;
    ASSERT_TRUE(model.feed(cache, prefix, afterPrefix));
    ASSERT_TRUE(model.feedBranches(cache, branches, together));
    EXPECT_EQ(cache.length, static_cast<int>(prefix.size()));  // the cache is back at the prefix
    const std::size_t vocabulary = afterPrefix.size();
    ASSERT_EQ(together.size(), 6 * vocabulary);
    std::size_t row = 0;
    for (const std::vector<int>& branch : branches) {
        std::vector<float> alone;
        ASSERT_TRUE(model.feedEach(cache, branch, alone));
        model.truncate(cache, static_cast<int>(prefix.size()));
        for (std::size_t i = 0; i < alone.size(); ++i)
            // Products of other sizes round otherwise; a branch seeing another would be off by whole units.
            ASSERT_NEAR(together[row * vocabulary + i], alone[i], 1e-2f) << "branch row " << row << ", logit " << i;
        row += branch.size();
    }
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

// A copy of the model's folder with one file's JSON changed: the weights linked, not copied.
class HostileFolder {
public:
    explicit HostileFolder(const QString& original) {
        const QDir from(original);
        for (const char* name : {"config.json", "tokenizer.json", "tokenizer_config.json"})
            QFile::copy(from.filePath(name), m_directory.filePath(name));
        QFile::link(QFileInfo(from.filePath("model.safetensors")).canonicalFilePath(),
                    m_directory.filePath("model.safetensors"));
    }
    void edit(const QString& name, const std::function<void(QJsonObject&)>& change) {
        QFile file(m_directory.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        change(object);
        file.resize(0);
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(m_directory.filePath(name));
        QFile::remove(file.fileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString path() const { return m_directory.path(); }

private:
    QTemporaryDir m_directory;
};

// A safetensors file of one tensor whose header gives `shape` over eight bytes.
QByteArray safetensorsWithShape(const char* shape) {
    const QByteArray header =
        QByteArray(R"({"model.embed_tokens.weight":{"dtype":"BF16","shape":)") + shape + R"(,"data_offsets":[0,8]}})";
    QByteArray bytes(8, '\0');
    const quint64 length = quint64(header.size());
    std::memcpy(bytes.data(), &length, 8);
    return bytes + header + QByteArray(8, '\0');
}

TEST(LlamaChatLoading, EveryNumberAModelFolderGivesIsBoundedAndABadOneIsAMessage) {
    const QString original = test::languageModelFolder();
    const auto setting = [](const char* key, QJsonValue value) {
        return [key, value](QJsonObject& object) { object.insert(QLatin1String(key), value); };
    };
    const auto tokenId = [](double id) {
        return [id](QJsonObject& object) {
            QJsonObject model = object.value("model").toObject();
            QJsonObject vocabulary = model.value("vocab").toObject();
            vocabulary.insert(QStringLiteral("hostile"), id);
            model.insert(QStringLiteral("vocab"), vocabulary);
            object.insert(QStringLiteral("model"), model);
        };
    };
    const struct {
        const char* what;
        const char* file;
        std::function<void(QJsonObject&)> change;
        const char* expected;
    } cases[] = {
        {"two billion layers", "config.json", setting("num_hidden_layers", 2e9), "gives no usable network shape"},
        {"a vocabulary of 2³¹−1", "config.json", setting("vocab_size", 2147483647.0), "gives no usable network shape"},
        {"a width of 2³⁰", "config.json", setting("hidden_size", 1073741824.0), "gives no usable network shape"},
        {"heads times their width past any network", "config.json", setting("head_dim", 1 << 30),
         "gives no usable network shape"},
        {"a feed-forward of two billion", "config.json", setting("intermediate_size", 2e9),
         "gives no usable network shape"},
        {"positions of two billion", "config.json", setting("max_position_embeddings", 2e9),
         "gives no usable network shape"},
        {"another model type", "config.json", setting("model_type", "t5"), "does not describe a Llama-family model"},
        {"a token id of two billion", "tokenizer.json", tokenId(2e9), "gives a token id beyond any vocabulary's"},
        {"a token id of 2³¹−1", "tokenizer.json", tokenId(2147483647.0), "gives a token id beyond any vocabulary's"},
    };
    for (const auto& c : cases) {
        HostileFolder folder(original);
        folder.edit(QString::fromLatin1(c.file), c.change);
        const auto loaded = LlamaChat::load(folder.path());
        ASSERT_FALSE(loaded.has_value()) << c.what;
        EXPECT_EQ(loaded.error().problem, QString::fromUtf8(c.expected)) << c.what;
    }
    // A tensor's shape whose product overflows is not taken for the eight bytes it spans.
    for (const char* shape : {"[4294967296,4294967296]", "[9007199254740992,9007199254740992,16]", "[49152,576]"}) {
        HostileFolder folder(original);
        folder.write(QStringLiteral("model.safetensors"), safetensorsWithShape(shape));
        const auto loaded = LlamaChat::load(folder.path());
        ASSERT_FALSE(loaded.has_value()) << shape;
        EXPECT_TRUE(loaded.error().problem.contains(QLatin1String("does not match its shape")) ||
                    loaded.error().problem.contains(QLatin1String("another shape")) ||
                    loaded.error().problem.contains(QLatin1String("negative or unreadable shape")))
            << shape << ": " << loaded.error().problem.toStdString();
    }
    // The untouched copy loads: the refusals are the changes'.
    HostileFolder plain(original);
    EXPECT_TRUE(LlamaChat::load(plain.path()).has_value());
}

}  // namespace
}  // namespace qm
