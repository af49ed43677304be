#include "LocalModels/T5/T5Chat.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDir>

#include "LocalModels/Tensors/TensorKernels.h"

namespace qm {

std::expected<std::unique_ptr<T5Chat>, ModelFileError> T5Chat::load(const QString& modelDirectory) {
    try {
        // The network's config first, so that a folder of another kind says so.
        auto model = T5Model::load(modelDirectory);
        if (!model) return std::unexpected(model.error());
        auto tokenizer = UnigramTokenizer::load(modelDirectory);
        if (!tokenizer) return std::unexpected(tokenizer.error());
        if (tokenizer->size() > (*model)->config().vocabularySize)
            return std::unexpected(ModelFileError{QDir(modelDirectory).filePath(QStringLiteral("tokenizer.json")),
                                                  "names tokens past the network's vocabulary"});
        std::unique_ptr<T5Chat> chat(new T5Chat);
        chat->m_model = *model;
        chat->m_tokenizer = std::move(*tokenizer);
        return chat;
    } catch (const std::bad_alloc&) {
        return std::unexpected(ModelFileError{QDir(modelDirectory).filePath(QStringLiteral("model.safetensors")),
                                              "holds a network larger than this computer's memory"});
    }
}

std::vector<int> T5Chat::promptTokens(const QString& prompt) const {
    std::vector<int> tokens = m_tokenizer.encode(prompt);
    tokens.push_back(m_model->config().endToken);
    return tokens;
}

std::optional<T5Model::Encoded> T5Chat::read(const QString& prompt, std::stop_token stop) const {
    return m_model->encode(promptTokens(prompt), stop);
}

std::optional<std::vector<double>> T5Chat::weigh(const T5Model::Encoded& prompt, const QStringList& choices,
                                                 std::stop_token stop) const {
    const T5Config& c = m_model->config();
    const std::size_t vocabulary = std::size_t(c.vocabularySize);
    std::vector<double> scores;
    std::vector<float> logits;
    for (const QString& choice : choices) {
        std::vector<int> answer = m_tokenizer.encode(choice);
        if (answer.empty()) {
            scores.push_back(-std::numeric_limits<double>::infinity());
            continue;
        }
        answer.push_back(c.endToken);
        // Fed after the start token, each row gives the next token's likelihood.
        std::vector<int> fed{c.decoderStartToken};
        fed.insert(fed.end(), answer.begin(), answer.end() - 1);
        T5Model::Cache cache = m_model->startCache();
        if (!m_model->decode(prompt, cache, fed, logits, stop)) return std::nullopt;
        double score = 0;
        for (std::size_t i = 0; i < answer.size(); ++i) {
            const float* row = logits.data() + i * vocabulary;
            score += double(row[std::size_t(answer[i])]) - TensorKernels::logSumExp(row, vocabulary);
        }
        scores.push_back(score);
    }
    return scores;
}

std::optional<std::vector<double>> T5Chat::weighBeginnings(const T5Model::Encoded& prompt, const QString& text,
                                                           const std::vector<qsizetype>& ends,
                                                           std::stop_token stop) const {
    const T5Config& c = m_model->config();
    const std::size_t vocabulary = std::size_t(c.vocabularySize);
    const std::vector<int> whole = m_tokenizer.encode(text);
    std::vector<int> fed{c.decoderStartToken};
    fed.insert(fed.end(), whole.begin(), whole.end());
    T5Model::Cache cache = m_model->startCache();
    std::vector<float> logits;
    if (!m_model->decode(prompt, cache, fed, logits, stop)) return std::nullopt;
    // Row i is the next token's likelihood after the first i tokens of `text`.
    std::vector<double> before{0};  // the sum of the first i tokens' scores
    std::vector<double> ending;     // the end's score after the first i tokens
    for (std::size_t i = 0; i < fed.size(); ++i) {
        const float* row = logits.data() + i * vocabulary;
        const double total = TensorKernels::logSumExp(row, vocabulary);
        ending.push_back(double(row[std::size_t(c.endToken)]) - total);
        if (i < whole.size()) before.push_back(before.back() + double(row[std::size_t(whole[i])]) - total);
    }
    std::vector<double> scores;
    for (const qsizetype end : ends) {
        const std::vector<int> own = m_tokenizer.encode(text.left(end));
        if (!own.empty() && own.size() <= whole.size() && std::equal(own.begin(), own.end(), whole.begin())) {
            scores.push_back(before[own.size()] + ending[own.size()]);
            continue;
        }
        const std::optional<std::vector<double>> alone = weigh(prompt, {text.left(end)}, stop);
        if (!alone) return std::nullopt;
        scores.push_back(alone->front());
    }
    return scores;
}

std::optional<qsizetype> T5Chat::choose(const T5Model::Encoded& prompt, const QStringList& choices,
                                        std::stop_token stop) const {
    const std::optional<std::vector<double>> scores = weigh(prompt, choices, stop);
    if (!scores || scores->empty()) return std::nullopt;
    return qsizetype(std::max_element(scores->begin(), scores->end()) - scores->begin());
}

T5Chat::Generation T5Chat::generate(const T5Model::Encoded& prompt, int maximumTokens, std::stop_token stop) const {
    const T5Config& c = m_model->config();
    Generation generation;
    T5Model::Cache cache = m_model->startCache();
    std::vector<int> written;
    std::vector<float> logits;
    int next = c.decoderStartToken;
    while (generation.answerTokens < maximumTokens) {
        if (!m_model->decode(prompt, cache, {next}, logits, stop)) break;
        next = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        if (next == c.endToken) {
            generation.finished = true;
            break;
        }
        written.push_back(next);
        ++generation.answerTokens;
    }
    generation.text = m_tokenizer.decode(written);
    return generation;
}

}  // namespace qm
