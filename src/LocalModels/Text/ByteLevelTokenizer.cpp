#include "LocalModels/Text/ByteLevelTokenizer.h"

#include <limits>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm {

namespace {

// GPT-2's word split: contractions, letters, digits, other symbols, each with the space
// before it, and runs of spaces.
const char* const kSplitPattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

std::expected<QJsonDocument, ModelFileError> readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(ModelFileError{path, "cannot be opened"});
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isNull()) return std::unexpected(ModelFileError{path, "is not JSON"});
    return document;
}

// Printable bytes stand for themselves; the others take the code points from 256 on, in order.
QString byteCharacters() {
    QString characters(256, QChar());
    int next = 256;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        characters[b] = QChar(printable ? b : next++);
    }
    return characters;
}

}  // namespace

std::expected<ByteLevelTokenizer, ModelFileError> ByteLevelTokenizer::load(const QString& modelDirectory) {
    const QDir directory(modelDirectory);
    ByteLevelTokenizer tokenizer;
    QJsonObject vocabulary;
    QJsonArray merges;
    QStringList mergeLines;
    QJsonArray added;
    QJsonObject addedById;
    if (directory.exists(QStringLiteral("tokenizer.json"))) {
        const auto document = readJson(directory.filePath(QStringLiteral("tokenizer.json")));
        if (!document) return std::unexpected(document.error());
        const QJsonObject model = document->object().value("model").toObject();
        if (model.value("type").toString() != QLatin1String("BPE"))
            return std::unexpected(ModelFileError{directory.filePath("tokenizer.json"), "is not a BPE tokenizer"});
        vocabulary = model.value("vocab").toObject();
        merges = model.value("merges").toArray();
        added = document->object().value("added_tokens").toArray();
    } else {
        const auto vocab = readJson(directory.filePath(QStringLiteral("vocab.json")));
        if (!vocab) return std::unexpected(vocab.error());
        vocabulary = vocab->object();
        QFile mergeFile(directory.filePath(QStringLiteral("merges.txt")));
        if (!mergeFile.open(QIODevice::ReadOnly))
            return std::unexpected(ModelFileError{mergeFile.fileName(), "cannot be opened"});
        mergeLines = QString::fromUtf8(mergeFile.readAll()).split(QLatin1Char('\n'));
        if (directory.exists(QStringLiteral("added_tokens.json"))) {
            const auto extra = readJson(directory.filePath(QStringLiteral("added_tokens.json")));
            if (!extra) return std::unexpected(extra.error());
            addedById = extra->object();
        }
    }
    // Ids run from 0 up through the entries; one past them would size the table by the file's word.
    const qsizetype entries = vocabulary.size() + added.size() + addedById.size();
    bool idsInRange = true;
    auto place = [&tokenizer, &idsInRange, entries](const QString& token, int id) {
        if (id < 0) return;
        if (id >= entries) {
            idsInRange = false;
            return;
        }
        if (static_cast<std::size_t>(id) >= tokenizer.m_tokens.size()) tokenizer.m_tokens.resize(id + 1);
        tokenizer.m_tokens[id] = token;
        tokenizer.m_ids.insert(token, id);
    };
    for (auto it = vocabulary.begin(); it != vocabulary.end(); ++it) place(it.key(), it.value().toInt(-1));
    for (const QJsonValue entry : added) {
        const QJsonObject token = entry.toObject();
        const int id = token.value("id").toInt(-1);
        place(token.value("content").toString(), id);
        if (token.value("special").toBool() && id >= 0 && id < entries) tokenizer.m_special.insert(id, true);
    }
    for (auto it = addedById.begin(); it != addedById.end(); ++it) {
        const int id = it.value().toInt(-1);
        place(it.key(), id);
        if (id >= 0 && id < entries) tokenizer.m_special.insert(id, true);
    }
    if (!idsInRange)
        return std::unexpected(ModelFileError{
            directory.filePath(directory.exists(QStringLiteral("tokenizer.json")) ? QStringLiteral("tokenizer.json")
                                                                                  : QStringLiteral("vocab.json")),
            "gives a token id past its vocabulary"});
    int rank = 0;
    for (const QJsonValue merge : merges) {
        // Older files write a merge as "a b", newer ones as ["a", "b"].
        if (merge.isArray())
            tokenizer.m_mergeRanks.insert(merge[0].toString() + QLatin1Char(' ') + merge[1].toString(), rank++);
        else
            tokenizer.m_mergeRanks.insert(merge.toString(), rank++);
    }
    for (const QString& line : mergeLines) {
        if (line.isEmpty() || line.startsWith(QLatin1String("#version"))) continue;
        tokenizer.m_mergeRanks.insert(line, rank++);
    }
    if (tokenizer.m_ids.isEmpty() || tokenizer.m_mergeRanks.isEmpty())
        return std::unexpected(ModelFileError{modelDirectory, "holds no vocabulary or no merges"});
    tokenizer.m_byteCharacters = byteCharacters();
    for (int b = 0; b < 256; ++b)
        tokenizer.m_bytes.insert(tokenizer.m_byteCharacters[b], static_cast<unsigned char>(b));
    tokenizer.m_splitter =
        QRegularExpression(QString::fromLatin1(kSplitPattern), QRegularExpression::UseUnicodePropertiesOption);
    return tokenizer;
}

