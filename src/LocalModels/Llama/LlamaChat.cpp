#include "LocalModels/Llama/LlamaChat.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qm {

namespace {

// log Σ exp over one row of logits, so that a token's log-probability is its logit less this.
double logPartition(const float* logits, std::size_t size) {
    const float largest = *std::max_element(logits, logits + size);
    double sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += std::exp(double(logits[i]) - largest);
    return largest + std::log(sum);
}

}  // namespace

TextConstraint::~TextConstraint() = default;

std::vector<QByteArray> TextConstraint::closedChoices(QByteArrayView) const { return {}; }

std::optional<std::size_t> LlamaChat::likeliest(const std::vector<std::vector<int>>& choices,
                                                const std::vector<float>& next, const LogitsAlong& along) {
    const std::size_t vocabulary = next.size();
    if (vocabulary == 0) return std::nullopt;
    const double nextPartition = logPartition(next.data(), vocabulary);
    std::optional<std::size_t> best;
    double bestScore = 0;
    for (std::size_t c = 0; c < choices.size(); ++c) {
        const std::vector<int>& tokens = choices[c];
        if (tokens.empty()) continue;
        const auto valid = [vocabulary](int token) { return token >= 0 && std::size_t(token) < vocabulary; };
        if (!std::all_of(tokens.begin(), tokens.end(), valid)) continue;
        double score = double(next[std::size_t(tokens.front())]) - nextPartition;
        if (tokens.size() > 1) {
            const std::optional<std::vector<float>> rows = along(tokens);
            if (!rows || rows->size() < (tokens.size() - 1) * vocabulary) return std::nullopt;
            for (std::size_t i = 1; i < tokens.size(); ++i) {
                const float* row = rows->data() + (i - 1) * vocabulary;
                score += double(row[std::size_t(tokens[i])]) - logPartition(row, vocabulary);
            }
        }
        if (!best || score > bestScore) {
            best = c;
            bestScore = score;
        }
    }
    return best;
}

std::optional<std::vector<int>> LlamaChat::spelling(const QByteArray& bytes) const {
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes) return std::nullopt;  // ends inside a character
    std::vector<int> tokens = m_tokenizer.encode(text);
    QByteArray spelled;
    for (const int id : tokens) {
        if (id < 0 || std::size_t(id) >= m_tokenBytes.size()) return std::nullopt;
        spelled += m_tokenBytes[std::size_t(id)];
    }
    if (tokens.empty() || spelled != bytes) return std::nullopt;
    return tokens;
}

std::expected<std::unique_ptr<LlamaChat>, ModelFileError> LlamaChat::load(const QString& modelDirectory) {
    auto tokenizer = ByteLevelTokenizer::load(modelDirectory);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    auto chatTemplate = ChatTemplate::load(modelDirectory, *tokenizer);
    if (!chatTemplate) return std::unexpected(chatTemplate.error());
    auto model = LlamaModel::load(modelDirectory);
    if (!model) return std::unexpected(model.error());
    std::unique_ptr<LlamaChat> chat(new LlamaChat);
    chat->m_model = *model;
    chat->m_tokenizer = std::move(*tokenizer);
    chat->m_template = *chatTemplate;
    chat->m_tokenBytes.resize((*model)->config().vocabularySize);
    for (int id = 0; id < (*model)->config().vocabularySize; ++id) chat->m_tokenBytes[id] = chat->m_tokenizer.bytes(id);
    return chat;
}

std::optional<int> LlamaChat::choose(const std::vector<float>& logits, const QByteArray& text,
                                     const TextConstraint& constraint) const {
    const TextConstraint::Verdict now = constraint.judge(text);
    const int end = m_template->endToken();
    if (now == TextConstraint::Verdict::complete) return end;
    // Best first: most steps take one of the first few, so only those are sorted at first.
    std::vector<int> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    const auto better = [&logits](int a, int b) { return logits[a] > logits[b]; };
    constexpr std::size_t kFirst = 64;
    std::partial_sort(order.begin(), order.begin() + std::min(kFirst, order.size()), order.end(), better);
    bool sorted = false;
    QByteArray candidate;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == kFirst && !sorted) {
            std::sort(order.begin() + kFirst, order.end(), better);
            sorted = true;
        }
        const int id = order[i];
        if (id == end) {
            if (now == TextConstraint::Verdict::either) return end;
            continue;
        }
        const QByteArray& piece = m_tokenBytes[id];
        if (piece.isEmpty()) continue;  // special tokens, which no answer holds
        candidate = text;
        candidate += piece;
        if (constraint.judge(candidate) != TextConstraint::Verdict::invalid) return id;
    }
    if (now == TextConstraint::Verdict::either) return end;
    return std::nullopt;
}

