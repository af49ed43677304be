#pragma once

#include <vector>

#include <QStringList>

namespace qm {

class ByteLevelTokenizer;

// Contextual biasing toward the words a user of this computer says that a model trained on
// other speech rarely writes (the agents' and cards' names): a prefix tree of each word's
// tokens, as the decoder writes it mid-sentence (" Codex", " codex"). At each step a token that
// begins one of the words, or carries on one already begun, has its logit raised. Every word
// is raised alike, so the bias never chooses one name over another: only a name over a word
// that sounds like it.
class VocabularyBias {
public:
    VocabularyBias() = default;
    VocabularyBias(const ByteLevelTokenizer& tokenizer, const QStringList& words);

    bool isEmpty() const { return m_sequences.empty(); }

    // Raises the logits of the tokens that begin or carry on a word after `written`, the
    // tokens decoded so far: `begin` for a word's first token, `carryOn` for the rest of a
    // word already begun. A token several words share is raised once.
    void apply(const std::vector<int>& written, std::vector<float>& logits, float begin, float carryOn) const;

    enum class Progress { departed, within, complete };
    // Where the written tokens stand toward the words, for the word that holds the token at
    // `from`: part of one still being written, one whole, or none of them.
    Progress progress(const std::vector<int>& written, std::size_t from) const;

private:
    std::vector<std::vector<int>> m_sequences;
};

}  // namespace qm
