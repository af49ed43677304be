#include "Agents/Chat/Transcript/AgentChatTextMatcher.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {

namespace {

bool isAscii(QStringView text) {
    // A search reads every text of a chat through this first.
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i beyond = _mm_set1_epi16(short(0xFF80));
    for (; i + 32 <= size; i += 32) {
        const auto load = [&](qsizetype at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at)); };
        const __m128i any = _mm_or_si128(_mm_or_si128(load(i), load(i + 8)), _mm_or_si128(load(i + 16), load(i + 24)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, beyond), _mm_setzero_si128())) != 0xFFFF) return false;
    }
#endif
    for (; i + 4 <= size; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        if (word & 0xFF80FF80FF80FF80u) return false;
    }
    for (; i < size; ++i)
        if (units[i] >= 0x80) return false;
    return true;
}

// Typographic punctuation and arrows (quotes, dashes, ellipses, primes, → and its kin) fold
// to themselves and stand as characters of their own beside ASCII and one another.
bool foldsToItselfAlone(char16_t unit) {
    return (unit >= 0x2010 && unit <= 0x2027) || (unit >= 0x2030 && unit <= 0x205E) ||
           (unit >= 0x2190 && unit <= 0x2199);
}

// A text of ASCII and such punctuation folds unit for unit to its ASCII lower case, with
// the characters of ASCII: it is searched as ASCII is, without folding it.
bool foldsUnitForUnit(QStringView text) {
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i)
        if (units[i] >= 0x80 && !foldsToItselfAlone(units[i])) return false;
    return true;
}

char16_t asciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 0x20) : unit; }

// The bit by which an ASCII letter differs from its capital; other units are compared whole.
char16_t caseBit(char16_t lower) { return lower >= u'a' && lower <= u'z' ? 0x20 : 0; }

// Where the folded `needle` first occurs from `from` in `text` that folds unit for unit, ASCII
// letters in either case; -1 for nowhere. Candidates are the places where the needle's first and last letters both
// stand, in either case, eight at a time; only those are compared whole.
qsizetype indexOfAscii(QStringView text, QStringView needle, qsizetype from) {
    const qsizetype length = needle.size();
    const qsizetype lastStart = text.size() - length;
    const char16_t* units = text.utf16();
    const char16_t* wanted = needle.utf16();
    const char16_t first = wanted[0];
    const char16_t last = wanted[length - 1];
    const char16_t firstBit = caseBit(first);
    const char16_t lastBit = caseBit(last);
    const auto matchesAt = [&](qsizetype at) {
        if (char16_t(units[at] | firstBit) != first || char16_t(units[at + length - 1] | lastBit) != last) return false;
        for (qsizetype k = 1; k + 1 < length; ++k)
            if (asciiLower(units[at + k]) != wanted[k]) return false;
        return true;
    };
    qsizetype at = from;
#if defined(__SSE2__)
    const __m128i firstWanted = _mm_set1_epi16(short(first));
    const __m128i firstMask = _mm_set1_epi16(short(firstBit));
    const __m128i lastWanted = _mm_set1_epi16(short(last));
    const __m128i lastMask = _mm_set1_epi16(short(lastBit));
    for (; at + 7 <= lastStart; at += 8) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at + length - 1));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi16(_mm_or_si128(starts, firstMask), firstWanted),
                                           _mm_cmpeq_epi16(_mm_or_si128(ends, lastMask), lastWanted));
        // Two mask bits a unit.
        for (unsigned lanes = unsigned(_mm_movemask_epi8(both)); lanes != 0;) {
            const int lane = std::countr_zero(lanes) / 2;
            lanes &= ~(3u << (2 * lane));
            if (matchesAt(at + lane)) return at + lane;
        }
    }
#endif
    for (; at <= lastStart; ++at)
        if (matchesAt(at)) return at;
    return -1;
}

// In ASCII text only CR LF joins two units into one character.
bool splitsLineBreak(QStringView text, qsizetype at) {
    return at > 0 && at < text.size() && text[at - 1] == u'\r' && text[at] == u'\n';
}

