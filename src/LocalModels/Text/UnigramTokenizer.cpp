#include "LocalModels/Text/UnigramTokenizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace qm {

namespace {

constexpr int kMostPieces = 1 << 20;
constexpr qint64 kLargestUnigramFile = qint64(128) << 20;
// A piece longer than this is no word's: it is refused before it sizes the search.
constexpr int kLongestPiece = 256;
// SentencePiece scores an unknown character this far below the least likely piece.
constexpr double kUnknownPenalty = 10;
const QChar kWordMark(0x2581);

}  // namespace

std::expected<UnigramTokenizer, ModelFileError> UnigramTokenizer::load(const QString& modelDirectory) {
    const QString path = QDir(modelDirectory).filePath(QStringLiteral("tokenizer.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(ModelFileError{path, "cannot be opened"});
    if (file.size() > kLargestUnigramFile)
        return std::unexpected(ModelFileError{path, "is too large to be a tokenizer's"});
    const QJsonObject root = QJsonDocument::fromJson(file.read(kLargestUnigramFile)).object();
    const QJsonObject model = root.value("model").toObject();
    if (model.value("type").toString() != QLatin1String("Unigram"))
        return std::unexpected(ModelFileError{path, "does not describe a unigram tokenizer"});
    const QJsonArray vocabulary = model.value("vocab").toArray();
    if (vocabulary.isEmpty() || vocabulary.size() > kMostPieces)
        return std::unexpected(ModelFileError{path, "holds no usable vocabulary"});
    UnigramTokenizer tokenizer;
    tokenizer.m_pieces.reserve(std::size_t(vocabulary.size()));
    double lowest = std::numeric_limits<double>::infinity();
    for (const QJsonValue& entry : vocabulary) {
        const QJsonArray pair = entry.toArray();
        const QString piece = pair.at(0).toString();
        const double score = pair.at(1).toDouble(std::numeric_limits<double>::quiet_NaN());
        if (pair.size() != 2 || piece.isEmpty() || piece.size() > kLongestPiece || !std::isfinite(score))
            return std::unexpected(ModelFileError{path, "holds a piece that is not a string and a score"});
        const int id = static_cast<int>(tokenizer.m_pieces.size());
        tokenizer.m_ids.insert(piece, id);
        tokenizer.m_pieces.push_back(piece);
        tokenizer.m_scores.push_back(score);
        tokenizer.m_longestPiece = std::max(tokenizer.m_longestPiece, static_cast<int>(piece.size()));
        lowest = std::min(lowest, score);
    }
    tokenizer.m_special.assign(tokenizer.m_pieces.size(), false);
    const int unknown = model.value("unk_id").toInt(-1);
    if (unknown < 0 || unknown >= tokenizer.size())
        return std::unexpected(ModelFileError{path, "names no unknown piece of its vocabulary"});
    tokenizer.m_unknown = unknown;
    tokenizer.m_unknownScore = lowest - kUnknownPenalty;
    tokenizer.m_special[std::size_t(unknown)] = true;
    for (const QJsonValue& added : root.value("added_tokens").toArray()) {
        const int id = added.toObject().value("id").toInt(-1);
        if (id < 0 || id >= tokenizer.size())
            return std::unexpected(ModelFileError{path, "names tokens past its vocabulary"});
        if (added.toObject().value("special").toBool()) tokenizer.m_special[std::size_t(id)] = true;
    }
    return tokenizer;
}

std::vector<int> UnigramTokenizer::encode(const QString& text) const {
    std::vector<int> ids;
    const QString normalised = text.normalized(QString::NormalizationForm_KC);
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString& word : normalised.split(space, Qt::SkipEmptyParts)) encodeWord(kWordMark + word, ids);
    return ids;
}

void UnigramTokenizer::encodeWord(const QString& word, std::vector<int>& ids) const {
    // Viterbi over the word's UTF-16 units: best[i] is the highest score of a cut of the first
    // i units, from[i] where its last piece starts and piece[i] that piece (-1: unknown).
    const int length = static_cast<int>(word.size());
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    std::vector<double> best(std::size_t(length) + 1, kNone);
    std::vector<int> from(std::size_t(length) + 1, 0), piece(std::size_t(length) + 1, -1);
    best[0] = 0;
    for (int start = 0; start < length; ++start) {
        if (best[std::size_t(start)] == kNone) continue;
        // A character whole, with its low surrogate, is the least a piece may cover.
        const int character = word.at(start).isHighSurrogate() && start + 1 < length ? 2 : 1;
        bool spelled = false;
        for (int count = 1; count <= m_longestPiece && start + count <= length; ++count) {
            const auto found = m_ids.constFind(QStringView(word).mid(start, count).toString());
            if (found == m_ids.constEnd() || m_special[std::size_t(*found)]) continue;
            const double score = best[std::size_t(start)] + m_scores[std::size_t(*found)];
            const std::size_t end = std::size_t(start + count);
            if (count == character) spelled = true;
            if (score > best[end]) {
                best[end] = score;
                from[end] = start;
                piece[end] = *found;
            }
        }
        const std::size_t end = std::size_t(start + character);
        if (!spelled && best[std::size_t(start)] + m_unknownScore > best[end]) {
            best[end] = best[std::size_t(start)] + m_unknownScore;
            from[end] = start;
            piece[end] = -1;
        }
    }
    std::vector<int> reversed;
    for (int end = length; end > 0; end = from[std::size_t(end)]) {
        const int id = piece[std::size_t(end)];
        // Unknown characters side by side are one unknown token.
        if (id < 0 && !reversed.empty() && reversed.back() == m_unknown) continue;
        reversed.push_back(id < 0 ? m_unknown : id);
    }
    ids.insert(ids.end(), reversed.rbegin(), reversed.rend());
}

QByteArray UnigramTokenizer::bytes(int id) const {
    if (id < 0 || id >= size() || m_special[std::size_t(id)]) return {};
    QString text = m_pieces[std::size_t(id)];
    text.replace(kWordMark, QLatin1Char(' '));
    return text.toUtf8();
}

QString UnigramTokenizer::decode(const std::vector<int>& ids) const {
    QByteArray text;
    for (const int id : ids) text += bytes(id);
    QString decoded = QString::fromUtf8(text);
    if (decoded.startsWith(QLatin1Char(' '))) decoded.remove(0, 1);
    return decoded;
}

std::optional<int> UnigramTokenizer::id(const QString& piece) const {
    const auto found = m_ids.constFind(piece);
    if (found == m_ids.constEnd()) return std::nullopt;
    return *found;
}

}  // namespace qm
