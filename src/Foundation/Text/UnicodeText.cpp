#include "Foundation/Text/UnicodeText.h"

#include <algorithm>
#include <bit>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QLocale>
#include <QRegularExpression>
#include <QVarLengthArray>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qm::UnicodeText {
namespace {

// A read-only ICU view of the text; no copy.
icu::UnicodeString aliasOf(QStringView text) {
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The first unit at or after `from` beyond ASCII; the text's size for none.
qsizetype firstBeyondAscii(QStringView text, qsizetype from) {
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    qsizetype at = from;
#if defined(__SSE2__)
    const __m128i beyond = _mm_set1_epi16(short(0xFF80));
    for (; at + 8 <= size; at += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
        const unsigned ascii =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(block, beyond), _mm_setzero_si128())));
        // Two mask bits a unit.
        if (ascii != 0xFFFF) return at + std::countr_one(ascii) / 2;
    }
#endif
    for (; at < size; ++at)
        if (units[at] >= 0x80) return at;
    return size;
}

bool isAscii(QStringView text) { return firstBeyondAscii(text, 0) == text.size(); }

char16_t asciiLowered(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 0x20) : unit; }

char32_t firstScalar(QStringView text) {
    if (text.isEmpty()) return 0;
    const char16_t first = text[0].unicode();
    if (QChar::isHighSurrogate(first) && text.size() > 1 && QChar::isLowSurrogate(text[1].unicode()))
        return QChar::surrogateToUcs4(first, text[1].unicode());
    return first;
}

// Calls visit(scalar) for each scalar; an unpaired surrogate counts as itself.
template <typename Visit>
bool anyScalar(QStringView text, Visit visit) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t scalar = text[i].unicode();
        if (QChar::isHighSurrogate(scalar) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (visit(scalar)) return true;
    }
    return false;
}

// Turkish and Azerbaijani fold I to dotless ı and İ to i; every other locale uses
// the default folding.
bool usesTurkicCaseRules(FoldLocale locale) {
    if (locale != FoldLocale::current) return false;
    const auto language = QLocale().language();
    return language == QLocale::Turkish || language == QLocale::Azerbaijani;
}

// A diacritic is a nonspacing mark that modifies a letter (an accent, a dot, a
// cedilla); vowel signs and other marks that carry a script's letters stay.
bool isDiacriticMark(UChar32 c) {
    return u_charType(c) == U_NON_SPACING_MARK && u_hasBinaryProperty(c, UCHAR_DIACRITIC);
}

bool isWidthVariant(UChar32 c) {
    const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    return type == U_DT_WIDE || type == U_DT_NARROW;
}

struct ResolvedOptions {
    FoldOptions options;
    bool turkic = false;
    // ASCII text folds to its ASCII lower case (or stays) unit by unit.
    bool asciiLowers = false;
    bool asciiIsQuick = true;
};

ResolvedOptions resolve(const FoldOptions& options) {
    ResolvedOptions resolved{options};
    resolved.turkic = options.caseInsensitive && usesTurkicCaseRules(options.locale);
    resolved.asciiLowers = options.caseInsensitive || options.lowerCase;
    resolved.asciiIsQuick = !resolved.turkic;
    return resolved;
}

icu::UnicodeString foldedByIcu(icu::UnicodeString text, const ResolvedOptions& resolved) {
    const FoldOptions& options = resolved.options;
    UErrorCode status = U_ZERO_ERROR;
    if (options.widthInsensitive) {
        const icu::Normalizer2* compatibility = icu::Normalizer2::getNFKCInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString narrowed;
            for (int32_t i = 0; i < text.length();) {
                const UChar32 c = text.char32At(i);
                icu::UnicodeString mapping;
                if (isWidthVariant(c) && compatibility->getRawDecomposition(c, mapping))
                    narrowed.append(mapping);
                else
                    narrowed.append(c);
                i += U16_LENGTH(c);
            }
            text = std::move(narrowed);
        }
    }
    if (options.caseInsensitive) text.foldCase(resolved.turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);

    status = U_ZERO_ERROR;
    const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    if (options.diacriticInsensitive) {
        const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
        if (U_FAILURE(status)) return text;
        const icu::UnicodeString decomposed = decompose->normalize(text, status);
        if (U_FAILURE(status)) return text;
        icu::UnicodeString bare;
        for (int32_t i = 0; i < decomposed.length();) {
            const UChar32 c = decomposed.char32At(i);
            if (!isDiacriticMark(c)) bare.append(c);
            i += U16_LENGTH(c);
        }
        text = std::move(bare);
    }
    icu::UnicodeString composed = compose->normalize(text, status);
    if (U_SUCCESS(status)) text = std::move(composed);
    if (options.lowerCase) text.toLower(icu::Locale::getRoot());
    return text;
}

