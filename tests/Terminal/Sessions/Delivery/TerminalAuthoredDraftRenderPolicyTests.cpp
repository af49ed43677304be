#include <gtest/gtest.h>

#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftRenderPolicy.h"
#include "Terminal/Sessions/Delivery/TerminalDraftTestRows.h"

namespace qm::terminalauthoreddraftrenderpolicytests {
namespace {

using namespace TerminalAuthoredDraftRenderPolicy;
using test::styledRow;
using Spans = QList<TerminalComposerCellSpan>;
using Segments = QList<TerminalAuthoredDraftRenderSegment>;

const QString salt = QStringLiteral("salt-1");

TerminalAuthoredDraftRenderSegment segmentOf(const QString& text) { return *segment(salt, canonicalData(text)); }

TEST(TerminalAuthoredDraftRenderPolicy, CanonicalDataDropsWhiteSpaceAndNul) {
    EXPECT_EQ(canonicalData(QStringLiteral("a b\nc")), "abc");
    QString mixed = QStringLiteral("\u00E9\u00A0x\tz");
    mixed.append(QChar(0));
    mixed.append(QStringLiteral("\u2003!"));
    EXPECT_EQ(canonicalData(mixed), "\xC3\xA9xz!");
    EXPECT_EQ(canonicalData(QStringLiteral(" \r\n ")), "");

    // Spans in any order read in row then column order; what lies off the row adds nothing.
    const QList<TerminalStyledRow> rows{styledRow(1, "ab cd"), styledRow(2, "ef")};
    EXPECT_EQ(canonicalData(rows, Spans{{2, {0, 9}}, {1, {3, 5}}, {1, {0, 2}}, {7, {0, 3}}, {1, {-4, 1}}}), "aabcdef");
}

TEST(TerminalAuthoredDraftRenderPolicy, SegmentDigestsTheSaltedCanonicalData) {
    const auto piece = segment(salt, "helloworld");
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->canonicalByteCount, 10);
    EXPECT_EQ(piece->digest, "68ff968635d72d8b6bf0a085b92aca73b9a54ec5eb41d3734372e3692d09a7a4");
    EXPECT_NE(segment("salt-2", "helloworld"), piece);
    EXPECT_EQ(segment("", "helloworld"), std::nullopt);
    EXPECT_EQ(segment(salt, ""), std::nullopt);
}

// A Codex composer over two hard-broken rows, cursor after the text, status below.
QList<TerminalStyledRow> codexComposer(const QString& first = "\u203A hello wor", const QString& second = "ld again") {
    return {styledRow(0, "\u2022 Done.", false, 24), styledRow(1, first, false, 24), styledRow(2, second, false, 24),
            styledRow(3, "", false, 24), styledRow(4, "  gpt-5-codex high", false, 24)};
}

TEST(TerminalAuthoredDraftRenderPolicy, ExplicitCodexSpansFollowTheRecordedSegments) {
    const Spans expected{{1, {1, 11}}, {2, {0, 8}}};
    EXPECT_EQ(explicitCodexComposerSpans(salt, codexComposer(), 2, 8, {segmentOf("hello world again")}), expected);
    // An existing draft and the appended text, each as its own segment.
    EXPECT_EQ(explicitCodexComposerSpans(salt, codexComposer(), 2, 8, {segmentOf("hello"), segmentOf("world again")}),
              expected);
}

TEST(TerminalAuthoredDraftRenderPolicy, ExplicitCodexSpansRefuseWhatTheSegmentsDoNotProve) {
    auto dimmed = codexComposer();
    dimmed[1].cells[2].isDim = true;
    auto recoloured = codexComposer();
    recoloured[1].cells[2].foregroundSignature = QStringLiteral("indexed:8");
    const QList<TerminalStyledRow> gap{styledRow(1, "\u203A hello wor", false, 24), styledRow(2, "", false, 24),
                                       styledRow(3, "ld again", false, 24)};
    auto repeated = codexComposer();
    repeated.append(styledRow(1, "\u203A again"));

    const Segments whole{segmentOf("hello world again")};
    // The same total length, but the cut between the two pieces moved by one byte.
    Segments shifted{segmentOf("hello"), segmentOf("world again")};
    shifted[0].canonicalByteCount -= 1;
    shifted[1].canonicalByteCount += 1;
    const struct {
        const char* name;
        QList<TerminalStyledRow> rows;
        int cursorRow;
        int cursorColumn;
        Segments segments;
        QString salt;
    } cases[] = {
        {"middle of the draft edited", codexComposer("\u203A hellO wor"), 2, 8, whole, salt},
        {"one character more", codexComposer("\u203A hello wor", "ld again!"), 2, 9, whole, salt},
        {"one character less", codexComposer("\u203A hello wor", "ld agai"), 2, 7, whole, salt},
        {"pieces cut where the digests do not", codexComposer(), 2, 8, shifted, salt},
        {"cursor on the last character", codexComposer(), 2, 7, whole, salt},
        {"single-row composer", codexComposer(), 1, 12, {segmentOf("hello wor")}, salt},
        {"muted suggestion after the glyph", dimmed, 2, 8, whole, salt},
        {"text in another colour than the glyph", recoloured, 2, 8, whole, salt},
        {"blank row inside the composer", gap, 3, 8, whole, salt},
        {"repeated row numbers", repeated, 2, 8, whole, salt},
        {"no segments", codexComposer(), 2, 8, {}, salt},
        {"empty salt", codexComposer(), 2, 8, whole, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(explicitCodexComposerSpans(c.salt, c.rows, c.cursorRow, c.cursorColumn, c.segments), std::nullopt);
    }
}

}  // namespace
}  // namespace qm::terminalauthoreddraftrenderpolicytests
