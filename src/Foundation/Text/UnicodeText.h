#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// The one place that folds, splits and searches spoken and displayed text. Every
// policy that compares words goes through here so that two policies never
// disagree on what "the same word" is. All of it is ICU underneath; pure, any
// thread (ICU iterators are cached per thread).
namespace qm::UnicodeText {

// Whose case rules apply. `posix` and `none` both use the default Unicode rules;
// `current` follows the default QLocale, which matters only for Turkish and
// Azerbaijani (I folds to dotless ı, İ to i).
enum class FoldLocale : std::uint8_t { none, posix, current };

struct FoldOptions {
    bool caseInsensitive = true;
    bool diacriticInsensitive = true;
    // Full-width and half-width forms become their ordinary forms (Ａ to A, ｶ to カ).
    bool widthInsensitive = false;
    // Lower-cased after folding (locale-independent full lower-casing).
    bool lowerCase = true;
    FoldLocale locale = FoldLocale::none;
};

// What a loose search compares: case and diacritics folded, no locale.
inline constexpr FoldOptions looseSearch{};

// A span of UTF-16 offsets into a text.
struct TextRange {
    qsizetype start = 0;
    qsizetype length = 0;

    qsizetype end() const { return start + length; }
    bool operator==(const TextRange&) const = default;
};

// The text folded by the options. Diacritics are the nonspacing marks that
// modify a letter (accents, dots, cedillas); vowel signs and other marks that
// carry a script's letters stay. The result is in NFC.
QString folded(QStringView text, const FoldOptions& options = {});

// The same text folded one user-perceived character at a time, so that any span
// of the folded text that starts and ends between characters maps back to a
// span of the original that cuts no character.
class FoldedText {
public:
    explicit FoldedText(QString original, const FoldOptions& options = {});

    const QString& original() const { return m_original; }
    const QString& folded() const { return m_folded; }
    // The original's character boundaries, 0 first: as characterBoundaries gives them.
    const std::vector<qsizetype>& characterBoundaries() const { return m_originalEnds; }

    // Whether a folded offset lies between two folded characters of the original.
    bool isCharacterBoundary(qsizetype foldedOffset) const;
    // The original span that a folded span came from. Both ends are widened to
    // whole original characters; characters that folded to nothing at the edges
    // are left out.
    TextRange originalRange(TextRange foldedRange) const;
    // The folded offset of an original offset; one inside a character rounds up
    // to the end of that character.
    qsizetype foldedOffset(qsizetype originalOffset) const;

    // The first (last) occurrence of an already folded needle whose ends lie
    // between characters, starting at (ending by) an original offset; as an
    // original range. None for an empty needle.
    std::optional<TextRange> find(QStringView foldedNeedle, qsizetype originalFrom = 0) const;
    std::optional<TextRange> findLast(QStringView foldedNeedle) const;

private:
    QString m_original;
    QString m_folded;
    // Offsets after each character, in the original and in the folded text; the
    // first entry of each is 0.
    std::vector<qsizetype> m_originalEnds;
    std::vector<qsizetype> m_foldedEnds;
};

// Loose search: the first occurrence of the needle in the haystack at or after
// an original offset, both folded by the options; as a range of the haystack
// that starts and ends between user-perceived characters. None for a needle that
// folds to nothing.
std::optional<TextRange> find(QStringView haystack, QStringView needle, qsizetype from = 0,
                              const FoldOptions& options = looseSearch);
// The last such occurrence.
std::optional<TextRange> findLast(QStringView haystack, QStringView needle, const FoldOptions& options = looseSearch);

// --- Characters ------------------------------------------------------------

// Offsets between user-perceived characters (extended grapheme clusters),
// from 0 to the text's length inclusive; just {0} for empty text.
QList<qsizetype> characterBoundaries(QStringView text);
QStringList characters(QStringView text);
qsizetype characterCount(QStringView text);

// --- Words -------------------------------------------------------------------

// Tests on the first scalar of a user-perceived character.
bool isLetterOrNumber(char32_t scalar);  // Unicode categories L, M, N
bool isLetter(char32_t scalar);          // Unicode category L
using CharacterTest = bool (*)(char32_t firstScalar);

// Maximal runs of user-perceived characters whose first scalar passes the test;
// every other character separates, empty pieces are dropped, order and repeats
// stay. The text is not folded.
QStringList runs(QStringView text, CharacterTest isWordCharacter = isLetterOrNumber);

// The pieces between runs of white space, empty ones dropped: a transcript's word count.
qsizetype whitespaceSeparatedCount(const QString& text);

// Comparison words: the text folded by the options, split at every character
// that is neither a letter nor a number. "Hello, Café-2!" gives hello, cafe, 2.
QStringList words(QStringView text, const FoldOptions& options = {});

// Whether `needle` occurs as a contiguous run of `haystack` (same words, same
// order, adjacent). An empty needle never occurs.
bool containsRun(const QStringList& haystack, const QStringList& needle);

// Word tokens as ICU's word break iterator finds them: words of scripts written
// without spaces (Chinese, Japanese, Thai) are split too; spaces and punctuation
// are dropped. The text is not folded.
QStringList wordTokens(QStringView text);

// --- Script classes ----------------------------------------------------------

// Alphanumeric means a scalar in the letter, mark or number categories.
enum class AlphanumericScript : std::uint8_t { ascii, nonAscii };
// The class of one user-perceived character: ascii when every alphanumeric
// scalar is below 128, nonAscii when one is 128 or above, none when it has no
// alphanumeric scalar.
std::optional<AlphanumericScript> alphanumericScript(QStringView character);

// The script class of one user-perceived character, from its first scalar:
// 3 for a decimal digit (Nd), 1 for U+0041..U+024F (Latin, with the ASCII and
// Latin-1 punctuation that range holds), 2 for any other letter or mark, 0 for
// everything else and for empty text.
int scriptClass(QStringView character);
// Whether two neighbouring characters are separate tokens: either has class 0
// or their classes differ.
bool isScriptAwareBoundary(QStringView left, QStringView right);

}  // namespace qm::UnicodeText
