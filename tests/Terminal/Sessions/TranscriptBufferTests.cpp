#include <gtest/gtest.h>

#include <algorithm>

#include <QString>
#include <QTextBoundaryFinder>

#include "Terminal/Sessions/TranscriptBuffer.h"

namespace qm::transcriptbuffertests {
namespace {

const QString euro = QString::fromUtf8("\xE2\x82\xAC");
const QChar replacement(0xFFFD);

// The last `trimmedCharacters` user-perceived characters of `text`, by the boundary finder.
QString lastCharacters(const QString& text) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.toEnd();
    qsizetype cut = 0;
    for (int kept = 0; kept < TranscriptBuffer::trimmedCharacters; ++kept) cut = graphemes.toPreviousBoundary();
    return text.sliced(std::max<qsizetype>(cut, 0));
}

TEST(TranscriptBuffer, CharacterSplitAcrossSmallChunksAppearsOnceWhole) {
    TranscriptBuffer buffer;
    buffer.ingest("\xE2\x82");
    EXPECT_EQ(buffer.text(), QString());
    EXPECT_EQ(buffer.pendingUTF8(), QByteArray("\xE2\x82"));
    buffer.ingest("\xAC!");
    EXPECT_EQ(buffer.text(), euro + "!");
    EXPECT_TRUE(buffer.pendingUTF8().isEmpty());
}

TEST(TranscriptBuffer, CharacterCutAtTheEndOfALargeChunkIsNotCorrupted) {
    TranscriptBuffer buffer;
    const QByteArray lines(4096, 'x');
    // A four-byte character cut after one, two and three of its bytes.
    const QByteArray emoji("\xF0\x9F\x98\x80");
    for (int cut = 1; cut < 4; ++cut) {
        buffer.clear();
        buffer.ingest(lines + emoji.first(cut));
        EXPECT_EQ(buffer.text(), QString(lines)) << cut;
        buffer.ingest(emoji.sliced(cut) + "end");
        EXPECT_EQ(buffer.text(), QString(lines) + QString::fromUtf8(emoji) + "end") << cut;
        EXPECT_FALSE(buffer.text().contains(replacement)) << cut;
    }
}

TEST(TranscriptBuffer, InvalidBytesAreHeldUntilNinePendingThenReplaced) {
    TranscriptBuffer buffer;
    buffer.ingest(
        "\xFF"
        "abcdefg");  // 8 bytes
    EXPECT_EQ(buffer.text(), QString());
    EXPECT_EQ(buffer.pendingUTF8().size(), 8);
    buffer.ingest("h");
    EXPECT_EQ(buffer.text(), QString(replacement) + "abcdefgh");
    EXPECT_TRUE(buffer.pendingUTF8().isEmpty());

    // Repair keeps a character that the next chunk completes.
    buffer.clear();
    buffer.ingest(
        "\xFF"
        "abcdefgh\xE2\x82");
    EXPECT_EQ(buffer.text(), QString(replacement) + "abcdefgh");
    buffer.ingest("\xAC");
    EXPECT_EQ(buffer.text(), QString(replacement) + "abcdefgh" + euro);
}

TEST(TranscriptBuffer, TrimsToTheLastCharactersOnlyAboveTheCap) {
    TranscriptBuffer buffer;
    buffer.ingest(QByteArray(96'000, 'a'));
    EXPECT_EQ(buffer.text().size(), 96'000);  // exactly at the cap: kept

    // Past the cap: the last 48,000 user-perceived characters, a base letter
    // and its combining accent counting as one.
    buffer.ingest("e\xCC\x81");
    ASSERT_EQ(buffer.text().size(), 48'001);
    EXPECT_TRUE(buffer.text().endsWith(QString::fromUtf8("ae\xCC\x81")));
    EXPECT_EQ(buffer.text().count(u'a'), 47'999);

    buffer.clear();
    EXPECT_TRUE(buffer.text().isEmpty());
    EXPECT_EQ(buffer.maxBytes(), 96'000);
}

TEST(TranscriptBuffer, TrimCountsCarriageReturnLineFeedAsOneCharacter) {
    // Plain text: pairs of "x" CR LF, each pair two characters; the cut never splits a CR LF.
    TranscriptBuffer plain;
    QByteArray lines;
    while (lines.size() <= 96'000) lines += "x\r\n";
    plain.ingest(lines);
    EXPECT_EQ(plain.text().size(), 48'000 / 2 * 3);
    EXPECT_TRUE(plain.text().startsWith(u'x'));

    // A prepended sign (U+0600) joins the letter after it, so it stays with the kept text.
    TranscriptBuffer marked;
    marked.ingest(QByteArray(48'000, 'a') + "\xD8\x80" + QByteArray(48'000, 'b'));
    EXPECT_EQ(marked.text().size(), 48'001);
    EXPECT_EQ(marked.text().front(), QChar(0x0600));
}

// Every unit the trim counts as a whole character is one by the grapheme rules,
// next to letters, itself and Hangul jamo alike (a Hangul syllable passes the
// first probes but joins a following vowel).
TEST(TranscriptBuffer, UnitsThatStandAloneAreWholeCharactersInEveryProbe) {
    const QChar leading(0x1100), vowel(0x1161), trailing(0x11A8);
    int checked = 0;
    for (char32_t unit = 0x20; unit <= 0xFFFF; ++unit) {
        if (!TranscriptBuffer::standsAlone(char16_t(unit)) || unit == u'\r') continue;
        const QChar c{char16_t(unit)};
        const QString probes[] = {QString{u'x'} + c + u'x', QString{c} + c, QString{leading} + c, QString{c} + vowel,
                                  QString{c} + trailing};
        for (const QString& probe : probes) {
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, probe);
            for (qsizetype at = 1; at < probe.size(); ++at) {
                graphemes.setPosition(at);
                ASSERT_TRUE(graphemes.isAtBoundary()) << std::hex << unsigned(unit) << " in " << probe.toStdString();
            }
        }
        ++checked;
    }
    EXPECT_GT(checked, 30'000);
}

TEST(TranscriptBuffer, TrimOfWideAndSymbolTextMatchesTheBoundaryFinder) {
    // Kana with a combining voicing mark (U+3099) forces the boundary finder; the
    // same text without it is counted unit by unit. Both keep the last 48,000.
    const QByteArray line =
        "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x9C\x93 \xE2\x94\x80\xE2\x94\x82 \xEF\xBC\xA1 caf\xC3\xA9\r\n";
    for (const QByteArray& mark : {QByteArray(), QByteArray("\xE3\x81\x8B\xE3\x82\x99\r\n")}) {
        QByteArray bytes;
        while (bytes.size() <= 120'000) bytes += line;
        bytes += mark;
        TranscriptBuffer buffer(1'000'000);
        buffer.ingest(bytes);
        const QString whole = buffer.text();

        TranscriptBuffer trimmed(100'000);
        trimmed.ingest(bytes);
        EXPECT_EQ(trimmed.text(), lastCharacters(whole)) << mark.size();
    }
}

TEST(TranscriptBuffer, TrimOfTextWithJoinedCharactersMatchesTheBoundaryFinder) {
    // Each line repeated past the cap, whole and in small chunks: the runs only a boundary
    // finder divides lie among characters that stand alone, at line ends and at the cut.
    const struct {
        const char* name;
        QByteArray line;
    } cases[] = {
        {"emoji between words", "\xE2\x9C\x85 done \xF0\x9F\x9A\x80 shipped\r\n"},
        {"a flag and a joined emoji",
         "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB x\n"},
        {"a symbol joined to an emoji", "ok \xE2\x9D\xA4\xE2\x80\x8D\xF0\x9F\x94\xA5 ok\n"},
        {"combining marks on letters", "e\xCC\x81t\xC3\xA9 a\xCC\x8A\xCC\x81 cafe\xCC\x81\r\n"},
        {"a mark right after a line feed", "line\n\xCC\x81mark\r\n\xCC\x81"},
        {"Hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8 \xEA\xB0\x80 x\n"},
        {"a prepended sign",
         "\xD8\x80"
         "1 \xD8\x80\xD9\xA1 y\n"},
        {"flags back to back", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAE"},
        {"emoji only", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
    };
    for (const auto& c : cases) {
        QByteArray bytes;
        while (bytes.size() <= 150'000) bytes += c.line;
        TranscriptBuffer whole(1'000'000);
        whole.ingest(bytes);
        const QString expected = lastCharacters(whole.text());
        TranscriptBuffer trimmed(100'000);
        trimmed.ingest(bytes);
        EXPECT_EQ(trimmed.text(), expected) << c.name;
        TranscriptBuffer chunked(100'000);
        for (qsizetype at = 0; at < bytes.size(); at += 997)
            chunked.ingest(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(997, bytes.size() - at)));
        // Trimmed at other moments: the end of the same stream, cut between characters.
        ASSERT_TRUE(whole.text().endsWith(chunked.text())) << c.name;
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole.text());
        graphemes.setPosition(whole.text().size() - chunked.text().size());
        EXPECT_TRUE(graphemes.isAtBoundary()) << c.name;
    }
}

TEST(TranscriptBuffer, AChunkFarAboveTheCapKeepsTheLastCharactersOfTheWholeStream) {
    const struct {
        const char* name;
        QByteArray line;
    } cases[] = {
        {"plain", "plain text line\r\n"},
        {"wide", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x9C\x93\r\n"},
        {"emoji", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
        {"accents", "cafe\xCC\x81 na\xC3\xAFve\r\n"},
    };
    for (const auto& c : cases) {
        QByteArray flood;
        while (flood.size() < 600'000) flood += c.line;
        // Held-back bytes of a cut character, and a chunk that starts inside a character.
        for (const QByteArray& before : {QByteArray("\xE2\x82"), QByteArray()}) {
            const QByteArrayView chunk = before.isEmpty() ? QByteArrayView(flood).sliced(1) : QByteArrayView(flood);
            TranscriptBuffer uncapped(10'000'000);
            uncapped.ingest(before);
            uncapped.ingest(chunk);
            const QString whole = uncapped.text();

            TranscriptBuffer capped;
            capped.ingest(before);
            capped.ingest(chunk);
            EXPECT_EQ(capped.text(), lastCharacters(whole)) << c.name << before.size();
            EXPECT_TRUE(capped.pendingUTF8().isEmpty()) << c.name << before.size();
        }
    }
}

// Many chunks of one- to four-byte characters: a trim comes exactly when the text
// would pass the cap in UTF-8, however many trims came before. Without the emoji
// every character stands alone and the trim counts them itself; with it the
// boundary finder judges.
TEST(TranscriptBuffer, TrimsComeExactlyWhenTheTextWouldPassTheCapAcrossManyChunks) {
    for (const QByteArray& fifth : {QByteArray("\xC2\xB1"), QByteArray("\xF0\x9F\x98\x80")}) {
        const QByteArray pieces[] = {"plain ", "caf\xC3\xA9 ", "\xE6\x97\xA5\xE6\x9C\xAC ", fifth, "\r\n"};
        TranscriptBuffer buffer(100'000);
        QString expected;
        int trims = 0;
        for (int chunk = 0; chunk < 400; ++chunk) {
            QByteArray bytes;
            const int size = 1 + (chunk * 7919) % 3000;
            for (int i = 0; bytes.size() < size; ++i) bytes += pieces[(chunk + i * 3) % 5];
            buffer.ingest(bytes);
            expected += QString::fromUtf8(bytes);
            if (expected.toUtf8().size() > 100'000) {
                expected = lastCharacters(expected);
                ++trims;
            }
            ASSERT_EQ(buffer.text(), expected) << fifth.size() << " " << chunk;
        }
        EXPECT_GT(trims, 5);
    }
}

TEST(TranscriptBuffer, StripANSI) {
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {"a\r\nb\rc", "a\nb\nc"},
        {"\x1b[31mred\x1b[0m", "red"},
        {"\x1b]0;title\x07text", "text"},
        {"\x1b]2;title\x1b\\text", "text"},
        {"\x1b[?2004hx", "x"},
        {"a\tb", "a\tb"},
        {"\x1b[>4;1m", ">4;1m"},
        {"\x1b(B", "(B"},
        {"\x1b"
         "7",
         "7"},
        {"bell\x07 back\x08 ff\x0c", "bell back ff"},
        {QString("nul") + QChar(0) + "del\x7f", QString("nul") + QChar(0) + "del\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(TranscriptBuffer::stripANSI(c.input), c.expected) << c.input.toStdString();
}

TEST(TranscriptBuffer, TailKeepsTheLastNonBlankLines) {
    const QString text = "one\r\n  two \t\n \t \n\x1b[1mthree\x1b[0m\n" + QString(QChar(0x3000)) + "\nfour\n";
    const struct {
        int lines;
        QString expected;
    } cases[] = {
        {0, ""},
        {1, "four"},
        {2, "three\nfour"},
        {10, "one\ntwo\nthree\nfour"},
    };
    for (const auto& c : cases) EXPECT_EQ(TranscriptBuffer::tail(text, c.lines), c.expected) << c.lines;
}

}  // namespace
}  // namespace qm::transcriptbuffertests
