#include "Terminal/Sessions/TranscriptBuffer.h"

#include <bit>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace qm {
namespace {

// The text when `bytes` are valid UTF-8 as a whole; a byte-order mark is kept
// as a character, since every chunk is decoded on its own.
std::optional<QString> decodeStrictly(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString decodeWithReplacement(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// How many bytes at the end begin a multi-byte character that the next chunk
// may complete (0 to 3).
qsizetype incompleteTailLength(QByteArrayView bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: keep looking for the lead
        qsizetype expected = 0;
        if (byte >= 0xC2 && byte <= 0xDF)
            expected = 2;
        else if (byte >= 0xE0 && byte <= 0xEF)
            expected = 3;
        else if (byte >= 0xF0 && byte <= 0xF4)
            expected = 4;
        return expected > back ? back : 0;
    }
    return 0;
}

qsizetype utf8Length(QStringView text) {
    qsizetype length = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80)
            length += 1;
        else if (unit < 0x800)
            length += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            length += 4;
            ++i;
        } else
            length += 3;
    }
    return length;
}

bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

void TranscriptBuffer::ingest(QByteArrayView bytes) {
    if (bytes.size() > m_maxBytes && bytes.size() > keptTailBytes) {
        // Everything before the end is trimmed away in any case: start afresh at
        // the first whole character there.
        qsizetype from = bytes.size() - keptTailBytes;
        while (from < bytes.size() && (static_cast<unsigned char>(bytes[from]) & 0xC0) == 0x80) ++from;
        bytes = bytes.sliced(from);
        clear();
    }
    m_pendingUTF8.append(bytes);
    if (auto decoded = decodeStrictly(m_pendingUTF8)) {
        // Valid UTF-8 decodes one to one: its length in UTF-8 is the bytes'.
        const qsizetype decodedBytes = m_pendingUTF8.size();
        m_pendingUTF8.clear();
        append(std::move(*decoded), decodedBytes);
        return;
    }
    if (m_pendingUTF8.size() <= maxPendingBytes) return;  // maybe the next chunk completes it

    // A character cut at the end of a large chunk is still whole in the next
    // one: keep its first bytes back and repair only what is really invalid.
    const qsizetype tail = incompleteTailLength(m_pendingUTF8);
    const QByteArray head = m_pendingUTF8.first(m_pendingUTF8.size() - tail);
    m_pendingUTF8.remove(0, head.size());
    if (auto decoded = decodeStrictly(head)) {
        append(std::move(*decoded), head.size());
    } else {
        append(decodeWithReplacement(head));
    }
}

void TranscriptBuffer::clear() {
    m_text.clear();
    m_textUtf8Length = 0;
    m_pendingUTF8.clear();
}

namespace {

bool isLineBreak(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

// A boundary between user-perceived characters whatever surrounds it: the text's ends,
// around CR and LF (but inside CR LF), and between two units that stand alone.
bool isSureBoundary(const QChar* units, qsizetype size, qsizetype at) {
    if (at <= 0 || at >= size) return true;
    const char16_t before = units[at - 1].unicode();
    const char16_t after = units[at].unicode();
    if (before == u'\r' && after == u'\n') return false;
    if (isLineBreak(before) || isLineBreak(after)) return true;
    return TranscriptBuffer::standsAlone(before) && TranscriptBuffer::standsAlone(after);
}

// Where the last `trimmedCharacters` user-perceived characters of `text` begin, and
// their length in UTF-8. Counted from the end, every unit that stands alone beside
// another is one character (CR LF one too); only the runs between sure boundaries that
// hold anything else (emoji, flags, combining marks, Hangul) go to a boundary finder,
// each on its own run. A finder of the whole text analysed all of it on every trim,
// which under a flood of output cost more than the emulator itself.
struct Cut {
    qsizetype at;
    qsizetype keptUtf8Length;
};

Cut transcriptCut(const QString& text) {
    const QChar* units = text.constData();
    const qsizetype size = text.size();
    qsizetype at = size;
    qsizetype keptUtf8Length = 0;
    qsizetype kept = 0;
    // `at` is always a sure boundary.
    while (kept < TranscriptBuffer::trimmedCharacters && at > 0) {
#if defined(__SSE2__)
        // Eight units below U+0300 and none a line feed: the last seven are seven
        // characters (the eighth, standing alone, makes a sure boundary before them).
        while (TranscriptBuffer::trimmedCharacters - kept >= 7 && at >= 8) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at - 8));
            const __m128i zero = _mm_setzero_si128();
            const __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(block, _mm_set1_epi16(0x02FF)), zero);
            const __m128i lineFeeds = _mm_cmpeq_epi16(block, _mm_set1_epi16(u'\n'));
            if (_mm_movemask_epi8(_mm_andnot_si128(lineFeeds, low)) != 0xFFFF) break;
            // Two bytes a unit past ASCII (two mask bits a unit), the first unit left out.
            const int ascii = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(block, _mm_set1_epi16(0x007F)), zero));
            keptUtf8Length += 14 - std::popcount(unsigned(ascii) >> 2) / 2;
            at -= 7;
            kept += 7;
        }
        if (kept == TranscriptBuffer::trimmedCharacters) break;