QString foldedChunk(QStringView text, const ResolvedOptions& resolved) {
    if (resolved.asciiIsQuick && isAscii(text)) {
        QString result(text.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t unit = text[i].unicode();
            result[i] = QChar(resolved.asciiLowers ? asciiLowered(unit) : unit);
        }
        return result;
    }
    return toQString(foldedByIcu(aliasOf(text), resolved));
}

// ICU iterators are costly to build and not thread-safe, so each thread keeps its own.
icu::BreakIterator* cachedIterator(bool words) {
    thread_local std::unique_ptr<icu::BreakIterator> characterIterator;
    thread_local std::unique_ptr<icu::BreakIterator> wordIterator;
    std::unique_ptr<icu::BreakIterator>& slot = words ? wordIterator : characterIterator;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(words ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
                         : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) slot.reset();
    }
    return slot.get();
}

// An iterator keeps a reference to its text, which must not dangle once the
// caller's string is gone.
void detachText(icu::BreakIterator& iterator) {
    static const icu::UnicodeString noText;
    iterator.setText(noText);
}

// Calls run(start, end) for each stretch of ASCII in which every unit is a character of its
// own but a CR before LF, which makes one with it, and visit(start, end) for each other
// user-perceived character, all in order.
template <typename Run, typename Visit>
void forEachStretch(QStringView text, Run run, Visit visit) {
    if (text.isEmpty()) return;
    if (isAscii(text)) {
        run(qsizetype(0), text.size());
        return;
    }
    icu::BreakIterator* iterator = cachedIterator(false);
    if (!iterator) {
        visit(qsizetype(0), text.size());
        return;
    }
    // Between two ASCII units other than CR LF there is always a boundary: ASCII is taken
    // a unit a character, and the iterator reads only the stretches between such
    // boundaries that hold anything else (a whole text through it cost a search of long
    // replies most of its time). A stretch's boundaries are taken before its characters are
    // visited, so that a visitor may use the helper again.
    const qsizetype size = text.size();
    const auto ascii = [&](qsizetype at) { return text[at].unicode() < 0x80; };
    const auto sureBoundary = [&](qsizetype at) {
        return at == 0 || at == size || (ascii(at - 1) && ascii(at) && !(text[at - 1] == u'\r' && text[at] == u'\n'));
    };
    qsizetype runStart = 0;
    // `at` starts a character of the stretch of ASCII that runs from runStart.
    for (qsizetype at = 0; at < size;) {
        const qsizetype beyond = firstBeyondAscii(text, at);
        if (beyond == size) break;
        // The character before the first unit beyond ASCII (a CR LF whole) may join it.
        qsizetype start = beyond;
        if (beyond > at) {
            start = beyond - 1;
            if (start > at && text[start] == u'\n' && text[start - 1] == u'\r') --start;
        }
        if (runStart < start) run(runStart, start);
        qsizetype end = start + 1;
        while (!sureBoundary(end)) ++end;
        QVarLengthArray<qsizetype, 16> boundaries{start};
        const icu::UnicodeString alias = aliasOf(text.sliced(start, end - start));
        iterator->setText(alias);
        for (int32_t inside = iterator->next(); inside != icu::BreakIterator::DONE; inside = iterator->next())
            boundaries.append(start + inside);
        detachText(*iterator);
        for (qsizetype i = 1; i < boundaries.size(); ++i) visit(boundaries[i - 1], boundaries[i]);
        at = end;
        runStart = end;
    }
    if (runStart < size) run(runStart, size);
}

// Calls visit(start, end) for each user-perceived character in order.
template <typename Visit>
void forEachCharacter(QStringView text, Visit visit) {
    const auto run = [&](qsizetype start, qsizetype end) {
        for (qsizetype i = start; i < end;) {
            const qsizetype length = text[i] == u'\r' && i + 1 < end && text[i + 1] == u'\n' ? 2 : 1;
            visit(i, i + length);
            i += length;
        }
    };
    forEachStretch(text, run, visit);
}

}  // namespace

QString folded(QStringView text, const FoldOptions& options) { return foldedChunk(text, resolve(options)); }

