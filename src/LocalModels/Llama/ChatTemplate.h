#pragma once

#include <expected>
#include <vector>

#include <QString>

#include "LocalModels/Tensors/ModelFileError.h"
#include "LocalModels/Text/ByteLevelTokenizer.h"

namespace qm {

// How an instruct model wants a conversation written, from its tokenizer_config.json. Only the
// message-marker form is read (each message as <|im_start|>role, a line break, the content,
// <|im_end|> and a line break; the answer after "<|im_start|>assistant" and a line break):
// a template of another form is refused, not guessed at.
class ChatTemplate {
public:
    static std::expected<ChatTemplate, ModelFileError> load(const QString& modelDirectory,
                                                            const ByteLevelTokenizer& tokenizer);

    struct Message {
        QString role;  // "system", "user", "assistant"
        QString content;
    };
    // The tokens of `messages` followed by the start of the assistant's answer.
    std::vector<int> prompt(const std::vector<Message>& messages, const ByteLevelTokenizer& tokenizer) const;
    // How many tokens `prompt` writes after the last message's content.
    std::size_t closingLength(const ByteLevelTokenizer& tokenizer) const;
    // The token that ends the answer.
    int endToken() const { return m_end; }

private:
    int m_start = -1;
    int m_end = -1;
    QString m_defaultSystem;
};

}  // namespace qm