#endif
        const char16_t unit = units[at - 1].unicode();
        if (TranscriptBuffer::standsAlone(unit) && isSureBoundary(units, size, at - 1)) {
            keptUtf8Length += unit < 0x80 ? 1 : (unit < 0x800 ? 2 : 3);
            --at;
            ++kept;
            continue;
        }
        if (unit == u'\n' && at >= 2 && units[at - 2] == u'\r' && isSureBoundary(units, size, at - 2)) {
            keptUtf8Length += 2;
            at -= 2;
            ++kept;
            continue;
        }
        // A run that only a boundary finder can divide, from the sure boundary before it.
        qsizetype from = at - 1;
        while (!isSureBoundary(units, size, from)) --from;
        const QStringView run(units + from, at - from);
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run);
        graphemes.toEnd();
        qsizetype cut = run.size();
        while (kept < TranscriptBuffer::trimmedCharacters) {
            const qsizetype previous = graphemes.toPreviousBoundary();
            if (previous < 0) break;
            cut = previous;
            ++kept;
            if (previous == 0) break;
        }
        keptUtf8Length += utf8Length(run.sliced(cut));
        at = from + cut;
    }
    return Cut{at, keptUtf8Length};
}

}  // namespace

bool TranscriptBuffer::standsAlone(char16_t unit) {
    // Blocks whose every code point has no grapheme-joining property (no
    // extending or spacing mark, joiner, prepended sign, Hangul jamo or
    // syllable, regional indicator): Latin and its symbols, punctuation,
    // arrows, mathematical and technical signs, box drawing and dingbats,
    // CJK punctuation, kana and ideographs, the private-use glyphs of prompt
    // themes, and the full-width forms.
    struct Range {
        char16_t first;
        char16_t last;
    };
    static constexpr Range ranges[] = {
        {0x0000, 0x02FF}, {0x2010, 0x2027}, {0x2030, 0x205E}, {0x2070, 0x20CF}, {0x2100, 0x2BFF},
        {0x3000, 0x3029}, {0x3030, 0x303F}, {0x3041, 0x3096}, {0x309B, 0x30FF}, {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF}, {0xE000, 0xF8FF}, {0xFF01, 0xFF9D},
    };
    for (const Range& range : ranges) {
        if (unit < range.first) return false;
        if (unit <= range.last) return true;
    }
    return false;
}

void TranscriptBuffer::append(QString decoded, qsizetype utf8Bytes) {
    if (decoded.isEmpty()) return;
    m_textUtf8Length += utf8Bytes >= 0 ? utf8Bytes : utf8Length(decoded);
    // Taken over rather than shared when the text is empty (after a flood's
    // chunk cleared it), so that the trim below need not copy it first.
    if (m_text.isEmpty()) {
        m_text = std::move(decoded);
    } else {
        m_text.append(decoded);
    }
    if (m_textUtf8Length <= m_maxBytes) return;

    const Cut cut = transcriptCut(m_text);
    if (cut.at > 0) {
        m_text.remove(0, cut.at);
        m_textUtf8Length = cut.keptUtf8Length;
    }
}

QString TranscriptBuffer::stripANSI(const QString& text) {
    static const QRegularExpression controlSequence(QStringLiteral("\\x1B\\[[0-9;?]*[\\x20-\\x2F]*[\\x40-\\x7E]"));
    static const QRegularExpression operatingSystemCommand(QStringLiteral("\\x1B\\][^\\x07\\x1B]*(?:\\x07|\\x1B\\\\)"));
    static const QRegularExpression twoCharacterEscape(QStringLiteral("\\x1B[\\x40-\\x5F]"));
    static const QRegularExpression controlCharacters(QStringLiteral("[\\x07\\x08\\x0B\\x0C\\x0E-\\x1F]"));

    QString cleaned = text;
    cleaned.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cleaned.replace(u'\r', u'\n');
    cleaned.remove(controlSequence);
    cleaned.remove(operatingSystemCommand);
    cleaned.remove(twoCharacterEscape);
    cleaned.remove(controlCharacters);
    return cleaned;
}

QString TranscriptBuffer::tail(const QString& text, qsizetype lines) {
    if (lines <= 0) return {};
    QStringList kept;
    const QString cleaned = stripANSI(text);
    for (QStringView piece : QStringView(cleaned).split(u'\n')) {
        qsizetype begin = 0;
        qsizetype end = piece.size();
        while (begin < end && isSpaceOrTab(piece[begin])) ++begin;
        while (end > begin && isSpaceOrTab(piece[end - 1])) --end;
        if (begin < end) kept.append(piece.sliced(begin, end - begin).toString());
    }
    if (kept.size() > lines) kept.erase(kept.begin(), kept.end() - lines);
    return kept.join(u'\n');
}

}  // namespace qm
