#pragma once

#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "LocalModels/Llama/ChatTemplate.h"
#include "LocalModels/Llama/LlamaModel.h"
#include "LocalModels/Tensors/ModelFileError.h"
#include "LocalModels/Text/ByteLevelTokenizer.h"

namespace qm {

// What an answer may be, judged on its bytes so far.
class TextConstraint {
public:
    enum class Verdict {
        invalid,   // no answer starts so
        prefix,    // an answer may start so, and this is not one yet
        either,    // an answer, which may also go on (a number's digits)
        complete,  // an answer, and nothing may follow
    };
    virtual ~TextConstraint();
    virtual Verdict judge(QByteArrayView text) const = 0;
    // When `text` has reached a value that is one of a closed set (a choice among strings, a
    // Boolean), the bytes that would finish each member still open; empty elsewhere.
    virtual std::vector<QByteArray> closedChoices(QByteArrayView text) const;
    // The bytes every answer starting with `text` goes on with (an object's next required
    // member's name), so that they are read at once rather than chosen a token at a time.
    virtual QByteArray forcedText(QByteArrayView text) const;
};

// An instruct model and its tokenizer, answering one conversation at a time with the most
// likely token at each step (temperature 0), only among tokens `constraint` allows when one is
// given. Where the constraint offers a closed set of choices, each is scored whole and the
// likeliest taken: a token at a time would commit on a first token and never weigh the rest.
// What the constraint forces is read in one step. The model's state after the prompts read lately is kept, so that a
// question sharing a prompt's beginning (the same instructions, another utterance) reads only what differs; a prompt
// cut short by `stop` keeps what was read of it. Loading and answering block for up to seconds; a stop ends an answer
// within one layer of a few dozen tokens.
class LlamaChat {
public:
    static std::expected<std::unique_ptr<LlamaChat>, ModelFileError> load(const QString& modelDirectory);

    struct Generation {
        QByteArray text;
        // Ended by the model or the constraint, not by the token budget or `stop`.
        bool finished = false;
        int promptTokens = 0;
        int answerTokens = 0;
    };
    // `firstToken` runs once the prompt has been read and the first answer token chosen.
    Generation answer(const std::vector<ChatTemplate::Message>& messages, int maximumTokens,
                      const TextConstraint* constraint = nullptr, std::stop_token stop = {},
                      const std::function<void()>& firstToken = {}) const;

    // Reads each conversation's prompt into the kept states without answering, so that a
    // question sharing its beginning starts from it; a stop keeps what was read. One that would
    // not fit the kept states' bound beside the latest state and those before it is not read,
    // nor one a kept state holds all of but its closing markers.
    void prepare(const std::vector<std::vector<ChatTemplate::Message>>& conversations, std::stop_token stop) const;

    const LlamaModel& model() const { return *m_model; }
    // How many of `messages`' prompt tokens a question would find already read.
    int keptPromptTokens(const std::vector<ChatTemplate::Message>& messages) const;

    // The logits after each of `tokens` but the last, fed after the shared prefix
    // ([(tokens - 1) × vocabulary]); none when the feed failed or was stopped.
    using LogitsAlong = std::function<std::optional<std::vector<float>>(const std::vector<int>& tokens)>;
    // Of `choices` (each a continuation's tokens), the index of the one likeliest as a whole:
    // the sum of its tokens' log-probabilities, the first from `next` (the logits after the
    // prefix), the rest from `along`. Ties go to the earlier choice; none when `along` fails.
    static std::optional<std::size_t> likeliest(const std::vector<std::vector<int>>& choices,
                                                const std::vector<float>& next, const LogitsAlong& along);

private:
    LlamaChat() = default;
    static std::expected<std::unique_ptr<LlamaChat>, ModelFileError> loadChecked(const QString& modelDirectory);
    // The kept state sharing the longest beginning with `prompt`, cut back to that beginning
    // (or a fresh one). Taken out of the kept states where the two mostly agree, else copied.
    LlamaModel::Cache resume(const std::vector<int>& prompt) const;
    // Keeps `cache` cut back to what it holds of `prompt`, the oldest states going past a bound.
    void keep(const std::vector<int>& prompt, LlamaModel::Cache cache) const;
    // Reads the rest of `prompt` into `cache` a few tokens at a time, so that `stop` is seen
    // within one layer of them, and writes the logits after its last token.
    bool readPrompt(LlamaModel::Cache& cache, const std::vector<int>& prompt, std::vector<float>& logits,
                    std::stop_token stop) const;
    void generate(Generation& generation, LlamaModel::Cache& cache, std::vector<float>& logits, int maximumTokens,
                  const TextConstraint* constraint, std::stop_token stop,
                  const std::function<void()>& firstToken) const;
    // The best token `constraint` allows after `text`; the end token when only ending is; none
    // when nothing is allowed.
    std::optional<int> choose(const std::vector<float>& logits, const QByteArray& text,
                              const TextConstraint& constraint) const;
    // The tokens of the likeliest of the closed choices `constraint` offers after the answer so
    // far, scored from `cache` and `logits` (the state after it); none when it offers none, no
    // tokens when stopped or no choice can be scored.
    std::optional<std::vector<int>> chooseWhole(LlamaModel::Cache& cache, const std::vector<float>& logits,
                                                const Generation& generation, int maximumTokens,
                                                const TextConstraint& constraint, std::stop_token stop) const;
    // The prompt's tokens. The tokenizer keeps the words it has split, so that it is used by one
    // thread at a time: the kept states are asked about from another thread than the one answering.
    std::vector<int> promptTokens(const std::vector<ChatTemplate::Message>& messages) const;
    // The tokens that spell `bytes` exactly, none when the tokenizer spells them otherwise.
    std::optional<std::vector<int>> spelling(const QByteArray& bytes) const;

    std::shared_ptr<const LlamaModel> m_model;
    ByteLevelTokenizer m_tokenizer;
    mutable std::mutex m_tokenizerMutex;
    std::optional<ChatTemplate> m_template;
    std::size_t m_closingTokens = 0;  // after a prompt's last message
    std::vector<QByteArray> m_tokenBytes;

    struct KeptState {
        std::vector<int> tokens;  // as many as the cache holds
        LlamaModel::Cache cache;
    };
    mutable std::mutex m_keptMutex;
    mutable std::list<KeptState> m_kept;  // the latest first
};

}  // namespace qm