FoldedText::FoldedText(QString original, const FoldOptions& options) : m_original(std::move(original)) {
    const ResolvedOptions resolved = resolve(options);
    m_originalEnds.reserve(std::size_t(m_original.size()) + 1);
    m_foldedEnds.reserve(std::size_t(m_original.size()) + 1);
    m_originalEnds.push_back(0);
    m_foldedEnds.push_back(0);
    m_folded.reserve(m_original.size());
    const QStringView text(m_original);
    const auto foldCharacter = [&](qsizetype start, qsizetype end) {
        const QStringView character = text.sliced(start, end - start);
        if (resolved.asciiIsQuick && character.size() == 1 && character[0].unicode() < 0x80) {
            const char16_t unit = character[0].unicode();
            m_folded.append(QChar(resolved.asciiLowers ? asciiLowered(unit) : unit));
        } else {
            m_folded.append(foldedChunk(character, resolved));
        }
        m_originalEnds.push_back(end);
        m_foldedEnds.push_back(m_folded.size());
    };
    // ASCII is most of what is folded: a stretch of it is lowered into place at once.
    const auto run = [&](qsizetype start, qsizetype end) {
        if (!resolved.asciiIsQuick) {
            for (qsizetype i = start; i < end;) {
                const qsizetype length = text[i] == u'\r' && i + 1 < end && text[i + 1] == u'\n' ? 2 : 1;
                foldCharacter(i, i + length);
                i += length;
            }
            return;
        }
        const qsizetype base = m_folded.size();
        m_folded.resize(base + (end - start));
        char16_t* out = reinterpret_cast<char16_t*>(m_folded.data()) + base;
        const std::size_t known = m_originalEnds.size();
        m_originalEnds.resize(known + std::size_t(end - start));
        m_foldedEnds.resize(known + std::size_t(end - start));
        qsizetype* originalEnds = m_originalEnds.data() + known;
        qsizetype* foldedEnds = m_foldedEnds.data() + known;
        std::size_t count = 0;
        for (qsizetype i = start; i < end; ++i) {
            const char16_t unit = text[i].unicode();
            out[i - start] = resolved.asciiLowers ? asciiLowered(unit) : unit;
            // A CR ends its character only after the LF that follows it.
            if (unit == u'\r' && i + 1 < end && text[i + 1] == u'\n') continue;
            originalEnds[count] = i + 1;
            foldedEnds[count] = base + (i - start) + 1;
            ++count;
        }
        m_originalEnds.resize(known + count);
        m_foldedEnds.resize(known + count);
    };
    forEachStretch(text, run, foldCharacter);
}

bool FoldedText::isCharacterBoundary(qsizetype foldedOffset) const {
    return std::binary_search(m_foldedEnds.begin(), m_foldedEnds.end(), foldedOffset);
}

TextRange FoldedText::originalRange(TextRange foldedRange) const {
    const auto first = std::upper_bound(m_foldedEnds.begin(), m_foldedEnds.end(), foldedRange.start);
    const qsizetype startIndex = std::max<qsizetype>(0, first - m_foldedEnds.begin() - 1);
    const qsizetype start = m_originalEnds[std::size_t(startIndex)];
    if (foldedRange.length <= 0) return {start, 0};
    const auto last = std::lower_bound(m_foldedEnds.begin(), m_foldedEnds.end(), foldedRange.end());
    const qsizetype endIndex = std::min<qsizetype>(last - m_foldedEnds.begin(), qsizetype(m_foldedEnds.size()) - 1);
    const qsizetype end = m_originalEnds[std::size_t(endIndex)];
    return {start, std::max<qsizetype>(0, end - start)};
}

qsizetype FoldedText::foldedOffset(qsizetype originalOffset) const {
    const auto at = std::lower_bound(m_originalEnds.begin(), m_originalEnds.end(), originalOffset);
    if (at == m_originalEnds.end()) return m_folded.size();
    return m_foldedEnds[std::size_t(at - m_originalEnds.begin())];
}

std::optional<TextRange> FoldedText::find(QStringView foldedNeedle, qsizetype originalFrom) const {
    if (foldedNeedle.isEmpty()) return std::nullopt;
    qsizetype from = foldedOffset(std::max<qsizetype>(0, originalFrom));
    while (from <= m_folded.size() - foldedNeedle.size()) {
        const qsizetype at = QStringView(m_folded).indexOf(foldedNeedle, from);
        if (at < 0) return std::nullopt;
        if (isCharacterBoundary(at) && isCharacterBoundary(at + foldedNeedle.size()))
            return originalRange({at, foldedNeedle.size()});
        from = at + 1;
    }
    return std::nullopt;
}

std::optional<TextRange> FoldedText::findLast(QStringView foldedNeedle) const {
    if (foldedNeedle.isEmpty()) return std::nullopt;
    qsizetype from = m_folded.size() - foldedNeedle.size();
    while (from >= 0) {
        const qsizetype at = QStringView(m_folded).lastIndexOf(foldedNeedle, from);
        if (at < 0) return std::nullopt;
        if (isCharacterBoundary(at) && isCharacterBoundary(at + foldedNeedle.size()))
            return originalRange({at, foldedNeedle.size()});
        from = at - 1;
    }
    return std::nullopt;
}