qsizetype lineBreakPairs(QStringView text, qsizetype from, qsizetype to) {
    const char16_t* units = text.utf16();
    qsizetype pairs = 0;
    qsizetype i = from;
#if defined(__SSE2__)
    // Carriage returns are rare: eight units at a time are passed over until one comes.
    const __m128i carriageReturn = _mm_set1_epi16(short(u'\r'));
    for (; i + 8 < to; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(block, carriageReturn)) == 0) continue;
        for (qsizetype k = i; k < i + 8; ++k)
            if (units[k] == u'\r' && units[k + 1] == u'\n') ++pairs;
    }
#endif
    for (; i + 1 < to; ++i)
        if (units[i] == u'\r' && units[i + 1] == u'\n') ++pairs;
    return pairs;
}

}  // namespace

AgentChatTextMatcher::AgentChatTextMatcher(const QString& query)
    : m_query(query.trimmed()),
      m_needle(m_query.isEmpty() ? QString() : UnicodeText::FoldedText(m_query, UnicodeText::looseSearch).folded()),
      // An ASCII text folds to its ASCII lower case, so an ASCII needle is found in it
      // case-insensitively without folding the text.
      m_needleIsAscii(isAscii(m_needle)) {}

QList<AgentChatTextMatch> AgentChatTextMatcher::matches(QStringView text) const {
    QList<AgentChatTextMatch> found;
    for (Scan walk = scan(text); const auto match = walk.next();) found.append(*match);
    return found;
}

AgentChatTextMatcher::Scan::Scan(const AgentChatTextMatcher& matcher, QStringView text)
    : m_matcher(&matcher), m_text(text) {
    if (matcher.isEmpty() || text.isEmpty()) return;
    if (isAscii(text)) {
        // A needle beyond ASCII never occurs in ASCII text, whose folded form is ASCII.
        if (matcher.m_needleIsAscii) m_mode = Mode::ascii;
        return;
    }
    if (foldsUnitForUnit(text)) {
        m_mode = Mode::ascii;
        return;
    }
    m_mode = Mode::folded;
    m_folded.emplace(text.toString(), UnicodeText::looseSearch);
}

std::optional<AgentChatTextMatch> AgentChatTextMatcher::Scan::next() {
    switch (m_mode) {
    case Mode::none: return std::nullopt;
    case Mode::ascii: return nextAscii();
    case Mode::folded: return nextFolded();
    }
    return std::nullopt;
}

std::optional<AgentChatTextMatch> AgentChatTextMatcher::Scan::nextAscii() {
    const qsizetype length = m_matcher->m_needle.size();
    for (qsizetype from = m_from; from + length <= m_text.size();) {
        const qsizetype at = indexOfAscii(m_text, m_matcher->m_needle, from);
        if (at < 0) break;
        if (splitsLineBreak(m_text, at) || splitsLineBreak(m_text, at + length)) {
            from = at + 1;
            continue;
        }
        const AgentChatTextMatch match{
            .characterOffset = m_characterFrom + (at - m_from) - lineBreakPairs(m_text, m_from, at),
            .characterLength = length - lineBreakPairs(m_text, at, at + length),
            .utf16Offset = at,
            .utf16Length = length};
        m_from = at + length;
        m_characterFrom = match.characterOffset + match.characterLength;
        return match;
    }
    m_mode = Mode::none;
    return std::nullopt;
}

std::optional<AgentChatTextMatch> AgentChatTextMatcher::Scan::nextFolded() {
    const auto range = m_folded->find(m_matcher->m_needle, m_from);
    // A match of no units, which a needle that folds to something never gives, would not
    // move the search on.
    if (!range || range->length == 0) {
        m_mode = Mode::none;
        return std::nullopt;
    }
    // The folded text has found the characters already.
    const std::vector<qsizetype>& boundaries = m_folded->characterBoundaries();
    const auto characterAt = [&](qsizetype offset) {
        return qsizetype(std::lower_bound(boundaries.begin(), boundaries.end(), offset) - boundaries.begin());
    };
    const qsizetype start = characterAt(range->start);
    const AgentChatTextMatch match{.characterOffset = start,
                                   .characterLength = characterAt(range->end()) - start,
                                   .utf16Offset = range->start,
                                   .utf16Length = range->length};
    m_from = range->end();
    return match;
}

}  // namespace qm
