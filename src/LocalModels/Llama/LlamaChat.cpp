#include "LocalModels/Llama/LlamaChat.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QDir>

#include "LocalModels/Tensors/TensorKernels.h"

namespace qm {

namespace {

// Tokens read at once: a layer over this many takes a few milliseconds for the small
// models, so a stop is seen soon, and a batch this size is about as fast per token as a whole
// prompt read at once.
constexpr std::size_t kReadAtOnce = 64;
// What the kept states may hold, beyond the latest one, which is always kept.
constexpr std::size_t kKeptBytes = std::size_t(512) << 20;

std::size_t sharedLength(const std::vector<int>& a, const std::vector<int>& b) {
    const auto mismatch = std::mismatch(a.begin(), a.begin() + std::ptrdiff_t(std::min(a.size(), b.size())), b.begin());
    return std::size_t(mismatch.first - a.begin());
}

}  // namespace

TextConstraint::~TextConstraint() = default;

std::vector<QByteArray> TextConstraint::closedChoices(QByteArrayView) const { return {}; }

QByteArray TextConstraint::forcedText(QByteArrayView) const { return {}; }

std::optional<std::size_t> LlamaChat::likeliest(const std::vector<std::vector<int>>& choices,
                                                const std::vector<float>& next, const LogitsAlong& along) {
    const std::size_t vocabulary = next.size();
    if (vocabulary == 0) return std::nullopt;
    const double nextPartition = TensorKernels::logSumExp(next.data(), vocabulary);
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
                score += double(row[std::size_t(tokens[i])]) - TensorKernels::logSumExp(row, vocabulary);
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
    std::vector<int> tokens;
    {
        std::lock_guard lock(m_tokenizerMutex);
        tokens = m_tokenizer.encode(text);
    }
    QByteArray spelled;
    for (const int id : tokens) {
        if (id < 0 || std::size_t(id) >= m_tokenBytes.size()) return std::nullopt;
        spelled += m_tokenBytes[std::size_t(id)];
    }
    if (tokens.empty() || spelled != bytes) return std::nullopt;
    return tokens;
}

std::vector<int> LlamaChat::promptTokens(const std::vector<ChatTemplate::Message>& messages) const {
    std::lock_guard lock(m_tokenizerMutex);
    return m_template->prompt(messages, m_tokenizer);
}

std::expected<std::unique_ptr<LlamaChat>, ModelFileError> LlamaChat::load(const QString& modelDirectory) {
    // Every number the files give is bounded before it sizes anything; a network that passes
    // and still finds no room here is a message too, never the end of the process.
    try {
        return loadChecked(modelDirectory);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ModelFileError{QDir(modelDirectory).filePath(QStringLiteral("model.safetensors")),
                                              "holds a network larger than this computer's memory"});
    }
}

std::expected<std::unique_ptr<LlamaChat>, ModelFileError> LlamaChat::loadChecked(const QString& modelDirectory) {
    auto tokenizer = ByteLevelTokenizer::load(modelDirectory);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    auto chatTemplate = ChatTemplate::load(modelDirectory, *tokenizer);
    if (!chatTemplate) return std::unexpected(chatTemplate.error());
    auto model = LlamaModel::load(modelDirectory);
    if (!model) return std::unexpected(model.error());
    // The markers (and so every prompt) must be tokens of the network's, or no question is ever read.
    const int vocabulary = (*model)->config().vocabularySize;
    const std::vector<int> trial = chatTemplate->prompt({{QStringLiteral("user"), QStringLiteral("?")}}, *tokenizer);
    const auto outside = [vocabulary](int id) { return id < 0 || id >= vocabulary; };
    if (outside(chatTemplate->endToken()) || std::any_of(trial.begin(), trial.end(), outside))
        return std::unexpected(ModelFileError{QDir(modelDirectory).filePath(QStringLiteral("tokenizer.json")),
                                              "names tokens past the network's vocabulary"});
    std::unique_ptr<LlamaChat> chat(new LlamaChat);
    chat->m_model = *model;
    chat->m_tokenizer = std::move(*tokenizer);
    chat->m_template = *chatTemplate;
    chat->m_closingTokens = chatTemplate->closingLength(chat->m_tokenizer);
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
    // Every choice is tried from the shared prefix at once, side by side, each seeing only
    // itself after it; the cache is back at the prefix afterwards.
    std::vector<std::vector<int>> fed;
    std::vector<std::size_t> firstRow;  // of each choice's logits
    std::size_t rowCount = 0;
    for (const std::vector<int>& tokens : choices) {
        firstRow.push_back(rowCount);
        if (tokens.size() < 2) continue;
        fed.emplace_back(tokens.begin(), tokens.end() - 1);
        rowCount += tokens.size() - 1;
    }
    std::vector<float> rows;
    if (!fed.empty() && !m_model->feedBranches(cache, fed, rows, stop)) return std::vector<int>{};
    const std::size_t vocabulary = logits.size();
    const LogitsAlong along = [&](const std::vector<int>& tokens) -> std::optional<std::vector<float>> {
        for (std::size_t c = 0; c < choices.size(); ++c) {
            if (choices[c] != tokens) continue;  // twins have the same rows
            const auto from = rows.begin() + std::ptrdiff_t(firstRow[c] * vocabulary);
            return std::vector<float>(from, from + std::ptrdiff_t((tokens.size() - 1) * vocabulary));
        }
        return std::nullopt;
    };
    const std::optional<std::size_t> best = likeliest(choices, logits, along);
    if (!best) return std::vector<int>{};
    return choices[*best];
}

