#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QString>
#include <QStringList>

#include "LocalModels/T5/T5Model.h"
#include "LocalModels/Tensors/ModelFileError.h"
#include "LocalModels/Text/UnigramTokenizer.h"

namespace qm {

// An instruction-tuned T5 and its tokenizer answering short prompts: the prompt is read once
// by the encoder, then either one of a closed set of answers is taken, each weighed whole as
// the decoder's log-probability of its tokens and the end (all from the same reading), or a
// free answer is written greedily. Loading and answering block for up to seconds; a stop ends
// either within one layer.
class T5Chat {
public:
    static std::expected<std::unique_ptr<T5Chat>, ModelFileError> load(const QString& modelDirectory);

    const T5Model& model() const { return *m_model; }
    const UnigramTokenizer& tokenizer() const { return m_tokenizer; }

    // The prompt's tokens as the encoder reads them, the end token last.
    std::vector<int> promptTokens(const QString& prompt) const;
    // None when stopped or the prompt holds nothing to read.
    std::optional<T5Model::Encoded> read(const QString& prompt, std::stop_token stop = {}) const;

    // The log-probability of each of `choices` as the whole answer; none when stopped. A choice
    // with no tokens is −∞.
    std::optional<std::vector<double>> weigh(const T5Model::Encoded& prompt, const QStringList& choices,
                                             std::stop_token stop = {}) const;
    // The log-probability of each beginning of `text` that `ends` cuts (offsets into it, each at
    // a word's end) as the whole answer, from one pass of the decoder over `text`: a beginning's
    // tokens are those of `text`, so each is the sum of their scores and that of the end after
    // them. A beginning the tokenizer cuts otherwise is weighed alone. None when stopped.
    std::optional<std::vector<double>> weighBeginnings(const T5Model::Encoded& prompt, const QString& text,
                                                       const std::vector<qsizetype>& ends,
                                                       std::stop_token stop = {}) const;
    // The likeliest of `choices`, the earlier on a tie; none when stopped or there are none.
    std::optional<qsizetype> choose(const T5Model::Encoded& prompt, const QStringList& choices,
                                    std::stop_token stop = {}) const;

    struct Generation {
        QString text;
        // Ended by the model, not by the token budget or `stop`.
        bool finished = false;
        int answerTokens = 0;
    };
    Generation generate(const T5Model::Encoded& prompt, int maximumTokens, std::stop_token stop = {}) const;

private:
    T5Chat() = default;

    std::shared_ptr<const T5Model> m_model;
    UnigramTokenizer m_tokenizer;
};

}  // namespace qm