QStringList ByteLevelTokenizer::pieces(const QString& word) const {
    QStringList parts;
    for (const QChar character : word) parts.append(QString(character));
    while (parts.size() > 1) {
        int best = std::numeric_limits<int>::max();
        qsizetype bestAt = -1;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            const auto found = m_mergeRanks.constFind(parts[i] + QLatin1Char(' ') + parts[i + 1]);
            if (found != m_mergeRanks.constEnd() && *found < best) {
                best = *found;
                bestAt = i;
            }
        }
        if (bestAt < 0) break;
        // Merge every occurrence of the best pair, left to right.
        const QString left = parts[bestAt];
        const QString right = parts[bestAt + 1];
        QStringList merged;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i + 1 < parts.size() && parts[i] == left && parts[i + 1] == right) {
                merged.append(left + right);
                ++i;
            } else {
                merged.append(parts[i]);
            }
        }
        parts = std::move(merged);
    }
    return parts;
}

std::vector<int> ByteLevelTokenizer::encode(const QString& text) const {
    std::vector<int> ids;
    auto matches = m_splitter.globalMatch(text);
    while (matches.hasNext()) {
        const QString word = matches.next().captured(0);
        const auto cached = m_cache.constFind(word);
        if (cached != m_cache.constEnd()) {
            ids.insert(ids.end(), cached->begin(), cached->end());
            continue;
        }
        QString mapped;
        for (const char byte : word.toUtf8()) mapped.append(m_byteCharacters[static_cast<unsigned char>(byte)]);
        std::vector<int> wordIds;
        for (const QString& piece : pieces(mapped)) {
            const auto found = m_ids.constFind(piece);
            if (found != m_ids.constEnd()) {
                wordIds.push_back(*found);
                continue;
            }
            // A piece outside the vocabulary: its characters alone, each of which is in it.
            for (const QChar character : piece) {
                const auto single = m_ids.constFind(QString(character));
                if (single != m_ids.constEnd()) wordIds.push_back(*single);
            }
        }
        if (m_cache.size() < 4096) m_cache.insert(word, wordIds);
        ids.insert(ids.end(), wordIds.begin(), wordIds.end());
    }
    return ids;
}

QString ByteLevelTokenizer::decode(const std::vector<int>& ids) const {
    QByteArray text;
    for (const int id : ids) text += bytes(id);
    return QString::fromUtf8(text);
}

QByteArray ByteLevelTokenizer::bytes(int id) const {
    QByteArray bytes;
    if (id < 0 || static_cast<std::size_t>(id) >= m_tokens.size() || m_special.contains(id)) return bytes;
    for (const QChar character : m_tokens[id]) {
        const auto found = m_bytes.constFind(character);
        if (found != m_bytes.constEnd()) bytes.append(static_cast<char>(*found));
    }
    return bytes;
}

std::optional<int> ByteLevelTokenizer::id(const QString& token) const {
    const auto found = m_ids.constFind(token);
    if (found == m_ids.constEnd()) return std::nullopt;
    return *found;
}

}  // namespace qm
