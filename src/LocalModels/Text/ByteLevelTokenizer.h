#pragma once

#include <expected>
#include <optional>
#include <vector>

#include <QHash>
#include <QRegularExpression>
#include <QString>

#include "LocalModels/Tensors/ModelFileError.h"

namespace qm {

// A byte-level byte-pair-encoding tokenizer as GPT-2 and the models after it use: text is
// split into words, each word's UTF-8 bytes are written as printable characters and merged
// pair by pair in the order the merge list ranks them. Read from a model folder's
// tokenizer.json, or its vocab.json, merges.txt and added_tokens.json. Any thread once loaded
// (encoding is const but caches; one thread at a time).
class ByteLevelTokenizer {
public:
    static std::expected<ByteLevelTokenizer, ModelFileError> load(const QString& modelDirectory);

    std::vector<int> encode(const QString& text) const;
    // The text of ordinary tokens; special tokens (the added ones) are left out.
    QString decode(const std::vector<int>& ids) const;
    // The bytes an ordinary token stands for: a piece of UTF-8 that may end inside a character.
    QByteArray bytes(int id) const;
    // A token's id by its exact text ("<|en|>"); none when the vocabulary lacks it.
    std::optional<int> id(const QString& token) const;
    bool isSpecial(int id) const { return m_special.contains(id); }
    int size() const { return static_cast<int>(m_tokens.size()); }

private:
    QStringList pieces(const QString& word) const;

    QHash<QString, int> m_ids;
    std::vector<QString> m_tokens;
    QHash<QString, int> m_mergeRanks;
    QHash<int, bool> m_special;
    QString m_byteCharacters;             // byte → its printable character
    QHash<QChar, unsigned char> m_bytes;  // and back
    QRegularExpression m_splitter;
    mutable QHash<QString, std::vector<int>> m_cache;
};

}  // namespace qm
