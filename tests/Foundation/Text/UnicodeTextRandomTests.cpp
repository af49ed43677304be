#include <memory>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include <QStringList>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Foundation/Text/UnicodeText.h"

using namespace qm::UnicodeText;

namespace {

// Grapheme boundaries straight from ICU, independent of the helper.
std::set<qsizetype> icuBoundaries(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    const icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    iterator->setText(unicode);
    std::set<qsizetype> boundaries;
    for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next()) boundaries.insert(at);
    return boundaries;
}

// Pieces that fold, compose, join or vanish in awkward ways.
const QStringList& pieces() {
    static const QStringList all = [] {
        QStringList list;
        for (const char16_t* piece : {u"a",
                                      u"A",
                                      u"s",
                                      u"S",
                                      u"e",
                                      u"i",
                                      u"I",
                                      u" ",
                                      u"-",
                                      u"é",
                                      u"e\u0301",
                                      u"\u0301",
                                      u"\u0308\u0301",
                                      u"ß",
                                      u"ẞ",
                                      u"ﬁ",
                                      u"İ",
                                      u"ı",
                                      u"Σ",
                                      u"ς",
                                      u"Ж",
                                      u"ж",
                                      u"漢",
                                      u"字",
                                      u"한",
                                      u"\u1100\u1161",
                                      u"\u11A8",
                                      u"क",
                                      u"्",
                                      u"\u200D",
                                      u"ष",
                                      u"ि",
                                      u"👍",
                                      u"🏽",
                                      u"👩\u200D💻",
                                      u"🇫",
                                      u"🇷",
                                      u"\r",
                                      u"\n",
                                      u"Ａ",
                                      u"ｶ",
                                      u"ﾞ",
                                      u"\uFE0F",
                                      u"1",
                                      u"٣",
                                      u"a\u20DD",
                                      u"\U0001D400"})
            list.append(QString::fromUtf16(piece));
        return list;
    }();
    return all;
}

QString randomText(std::mt19937& random, int maximumPieces) {
    std::uniform_int_distribution<int> count(0, maximumPieces);
    std::uniform_int_distribution<qsizetype> pick(0, pieces().size() - 1);
    QString text;
    for (int n = count(random); n > 0; --n) text += pieces().at(pick(random));
    return text;
}

}  // namespace

// Every range a loose search returns starts and ends on ICU's grapheme
// boundaries of the haystack, and its folded text is the needle's.
TEST(UnicodeTextRandomTest, FoldedSearchNeverCutsACharacter) {
    std::mt19937 random(20261217);
    int matches = 0;
    for (int round = 0; round < 3000; ++round) {
        const QString haystack = randomText(random, 14);
        QString needle;
        if (round % 2 == 0 && !haystack.isEmpty()) {
            // A slice of the haystack by UTF-16 units, often cutting a character.
            std::uniform_int_distribution<qsizetype> at(0, haystack.size() - 1);
            const qsizetype start = at(random);
            std::uniform_int_distribution<qsizetype> length(1, std::min<qsizetype>(6, haystack.size() - start));
            needle = haystack.mid(start, length(random));
        } else {
            needle = randomText(random, 3);
        }
        const FoldOptions options{.widthInsensitive = round % 3 == 0};
        const std::set<qsizetype> boundaries = icuBoundaries(haystack);
        const QString foldedNeedle = FoldedText(needle, options).folded();
        const FoldedText text(haystack, options);
        qsizetype from = 0;
        while (std::optional<TextRange> range = text.find(foldedNeedle, from)) {
            ++matches;
            ASSERT_TRUE(boundaries.contains(range->start)) << haystack.toStdString() << " / " << needle.toStdString();
            ASSERT_TRUE(boundaries.contains(range->end())) << haystack.toStdString() << " / " << needle.toStdString();
            ASSERT_GT(range->length, 0);
            EXPECT_EQ(FoldedText(haystack.mid(range->start, range->length), options).folded(), foldedNeedle)
                << haystack.toStdString() << " / " << needle.toStdString();
            from = *boundaries.upper_bound(range->start);
        }
        if (std::optional<TextRange> last = text.findLast(foldedNeedle)) {
            ASSERT_TRUE(boundaries.contains(last->start));
            ASSERT_TRUE(boundaries.contains(last->end()));
        }
    }
    // The pieces are chosen so that many searches do find something.
    EXPECT_GT(matches, 500);
}
