#include <gtest/gtest.h>

#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftRenderPolicy.h"
#include "Terminal/Sessions/Delivery/TerminalDraftIdentityPolicy.h"
#include "Terminal/Sessions/Delivery/TerminalDraftTestRows.h"

namespace qm::terminaldraftidentitypolicytests {
namespace {

using test::styledRow;
using Spans = QList<TerminalComposerCellSpan>;

const QString identitySalt = QStringLiteral("salt-1");
const QString sessionID = QStringLiteral("0F8E6A52-3C1D-4B8E-9A7F-2D5C6B4E1A90");

std::optional<QString> identity(AgentKind agent, std::uint64_t generation, int cursorRow, int cursorColumn,
                                const QList<TerminalStyledRow>& rows, std::optional<Spans> spans = std::nullopt,
                                const QString& withSalt = identitySalt, const QString& withSession = sessionID) {
    return TerminalDraftIdentityPolicy::identity(withSalt, withSession, agent, generation, cursorRow, cursorColumn,
                                                 rows, spans);
}

TEST(TerminalDraftIdentityPolicy, FieldsAreLengthPrefixedBigEndian) {
    QByteArray record;
    TerminalAuthoredDraftRenderPolicy::appendField(QStringLiteral("abc"), record);
    EXPECT_EQ(record, QByteArray("\0\0\0\0\0\0\0\x03"
                                 "abc",
                                 11));
    TerminalAuthoredDraftRenderPolicy::appendField(QString(), record);
    EXPECT_EQ(record.size(), 19);
    EXPECT_EQ(record.right(8), QByteArray(8, '\0'));
    // Multi-byte text counts bytes, not characters.
    record.clear();
    TerminalAuthoredDraftRenderPolicy::appendField(QStringLiteral("\u00E9"), record);
    EXPECT_EQ(record, QByteArray("\0\0\0\0\0\0\0\x02\xC3\xA9", 10));
}

TEST(TerminalDraftIdentityPolicy, ClaudeDraftHashesTheTextAfterTheGlyphWithItsSpace) {
    const QList<TerminalStyledRow> rows{styledRow(0, "welcome", false, 20), styledRow(1, "\u276F fix it", false, 20)};
    const auto found = identity(AgentKind::claude, 7, 1, 8, rows);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "terminal-draft-v2:3b196cdf4d31170c5adc0aaf6e628cac43e48954711d6a11ea3d28333512a119");
    // The composer cells named by a span give the same identity.
    EXPECT_EQ(identity(AgentKind::claude, 7, 1, 8, rows, Spans{{1, {1, 8}}}), found);

    // Any other generation, salt or session gives another value; so does more text.
    EXPECT_NE(identity(AgentKind::claude, 8, 1, 8, rows), found);
    EXPECT_NE(identity(AgentKind::claude, 7, 1, 8, rows, std::nullopt, "salt-2"), found);
    EXPECT_NE(
        identity(AgentKind::claude, 7, 1, 8, rows, std::nullopt, identitySalt, "11111111-2222-3333-4444-555555555555"),
        found);
    const QList<TerminalStyledRow> longer{rows[0], styledRow(1, "\u276F fix its", false, 20)};
    EXPECT_NE(identity(AgentKind::claude, 7, 1, 9, longer), found);
}

TEST(TerminalDraftIdentityPolicy, CodexDraftOverSoftWrappedRowsCoversEveryRow) {
    const QList<TerminalStyledRow> rows{styledRow(2, "\u203A abcdef"), styledRow(3, "ghij", true)};
    const auto found = identity(AgentKind::codex, 1, 3, 4, rows);
    ASSERT_TRUE(found);
    EXPECT_EQ(identity(AgentKind::codex, 1, 3, 4, rows, Spans{{3, {0, 4}}, {2, {1, 8}}}), found);
    // The chain must start at a glyph row.
    const QList<TerminalStyledRow> bare{styledRow(2, "  abcdef"), styledRow(3, "ghij", true)};
    EXPECT_EQ(identity(AgentKind::codex, 1, 3, 4, bare), std::nullopt);
    // A continuation whose row above is off screen has no start.
    EXPECT_EQ(identity(AgentKind::codex, 1, 3, 4, {styledRow(3, "ghij", true)}), std::nullopt);
}

TEST(TerminalDraftIdentityPolicy, UnprovableComposersHaveNoIdentity) {
    const TerminalStyledRow draft = styledRow(1, "\u276F fix it", false, 20);
    const struct {
        const char* name;
        AgentKind agent;
        int cursorColumn;
        QList<TerminalStyledRow> rows;
        std::optional<Spans> spans;
        QString identitySalt;
    } cases[] = {
        {"cursor on the last character", AgentKind::claude, 7, {draft}, std::nullopt, identitySalt},
        {"cursor inside the text", AgentKind::claude, 4, {draft}, std::nullopt, identitySalt},
        {"repeated row numbers",
         AgentKind::claude,
         8,
         {draft, styledRow(1, "\u276F other")},
         std::nullopt,
         identitySalt},
        {"span on a row not on screen", AgentKind::claude, 8, {draft}, Spans{{5, {1, 8}}}, identitySalt},
        {"span outside the row", AgentKind::claude, 8, {draft}, Spans{{1, {30, 40}}}, identitySalt},
        {"glyph alone", AgentKind::claude, 2, {styledRow(1, "\u276F ")}, std::nullopt, identitySalt},
        {"no glyph rules for the agent", AgentKind::gemini, 8, {draft}, std::nullopt, identitySalt},
        {"another agent's glyph", AgentKind::codex, 8, {draft}, std::nullopt, identitySalt},
        {"empty salt", AgentKind::claude, 8, {draft}, std::nullopt, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(identity(c.agent, 0, 1, c.cursorColumn, c.rows, c.spans, c.identitySalt), std::nullopt);
    }
    // With spans the agent needs no glyph rules.
    EXPECT_TRUE(identity(AgentKind::gemini, 0, 1, 8, {draft}, Spans{{1, {2, 8}}}));
}

TEST(TerminalDraftIdentityPolicy, AuthoredIdentityIgnoresTheTextAndNeedsEveryPart) {
    EXPECT_EQ(TerminalDraftIdentityPolicy::authoredIdentity(identitySalt, "nonce-1", sessionID, AgentKind::codex, 3),
              "terminal-authored-draft-v1:5a9fb1c140348081cb056bcf2a98ed18baf1435e629cb71609039ffa272ed8d7");
    EXPECT_NE(TerminalDraftIdentityPolicy::authoredIdentity(identitySalt, "nonce-2", sessionID, AgentKind::codex, 3),
              TerminalDraftIdentityPolicy::authoredIdentity(identitySalt, "nonce-1", sessionID, AgentKind::codex, 3));
    EXPECT_EQ(TerminalDraftIdentityPolicy::authoredIdentity(identitySalt, "", sessionID, AgentKind::codex, 3),
              std::nullopt);
    EXPECT_EQ(TerminalDraftIdentityPolicy::authoredIdentity("", "nonce-1", sessionID, AgentKind::codex, 3),
              std::nullopt);
    EXPECT_EQ(TerminalDraftIdentityPolicy::authoredIdentity(identitySalt, "nonce-1", "", AgentKind::codex, 3),
              std::nullopt);
}

}  // namespace
}  // namespace qm::terminaldraftidentitypolicytests