std::optional<std::vector<int>> LlamaChat::chooseWhole(LlamaModel::Cache& cache, const std::vector<float>& logits,
                                                       const Generation& generation, int maximumTokens,
                                                       const TextConstraint& constraint, std::stop_token stop) const {
    const std::vector<QByteArray> rests = constraint.closedChoices(generation.text);
    if (rests.empty()) return std::nullopt;
    std::vector<std::vector<int>> choices;
    for (const QByteArray& rest : rests) {
        std::optional<std::vector<int>> tokens = spelling(rest);
        if (!tokens) return std::nullopt;  // left to the token-by-token step, which any text passes
        // One that would not fit the budget cannot finish the answer.
        if (generation.answerTokens + static_cast<int>(tokens->size()) > maximumTokens) tokens->clear();
        choices.push_back(std::move(*tokens));
    }
    if (choices.size() == 1) return choices.front();  // a constant: nothing to weigh
    // Each choice is tried from the shared prefix and the cache taken back there after it.
    const int branch = cache.length;
    const LogitsAlong along = [&](const std::vector<int>& tokens) -> std::optional<std::vector<float>> {
        if (stop.stop_requested()) return std::nullopt;
        std::vector<float> rows;
        const std::vector<int> fed(tokens.begin(), tokens.end() - 1);
        const bool ok = m_model->feedEach(cache, fed, rows);
        m_model->truncate(cache, branch);
        if (!ok) return std::nullopt;
        return rows;
    };
    const std::optional<std::size_t> best = likeliest(choices, logits, along);
    if (!best) return std::vector<int>{};
    return choices[*best];
}

LlamaChat::Generation LlamaChat::answer(const std::vector<ChatTemplate::Message>& messages, int maximumTokens,
                                        const TextConstraint* constraint, std::stop_token stop,
                                        const std::function<void()>& firstToken) const {
    Generation generation;
    std::vector<int> tokens = m_template->prompt(messages, m_tokenizer);
    generation.promptTokens = static_cast<int>(tokens.size());
    LlamaModel::Cache cache = m_model->startCache();
    std::vector<float> logits;
    const int end = m_template->endToken();
    const int configuredEnd = m_model->config().endToken;
    while (generation.answerTokens < maximumTokens && !stop.stop_requested()) {
        if (!m_model->feed(cache, tokens, logits)) return generation;
        if (constraint) {
            if (const std::optional<std::vector<int>> chosen =
                    chooseWhole(cache, logits, generation, maximumTokens, *constraint, stop)) {
                if (chosen->empty()) return generation;  // stopped, or the model could not go on
                if (generation.answerTokens == 0 && firstToken) firstToken();
                for (const int id : *chosen) generation.text += m_tokenBytes[std::size_t(id)];
                generation.answerTokens += static_cast<int>(chosen->size());
                if (constraint->judge(generation.text) == TextConstraint::Verdict::complete) {
                    generation.finished = true;
                    return generation;
                }
                tokens = *chosen;
                continue;
            }
        }
        std::optional<int> next;
        if (constraint) {
            next = choose(logits, generation.text, *constraint);
        } else {
            next = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        }
        if (generation.answerTokens == 0 && firstToken) firstToken();
        if (!next) return generation;
        if (*next == end || *next == configuredEnd) {
            generation.finished = true;
            return generation;
        }
        generation.text += m_tokenBytes[*next];
        ++generation.answerTokens;
        if (constraint && constraint->judge(generation.text) == TextConstraint::Verdict::complete) {
            generation.finished = true;
            return generation;
        }
        tokens = {*next};
    }
    // A constrained answer that became complete with the last token of the budget still counts.
    generation.finished =
        constraint && !stop.stop_requested() && constraint->judge(generation.text) >= TextConstraint::Verdict::either;
    return generation;
}

}  // namespace qm
