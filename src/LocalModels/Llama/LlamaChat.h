#pragma once

#include <expected>
#include <functional>
#include <memory>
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
};

// An instruct model and its tokenizer, answering one conversation at a time with the most
// likely token at each step (temperature 0), only among tokens `constraint` allows when one is
// given. Any one thread at a time; loading and answering block for up to seconds.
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

    const LlamaModel& model() const { return *m_model; }

private:
    LlamaChat() = default;
    // The best token `constraint` allows after `text`; the end token when only ending is; none
    // when nothing is allowed.
    std::optional<int> choose(const std::vector<float>& logits, const QByteArray& text,
                              const TextConstraint& constraint) const;

    std::shared_ptr<const LlamaModel> m_model;
    ByteLevelTokenizer m_tokenizer;
    std::optional<ChatTemplate> m_template;
    std::vector<QByteArray> m_tokenBytes;
};

}  // namespace qm