LlamaModel::Cache LlamaChat::resume(const std::vector<int>& prompt) const {
    std::lock_guard lock(m_keptMutex);
    auto best = m_kept.end();
    std::size_t bestLength = 0;
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        const std::size_t length = sharedLength(it->tokens, prompt);
        if (length > bestLength) {
            best = it;
            bestLength = length;
        }
    }
    if (best == m_kept.end()) return m_model->startCache();
    // Another question of the same kind takes the state over; one that shares only the
    // conversation's opening copies that much and leaves the state to its own kind.
    if (bestLength * 2 >= best->tokens.size()) {
        LlamaModel::Cache cache = std::move(best->cache);
        m_kept.erase(best);
        m_model->truncate(cache, static_cast<int>(bestLength));
        return cache;
    }
    return m_model->prefix(best->cache, static_cast<int>(bestLength));
}

void LlamaChat::keep(const std::vector<int>& prompt, LlamaModel::Cache cache) const {
    const int length = std::min(cache.length, static_cast<int>(prompt.size()));
    if (length <= 0) return;
    m_model->truncate(cache, length);
    std::lock_guard lock(m_keptMutex);
    m_kept.push_front({std::vector<int>(prompt.begin(), prompt.begin() + length), std::move(cache)});
    std::size_t bytes = 0;
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        bytes += it->tokens.size() * m_model->bytesPerToken();
        if (it != m_kept.begin() && bytes > kKeptBytes)
            it = m_kept.erase(it);
        else
            ++it;
    }
}

int LlamaChat::keptPromptTokens(const std::vector<ChatTemplate::Message>& messages) const {
    const std::vector<int> prompt = promptTokens(messages);
    std::lock_guard lock(m_keptMutex);
    std::size_t longest = 0;
    for (const KeptState& kept : m_kept) longest = std::max(longest, sharedLength(kept.tokens, prompt));
    return static_cast<int>(longest);
}

bool LlamaChat::readPrompt(LlamaModel::Cache& cache, const std::vector<int>& prompt, std::vector<float>& logits,
                           std::stop_token stop) const {
    if (prompt.empty()) return false;
    // A prompt read whole before still needs the logits after its last token.
    if (cache.length >= static_cast<int>(prompt.size())) m_model->truncate(cache, static_cast<int>(prompt.size()) - 1);
    while (cache.length < static_cast<int>(prompt.size())) {
        if (stop.stop_requested()) return false;
        const auto from = prompt.begin() + cache.length;
        const std::vector<int> part(from,
                                    from + std::ptrdiff_t(std::min(kReadAtOnce, std::size_t(prompt.end() - from))));
        if (!m_model->feed(cache, part, logits, stop)) return false;
    }
    return true;
}

