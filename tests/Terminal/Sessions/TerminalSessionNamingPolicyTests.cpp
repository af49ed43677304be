#include <gtest/gtest.h>

#include <QUrl>

#include "Terminal/Sessions/Launch/TerminalEscapedPath.h"
#include "Terminal/Sessions/TerminalSessionNamingPolicy.h"
#include "Terminal/Sessions/TerminalSessionReferencePolicy.h"

using namespace qm;

namespace {

TerminalSessionNamingPolicy::IndexChooser answering(int index) {
    return [index](int) { return index; };
}

}  // namespace

TEST(TerminalSessionNamingPolicy, CleansRequestedTitles) {
    const struct {
        const char* name;
        std::optional<QString> request;
        std::optional<QString> expected;
    } cases[] = {
        {"white space collapses and trims", QStringLiteral("  release   build "), QStringLiteral("release build")},
        {"line break removed, not spaced", QStringLiteral("alpha\nbeta"), QStringLiteral("alphabeta")},
        {"tab and zero-width joiner removed", QStringLiteral("a\tb\u200dc"), QStringLiteral("abc")},
        {"no-break space is white space", QStringLiteral("fix\u00a0\u00a0bug"), QStringLiteral("fix bug")},
        {"generic agent word", QStringLiteral("Codex"), std::nullopt},
        {"generic in capitals", QStringLiteral("CLAUDE CODE"), std::nullopt},
        {"generic with parentheses", QStringLiteral("Cursor (Composer)"), std::nullopt},
        {"generic after collapsing", QStringLiteral(" coding \t agent "), std::nullopt},
        {"only control characters", QStringLiteral("\u0001\u0002\n"), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalSessionNamingPolicy::normalizedExplicitTitle(c.request), c.expected) << c.name;
}

TEST(TerminalSessionNamingPolicy, CutsLongTitlesAtFortyEightCharacters) {
    const QString sixty = QString(60, QLatin1Char('x'));
    EXPECT_EQ(TerminalSessionNamingPolicy::normalizedExplicitTitle(sixty), QString(48, QLatin1Char('x')));

    // The cut does not trim: a space in 48th place stays.
    const QString spaced = QString(47, QLatin1Char('a')) + QStringLiteral(" tail");
    EXPECT_EQ(TerminalSessionNamingPolicy::normalizedExplicitTitle(spaced),
              QString(47, QLatin1Char('a')) + QLatin1Char(' '));

    // Characters as the user sees them: a flag is one, not two code points or four units.
    const QString flags = QString(QStringLiteral("\U0001F1EB\U0001F1F7")).repeated(50);
    EXPECT_EQ(TerminalSessionNamingPolicy::normalizedExplicitTitle(flags),
              QString(QStringLiteral("\U0001F1EB\U0001F1F7")).repeated(48));
}

TEST(TerminalSessionNamingPolicy, MakesRequestedTitlesUnique) {
    EXPECT_EQ(TerminalSessionNamingPolicy::title(QStringLiteral("Build"), {}), QStringLiteral("Build"));
    EXPECT_EQ(TerminalSessionNamingPolicy::title(QStringLiteral("Build"),
                                                 {QStringLiteral("build"), QStringLiteral("Build 2")}),
              QStringLiteral("Build 3"));
    EXPECT_EQ(TerminalSessionNamingPolicy::title(QStringLiteral("build"), {QStringLiteral("BUILD")}),
              QStringLiteral("build 2"));
}

TEST(TerminalSessionNamingPolicy, PicksAFreeCodenameWhenNoTitleWasAsked) {
    const QStringList& names = TerminalSessionNamingPolicy::codenames();
    ASSERT_EQ(names.size(), 16);
    EXPECT_EQ(names.first(), QStringLiteral("Nova"));
    EXPECT_EQ(names.last(), QStringLiteral("Otis"));

    EXPECT_EQ(TerminalSessionNamingPolicy::title(std::nullopt, {}, answering(0)), QStringLiteral("Nova"));
    EXPECT_EQ(TerminalSessionNamingPolicy::title(std::nullopt, {}, answering(99)), QStringLiteral("Otis"));
    EXPECT_EQ(TerminalSessionNamingPolicy::title(std::nullopt, {}, answering(-5)), QStringLiteral("Nova"));
    // Taken names are skipped, caselessly; the chooser indexes what is left.
    EXPECT_EQ(TerminalSessionNamingPolicy::title(QStringLiteral("shell"), {QStringLiteral("NOVA")}, answering(0)),
              QStringLiteral("Atlas"));

    int offered = 0;
    const auto counting = [&offered](int count) {
        offered = count;
        return 0;
    };
    TerminalSessionNamingPolicy::title(std::nullopt, {QStringLiteral("atlas"), QStringLiteral("Orion")}, counting);
    EXPECT_EQ(offered, 14);

    // Without a chooser the pick is random but always a free name.
    for (int i = 0; i < 20; ++i) {
        const QString picked = TerminalSessionNamingPolicy::title(std::nullopt, names.mid(1));
        EXPECT_EQ(picked, QStringLiteral("Nova"));
    }
}

TEST(TerminalSessionNamingPolicy, OffersNumberedCodenamesOnceAllAreTaken) {
    QStringList used;
    for (const QString& name : TerminalSessionNamingPolicy::codenames()) used.append(name.toUpper());
    EXPECT_EQ(TerminalSessionNamingPolicy::title(std::nullopt, used, answering(0)), QStringLiteral("Nova 2"));
    EXPECT_EQ(TerminalSessionNamingPolicy::title(std::nullopt, used, answering(1)), QStringLiteral("Atlas 2"));
    used.append(QStringLiteral("nova 2"));
    EXPECT_EQ(TerminalSessionNamingPolicy::title(std::nullopt, used, answering(0)), QStringLiteral("Atlas 2"));
}

// Titles kept between new cards name a long run as titles gathered afresh for each.
TEST(TerminalSessionNamingPolicy, KeptTitlesNameARunAsGatheredOnesDo) {
    TerminalSessionNamingPolicy::UsedTitles kept({QStringLiteral("ATLAS 3"), QStringLiteral("Build")});
    QStringList gathered{QStringLiteral("ATLAS 3"), QStringLiteral("Build")};
    for (int i = 0; i < 70; ++i) {
        const std::optional<QString> request =
            i % 7 == 0 ? std::optional<QString>(QStringLiteral("build")) : std::optional<QString>();
        const auto chooser = answering(i % 5);
        const QString fromKept = TerminalSessionNamingPolicy::title(request, kept, chooser);
        const QString fromGathered = TerminalSessionNamingPolicy::title(request, gathered, chooser);
        ASSERT_EQ(fromKept, fromGathered) << i;
        EXPECT_FALSE(gathered.contains(fromGathered, Qt::CaseInsensitive)) << i;
        gathered.append(fromGathered);
    }
    EXPECT_EQ(kept.size(), gathered.size());
    EXPECT_GT(kept.firstOpenPass, 1);
}

namespace {

struct Terminals {
    QList<TerminalSessionReferenceCandidate> candidates;

    QUuid add(const QString& title, AgentKind agent = AgentKind::shell,
              const QString& display = QStringLiteral("Terminal"), QUuid id = QUuid::createUuid()) {
        candidates.append({id, title, agent, display});
        return id;
    }
    std::optional<QUuid> resolve(const QString& reference) const {
        return TerminalSessionReferencePolicy::resolvedID(reference, candidates);
    }
};

}  // namespace

TEST(TerminalSessionReferencePolicy, EmptyReferenceFindsNothing) {
    Terminals terminals;
    terminals.add(QStringLiteral("Nova"));
    EXPECT_EQ(terminals.resolve(QStringLiteral("   \n")), std::nullopt);
    EXPECT_EQ(terminals.resolve(QString()), std::nullopt);
}

TEST(TerminalSessionReferencePolicy, IdentifierPrefixComesBeforeTitles) {
    Terminals terminals;
    const QUuid byId = terminals.add(QStringLiteral("Nova"), AgentKind::shell, QStringLiteral("Terminal"),
                                     QUuid(QStringLiteral("ABCDEF01-0000-4000-8000-000000000001")));
    terminals.add(QStringLiteral("abcdef"));
    EXPECT_EQ(terminals.resolve(QStringLiteral("ABCDEF")), byId);
    EXPECT_EQ(terminals.resolve(QStringLiteral("abcdef01-0000")), byId);

    // Two identifiers sharing the prefix end the search: titles are not tried.
    terminals.add(QStringLiteral("Atlas"), AgentKind::shell, QStringLiteral("Terminal"),
                  QUuid(QStringLiteral("abcdef02-0000-4000-8000-000000000002")));
    EXPECT_EQ(terminals.resolve(QStringLiteral("abcdef")), std::nullopt);
}

TEST(TerminalSessionReferencePolicy, ResolvesTitlesPhrasesAndAgents) {
    Terminals terminals;
    const QUuid atlas = terminals.add(QStringLiteral("Atlas"), AgentKind::claude, QStringLiteral("Claude Code"));
    const QUuid atlas2 = terminals.add(QStringLiteral("Atlas 2"), AgentKind::claude, QStringLiteral("Claude Code"));
    const QUuid orion = terminals.add(QStringLiteral("Orion"), AgentKind::gemini, QStringLiteral("Gemini CLI"));
    const QUuid vega = terminals.add(QStringLiteral("Vega"), AgentKind::codex, QStringLiteral("Codex"));
    const QUuid release = terminals.add(QStringLiteral("Release Build"), AgentKind::grok, QStringLiteral("Grok Build"));

    const struct {
        const char* reference;
        std::optional<QUuid> expected;
    } cases[] = {
        {"atlas", atlas},  // exact title beats the containing one
        {"  ATLAS 2 ", atlas2},
        {"atl", std::nullopt},  // contained in two titles
        {"rion", orion},        // contained in one
        {"please ask orion to run the tests", orion},
        {"tell Release-Build: go", release},  // tokens, not raw text
        {"codex", vega},                      // agent raw value
        {"gemini cli", orion},                // display name contains the key
        {"claude", std::nullopt},             // two Claude terminals
        {"build", release},                   // contained in one title
        {"nothing like it", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(terminals.resolve(QString::fromUtf8(c.reference)), c.expected) << c.reference;
}

TEST(TerminalSessionReferencePolicy, DisplayNamesThatBothContainTheKeyAreAmbiguous) {
    Terminals terminals;
    terminals.add(QStringLiteral("Nova"), AgentKind::claude, QStringLiteral("Claude Code"));
    terminals.add(QStringLiteral("Atlas"), AgentKind::opencode, QStringLiteral("OpenCode"));
    EXPECT_EQ(terminals.resolve(QStringLiteral("code")), std::nullopt);
}

TEST(TerminalSessionReferencePolicy, FoldsCaseAndDiacriticsInPhrases) {
    Terminals terminals;
    const QUuid elan = terminals.add(QStringLiteral("Élan"));
    EXPECT_EQ(terminals.resolve(QStringLiteral("switch to ELAN now")), elan);
}

TEST(TerminalSessionReferencePolicy, ToleratesMisheardTitles) {
    Terminals terminals;
    const QUuid orion = terminals.add(QStringLiteral("Orion"));
    const QUuid atlas = terminals.add(QStringLiteral("Atlas"));
    const QUuid remy = terminals.add(QStringLiteral("Remy"));
    const QUuid vega = terminals.add(QStringLiteral("Vega"));
    const QUuid kaia = terminals.add(QStringLiteral("Kaia"));
    const QUuid rhea = terminals.add(QStringLiteral("Rhea"));
    const QUuid green = terminals.add(QStringLiteral("Green build"));
    (void)rhea;

    const struct {
        const char* reference;
        std::optional<QUuid> expected;
    } cases[] = {
        {"oreon", orion},        // one substitution
        {"atlass", atlas},       // one insertion
        {"remmie", remy},        // skeleton 'rm', lengths 6 and 4
        {"vago", vega},          // two substitutions, same skeleton, same length
        {"kaya", kaia},          // one substitution
        {"kayo", std::nullopt},  // two differ and 'k' is too short a skeleton
        {"ria", std::nullopt},   // short tokens must match exactly
        {"the grean build", green},
        {"green and build", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(terminals.resolve(QString::fromUtf8(c.reference)), c.expected) << c.reference;
}

TEST(TerminalSessionReferencePolicy, NearMatchMustBeUnique) {
    Terminals terminals;
    terminals.add(QStringLiteral("Orion"));
    terminals.add(QStringLiteral("Orien"));
    EXPECT_EQ(terminals.resolve(QStringLiteral("orian")), std::nullopt);
}

TEST(TerminalEscapedPath, EscapesShellCharactersOnly) {
    EXPECT_EQ(terminalEscapedPath(QUrl::fromLocalFile(QStringLiteral("/tmp/My Files (2)/a&b-1.0.txt"))),
              QStringLiteral("/tmp/My\\ Files\\ \\(2\\)/a\\&b-1.0.txt"));
    EXPECT_EQ(terminalEscapedPath(QUrl::fromLocalFile(QStringLiteral("/x/'\"\\[]{};|<>*?$`!#"))),
              QStringLiteral("/x/\\'\\\"\\\\\\[\\]\\{\\}\\;\\|\\<\\>\\*\\?\\$\\`\\!\\#"));
    EXPECT_EQ(terminalEscapedPath(QUrl::fromLocalFile(QStringLiteral("/a\tb/é~%"))), QStringLiteral("/a\tb/é~%"));
}
