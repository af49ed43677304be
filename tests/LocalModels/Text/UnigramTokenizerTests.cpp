#include "LocalModels/Text/UnigramTokenizer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace qm {
namespace {

struct Piece {
    const char* text;
    double score;
};

// A folder holding only a tokenizer.json of these pieces (ids in order).
class TokenizerFolder {
public:
    explicit TokenizerFolder(std::initializer_list<Piece> pieces, int unknown = 2, QJsonObject changes = {}) {
        QJsonArray vocabulary;
        for (const Piece& piece : pieces) vocabulary.append(QJsonArray{QString::fromUtf8(piece.text), piece.score});
        QJsonObject model{{"type", "Unigram"}, {"unk_id", unknown}, {"vocab", vocabulary}};
        for (auto it = changes.begin(); it != changes.end(); ++it) model.insert(it.key(), it.value());
        const QJsonObject root{{"model", model},
                               {"added_tokens", QJsonArray{QJsonObject{{"id", 0}, {"special", true}},
                                                           QJsonObject{{"id", 1}, {"special", true}}}}};
        QFile file(m_directory.filePath(QStringLiteral("tokenizer.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(root).toJson());
    }
    QString path() const { return m_directory.path(); }

private:
    QTemporaryDir m_directory;
};

TEST(UnigramTokenizer, TheCutWhosePiecesScoreHighestWinsOverTheLongestFirstPiece) {
    const TokenizerFolder folder({{"<pad>", 0},
                                  {"</s>", 0},
                                  {"<unk>", 0},
                                  {"\u2581", -2},
                                  {"\u2581ab", -5},
                                  {"c", -1},
                                  {"\u2581a", -1},
                                  {"bc", -1},
                                  {"b", -3}});
    const auto tokenizer = UnigramTokenizer::load(folder.path());
    ASSERT_TRUE(tokenizer) << describe(tokenizer.error()).toStdString();
    const struct {
        const char* text;
        std::vector<int> ids;
    } cases[] = {
        {"abc", {6, 7}},              // ▁a + bc (−2), not ▁ab + c (−6)
        {"ab", {6, 8}},               // ▁a + b (−4) over the longer ▁ab (−5)
        {"abzz c", {6, 8, 2, 3, 5}},  // unknown characters side by side are one unknown
        {"  ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizer->encode(QString::fromUtf8(c.text)), c.ids) << c.text;
    EXPECT_EQ(tokenizer->decode({6, 7, 3, 5}), QStringLiteral("abc c"));
    EXPECT_EQ(tokenizer->bytes(0), QByteArray());  // special: no text
    EXPECT_EQ(tokenizer->bytes(2), QByteArray());  // the unknown token spells nothing either
}

TEST(UnigramTokenizer, AFileThatCannotBeReadAsOneIsAMessage) {
    const struct {
        const char* why;
        int unknown;
        QJsonObject changes;
    } cases[] = {
        {"another model type", 2, {{"type", "BPE"}}},
        {"no pieces", 2, {{"vocab", QJsonArray{}}}},
        {"a piece without its score", 2, {{"vocab", QJsonArray{QJsonArray{"a"}}}}},
        {"an unknown piece past the vocabulary", 9, {}},
        {"a piece far longer than any word's",
         2,
         {{"vocab", QJsonArray{QJsonArray{"<pad>", 0}, QJsonArray{"</s>", 0}, QJsonArray{"<unk>", 0},
                               QJsonArray{QString(300, 'a'), -1.0}}}}},
        {"an added token past the vocabulary", 0, {{"vocab", QJsonArray{QJsonArray{"<pad>", 0}}}}},
    };
    for (const auto& c : cases) {
        const TokenizerFolder folder({{"<pad>", 0}, {"</s>", 0}, {"<unk>", 0}}, c.unknown, c.changes);
        const auto tokenizer = UnigramTokenizer::load(folder.path());
        EXPECT_FALSE(tokenizer.has_value()) << c.why;
    }
    EXPECT_FALSE(UnigramTokenizer::load(QStringLiteral("/nonexistent")).has_value());
}

}  // namespace
}  // namespace qm
