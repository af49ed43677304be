#pragma once

#include <expected>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>

#include "LocalModels/Tensors/ModelFileError.h"

namespace qm {

// A SentencePiece unigram tokenizer as T5 and its instruction-tuned kin use, read from a model
// folder's tokenizer.json: text normalised (NFKC, runs of white space as one), split at white
// space, each word marked by a leading "▁", then cut into the pieces whose scores (their
// log-probabilities) sum highest. A character no piece spells is the unknown token. Any thread
// once loaded.
class UnigramTokenizer {
public:
    static std::expected<UnigramTokenizer, ModelFileError> load(const QString& modelDirectory);

    // The pieces' ids, without the end token a model's input closes with.
    std::vector<int> encode(const QString& text) const;
    // The text of ordinary pieces, "▁" read as a space, the first space dropped.
    QString decode(const std::vector<int>& ids) const;
    // The UTF-8 a piece stands for, "▁" as a space; empty for the special tokens.
    QByteArray bytes(int id) const;
    std::optional<int> id(const QString& piece) const;
    int unknownToken() const { return m_unknown; }
    int size() const { return static_cast<int>(m_pieces.size()); }

private:
    void encodeWord(const QString& word, std::vector<int>& ids) const;

    std::vector<QString> m_pieces;
    std::vector<double> m_scores;
    std::vector<bool> m_special;
    QHash<QString, int> m_ids;
    int m_unknown = 0;
    int m_longestPiece = 1;  // in UTF-16 units
    double m_unknownScore = 0;
};

}  // namespace qm
