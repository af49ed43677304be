#include "Agents/Chat/Transcript/AgentChatTextMatcher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qm {

namespace {

bool isAscii(QStringView text) {
    // Four units at a time: a search reads every text of a chat through this first.
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, units + i, sizeof word);
        if (word & 0xFF80FF80FF80FF80u) return false;
    }
    for (; i < size; ++i)
        if (units[i] >= 0x80) return false;
    return true;
}

char16_t asciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 0x20) : unit; }

// Where the lowercase ASCII `needle` first occurs in ASCII `text` from `from`, in either case;
// -1 for nowhere. Candidates are the places of the needle's first letter in either case.
qsizetype indexOfAscii(QStringView text, QStringView needle, qsizetype from) {
    const qsizetype length = needle.size();
    const char16_t* units = text.utf16();
    const char16_t* wanted = needle.utf16();
    const char16_t lower = asciiLower(wanted[0]);
    const char16_t upper = lower >= u'a' && lower <= u'z' ? char16_t(lower - 0x20) : lower;
    for (qsizetype at = from; at + length <= text.size(); ++at) {
        if (units[at] != lower && units[at] != upper) continue;
        qsizetype k = 1;
        while (k < length && asciiLower(units[at + k]) == asciiLower(wanted[k])) ++k;
        if (k == length) return at;
    }
    return -1;
}

// In ASCII text only CR LF joins two units into one character.
bool splitsLineBreak(QStringView text, qsizetype at) {
    return at > 0 && at < text.size() && text[at - 1] == u'\r' && text[at] == u'\n';
}

qsizetype lineBreakPairs(QStringView text, qsizetype from, qsizetype to) {
    qsizetype pairs = 0;
    for (qsizetype i = from; i + 1 < to; ++i)
        if (text[i] == u'\r' && text[i + 1] == u'\n') ++pairs;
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
