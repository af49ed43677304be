#include "LocalModels/Llama/LlamaChat.h"

#include <algorithm>
#include <numeric>

namespace qm {

TextConstraint::~TextConstraint() = default;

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