void LlamaChat::prepare(const std::vector<std::vector<ChatTemplate::Message>>& conversations,
                        std::stop_token stop) const {
    // The latest state (the question just answered) and all of these must fit the bound
    // together, so that reading ahead never pushes out what the next question may need; what
    // would not fit is left to its question.
    std::size_t room = kKeptBytes;
    {
        std::lock_guard lock(m_keptMutex);
        if (!m_kept.empty()) room -= std::min(room, m_kept.front().tokens.size() * m_model->bytesPerToken());
    }
    for (const std::vector<ChatTemplate::Message>& messages : conversations) {
        if (stop.stop_requested()) return;
        const std::vector<int> prompt = promptTokens(messages);
        const std::size_t bytes = prompt.size() * m_model->bytesPerToken();
        if (bytes > room) continue;
        room -= bytes;
        {
            // Read already, as itself or as the beginning of a question asked since (which
            // shares all but the closing markers, and perhaps a token its next words merge
            // into): kept as if just read.
            std::lock_guard lock(m_keptMutex);
            const std::size_t closing = std::min(prompt.size(), m_closingTokens + 1);
            const auto whole = std::find_if(m_kept.begin(), m_kept.end(), [&](const KeptState& kept) {
                return kept.tokens == prompt || sharedLength(kept.tokens, prompt) + closing >= prompt.size();
            });
            if (whole != m_kept.end()) {
                m_kept.splice(m_kept.begin(), m_kept, whole);
                continue;
            }
        }
        LlamaModel::Cache cache = resume(prompt);
        std::vector<float> logits;
        readPrompt(cache, prompt, logits, stop);
        keep(prompt, std::move(cache));
    }
}

LlamaChat::Generation LlamaChat::answer(const std::vector<ChatTemplate::Message>& messages, int maximumTokens,
                                        const TextConstraint* constraint, std::stop_token stop,
                                        const std::function<void()>& firstToken) const {
    Generation generation;
    const std::vector<int> prompt = promptTokens(messages);
    generation.promptTokens = static_cast<int>(prompt.size());
    LlamaModel::Cache cache = resume(prompt);
    std::vector<float> logits;
    if (readPrompt(cache, prompt, logits, stop))
        generate(generation, cache, logits, maximumTokens, constraint, stop, firstToken);
    keep(prompt, std::move(cache));
    return generation;
}

void LlamaChat::generate(Generation& generation, LlamaModel::Cache& cache, std::vector<float>& logits,
                         int maximumTokens, const TextConstraint* constraint, std::stop_token stop,
                         const std::function<void()>& firstToken) const {
    const int end = m_template->endToken();
    const int configuredEnd = m_model->config().endToken;
    while (generation.answerTokens < maximumTokens && !stop.stop_requested()) {
        std::vector<int> chosen;
        if (constraint) {
            const QByteArray forced = constraint->forcedText(generation.text);
            if (const std::optional<std::vector<int>> spelled = forced.isEmpty() ? std::nullopt : spelling(forced);
                spelled && generation.answerTokens + static_cast<int>(spelled->size()) <= maximumTokens) {
                chosen = *spelled;
            } else if (std::optional<std::vector<int>> whole =
                           chooseWhole(cache, logits, generation, maximumTokens, *constraint, stop)) {
                if (whole->empty()) return;  // stopped, or the model could not go on
                chosen = std::move(*whole);
            }
        }
        if (chosen.empty()) {
            std::optional<int> next;
            if (constraint) {
                next = choose(logits, generation.text, *constraint);
            } else {
                next = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
            }
            if (generation.answerTokens == 0 && firstToken) firstToken();
            if (!next) return;
            if (*next == end || *next == configuredEnd) {
                generation.finished = true;
                return;
            }
            chosen = {*next};
        } else if (generation.answerTokens == 0 && firstToken) {
            firstToken();
        }
        for (const int id : chosen) generation.text += m_tokenBytes[std::size_t(id)];
        generation.answerTokens += static_cast<int>(chosen.size());
        if (constraint && constraint->judge(generation.text) == TextConstraint::Verdict::complete) {
            generation.finished = true;
            return;
        }
        if (generation.answerTokens >= maximumTokens) break;
        if (!m_model->feed(cache, chosen, logits, stop)) return;
    }
    // A constrained answer that became complete with the last token of the budget still counts.
    generation.finished =
        constraint && !stop.stop_requested() && constraint->judge(generation.text) >= TextConstraint::Verdict::either;
}

}  // namespace qm
