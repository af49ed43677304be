#include "LocalModels/Whisper/VocabularyBias.h"

#include <algorithm>

#include "LocalModels/Text/ByteLevelTokenizer.h"

namespace qm {

VocabularyBias::VocabularyBias(const ByteLevelTokenizer& tokenizer, const QStringList& words) {
    for (const QString& word : words) {
        const QString trimmed = word.trimmed();
        if (trimmed.isEmpty()) continue;
        for (const QString& form : {trimmed, trimmed.toLower()}) {
            std::vector<int> tokens = tokenizer.encode(QLatin1Char(' ') + form);
            if (!tokens.empty() && std::ranges::find(m_sequences, tokens) == m_sequences.end())
                m_sequences.push_back(std::move(tokens));
        }
    }
}

void VocabularyBias::apply(const std::vector<int>& written, std::vector<float>& logits, float begin,
                           float carryOn) const {
    std::vector<std::pair<int, float>> raised;
    const auto raise = [&](int token, float bonus) {
        if (token < 0 || token >= static_cast<int>(logits.size())) return;
        const auto it = std::ranges::find(raised, token, &std::pair<int, float>::first);
        if (it == raised.end())
            raised.emplace_back(token, bonus);
        else
            it->second = std::max(it->second, bonus);
    };
    for (const std::vector<int>& sequence : m_sequences) {
        raise(sequence.front(), begin);
        // The longest start of this word that the written tokens end with: its next token
        // carries the word on.
        const std::size_t longest = std::min(sequence.size() - 1, written.size());
        for (std::size_t length = longest; length >= 1; --length) {
            if (std::equal(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(length),
                           written.end() - static_cast<std::ptrdiff_t>(length))) {
                raise(sequence[length], carryOn);
                break;
            }
        }
    }
    for (const auto& [token, bonus] : raised) logits[static_cast<std::size_t>(token)] += bonus;
}

VocabularyBias::Progress VocabularyBias::progress(const std::vector<int>& written, std::size_t from) const {
    Progress found = Progress::departed;
    for (const std::vector<int>& sequence : m_sequences) {
        if (from >= written.size()) break;
        // Each start at or before `from` from which the written tokens may still be this word.
        const std::size_t earliest = written.size() > sequence.size() ? written.size() - sequence.size() : 0;
        for (std::size_t start = earliest; start <= from; ++start) {
            const std::size_t length = written.size() - start;
            if (!std::equal(written.begin() + static_cast<std::ptrdiff_t>(start), written.end(), sequence.begin()))
                continue;
            if (length == sequence.size()) return Progress::complete;
            found = Progress::within;
        }
    }
    return found;
}

}  // namespace qm