std::optional<TextRange> find(QStringView haystack, QStringView needle, qsizetype from, const FoldOptions& options) {
    const FoldedText foldedNeedle(needle.toString(), options);
    return FoldedText(haystack.toString(), options).find(foldedNeedle.folded(), from);
}

std::optional<TextRange> findLast(QStringView haystack, QStringView needle, const FoldOptions& options) {
    const FoldedText foldedNeedle(needle.toString(), options);
    return FoldedText(haystack.toString(), options).findLast(foldedNeedle.folded());
}

QList<qsizetype> characterBoundaries(QStringView text) {
    QList<qsizetype> boundaries{0};
    boundaries.reserve(text.size() + 1);
    forEachCharacter(text, [&](qsizetype, qsizetype end) { boundaries.append(end); });
    return boundaries;
}

QStringList characters(QStringView text) {
    QStringList result;
    forEachCharacter(
        text, [&](qsizetype start, qsizetype end) { result.append(text.sliced(start, end - start).toString()); });
    return result;
}

qsizetype characterCount(QStringView text) {
    qsizetype count = 0;
    forEachCharacter(text, [&](qsizetype, qsizetype) { ++count; });
    return count;
}

bool isLetterOrNumber(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isLetter(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0; }

QStringList runs(QStringView text, CharacterTest isWordCharacter) {
    QStringList result;
    qsizetype runStart = -1;
    if (isAscii(text)) {
        // Every ASCII unit is a character of its own (CR LF is never part of a word).
        const bool alphanumeric = isWordCharacter == &isLetterOrNumber;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const char16_t unit = i < text.size() ? text[i].unicode() : u' ';
            const bool word =
                i < text.size() && (alphanumeric ? (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') ||
                                                       (unit >= u'A' && unit <= u'Z')
                                                 : isWordCharacter(unit));
            if (word) {
                if (runStart < 0) runStart = i;
            } else if (runStart >= 0) {
                result.append(text.sliced(runStart, i - runStart).toString());
                runStart = -1;
            }
        }
        return result;
    }
    forEachCharacter(text, [&](qsizetype start, qsizetype end) {
        if (isWordCharacter(firstScalar(text.sliced(start, end - start)))) {
            if (runStart < 0) runStart = start;
        } else if (runStart >= 0) {
            result.append(text.sliced(runStart, start - runStart).toString());
            runStart = -1;
        }
    });
    if (runStart >= 0) result.append(text.sliced(runStart).toString());
    return result;
}

qsizetype whitespaceSeparatedCount(const QString& text) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    return text.split(whiteSpace, Qt::SkipEmptyParts).size();
}

QStringList words(QStringView text, const FoldOptions& options) { return runs(folded(text, options)); }

bool containsRun(const QStringList& haystack, const QStringList& needle) {
    if (needle.isEmpty() || needle.size() > haystack.size()) return false;
    for (qsizetype start = 0; start + needle.size() <= haystack.size(); ++start) {
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + start)) return true;
    }
    return false;
}

QStringList wordTokens(QStringView text) {
    QStringList tokens;
    icu::BreakIterator* iterator = text.isEmpty() ? nullptr : cachedIterator(true);
    if (!iterator) return tokens;
    const icu::UnicodeString alias = aliasOf(text);
    iterator->setText(alias);
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        if (iterator->getRuleStatus() >= UBRK_WORD_NONE_LIMIT)
            tokens.append(text.sliced(start, end - start).toString());
    }
    detachText(*iterator);
    return tokens;
}

std::optional<AlphanumericScript> alphanumericScript(QStringView character) {
    bool alphanumeric = false;
    const bool beyondAscii = anyScalar(character, [&](char32_t scalar) {
        if (!isLetterOrNumber(scalar)) return false;
        alphanumeric = true;
        return scalar >= 128;
    });
    if (beyondAscii) return AlphanumericScript::nonAscii;
    if (alphanumeric) return AlphanumericScript::ascii;
    return std::nullopt;
}

int scriptClass(QStringView character) {
    if (character.isEmpty()) return 0;
    const char32_t scalar = firstScalar(character);
    if (u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER) return 3;
    if (scalar >= 0x41 && scalar <= 0x24F) return 1;
    if ((U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0) return 2;
    return 0;
}

bool isScriptAwareBoundary(QStringView left, QStringView right) {
    const int leftClass = scriptClass(left);
    const int rightClass = scriptClass(right);
    return leftClass == 0 || rightClass == 0 || leftClass != rightClass;
}

}  // namespace qm::UnicodeText
