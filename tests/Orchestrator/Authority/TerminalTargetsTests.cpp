#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::IntentAuthority::terminalTargetsTest {

namespace {

using test::authority::show;

const QUuid kNovaID = QUuid::fromString(QStringLiteral("6f1c2a3b-0000-4000-8000-00000000000a"));
const QUuid kAtlasID = QUuid::fromString(QStringLiteral("91d0e5c7-0000-4000-8000-00000000000b"));

QList<TerminalSessionReferenceCandidate> novaAndAtlas() {
    return {{kNovaID, "Nova", AgentKind::claude, "Claude Code"}, {kAtlasID, "Atlas", AgentKind::codex, "Codex"}};
}

QJsonObject boundTo(const QUuid& id, const QString& title = "Nova") {
    return {{"_resolved_terminal_id", id.toString(QUuid::WithoutBraces).toUpper()},
            {"_resolved_terminal_agent", "claude"},
            {"_resolved_terminal_directory", "/work/app"},
            {"_resolved_terminal_title", title}};
}

QJsonObject with(QJsonObject args, const QJsonObject& more) {
    for (auto it = more.begin(); it != more.end(); ++it) args.insert(it.key(), it.value());
    return args;
}

}  // namespace

TEST(TerminalTargets, TargetSlotOffsets) {
    struct Case {
        const char* reference;
        const char* intent;
        const char* evidence;  // null: the intent itself
        bool oneEdit;
        QList<qsizetype> offsets;
    };
    const Case cases[] = {
        // Address: after an addressing verb, or opening the utterance unless a verb of being follows.
        {"codex", "tell codex to run the tests", nullptr, false, {1}},
        {"codex", "Codex, run the tests", nullptr, false, {0}},
        {"codex", "codex is slow", nullptr, false, {}},
        {"codex", "codex will fix it", nullptr, false, {}},
        {"codex", "codex", nullptr, false, {}},
        {"Claude Code", "Have Claude Code review it", nullptr, false, {1}},
        // Indirect object: the object word may come after just, kindly or please.
        {"claude", "send claude please the prompt", nullptr, false, {1}},
        {"claude", "give claude just kindly that", nullptr, false, {1}},
        {"claude", "send claude home", nullptr, false, {}},
        {"claude", "send claude please", nullptr, false, {}},
        // Destination: a delivery verb somewhere before the preposition.
        {"codex", "run the tests in codex", nullptr, false, {4}},
        {"codex", "in codex run the tests", nullptr, false, {}},
        {"codex", "what is in codex", nullptr, false, {}},
        // Named card: agent or terminal after the name, a delivery verb before it.
        {"nova", "paste this into the nova terminal", nullptr, false, {4}},
        {"nova", "paste this into nova", nullptr, false, {3}},
        {"nova", "look at the nova terminal", nullptr, false, {}},
        // A mention is no slot; every slot is listed.
        {"codex", "what did codex say about the tests", nullptr, false, {}},
        {"codex", "tell codex to send it to codex", nullptr, false, {1, 6}},
        // The evidence clause must hold the name; the slot is judged in the whole utterance.
        {"codex", "tell codex to run the tests", "run the tests", false, {}},
        {"codex", "tell codex to run the tests", "tell codex", false, {1}},
        // One edit, for words of four characters or more.
        {"Nova", "tell novo to stop", nullptr, true, {1}},
        {"Nova", "tell novo to stop", nullptr, false, {}},
        {"codex", "tell codx to stop", nullptr, true, {1}},
        {"codex", "tell codx to stop", nullptr, false, {}},
        {"rex", "tell rax to stop", nullptr, true, {}},
        // Nothing to look for.
        {"", "tell codex to stop", nullptr, false, {}},
        {"!!", "tell codex to stop", nullptr, false, {}},
        {"codex", "", nullptr, false, {}},
    };
    for (const Case& c : cases) {
        const QString evidence = c.evidence ? QString::fromUtf8(c.evidence) : QString::fromUtf8(c.intent);
        EXPECT_EQ(terminalReferenceSpokenTargetSlotOffsets(c.reference, c.intent, evidence, c.oneEdit), c.offsets)
            << c.reference << " in " << c.intent;
    }
}

TEST(TerminalTargets, MentionAnywhere) {
    EXPECT_TRUE(terminalReferenceIsMentionedInReadIntent("codex", "what did Codex say", false));
    EXPECT_TRUE(terminalReferenceIsMentionedInReadIntent("Claude Code", "is claude code done", false));
    EXPECT_FALSE(terminalReferenceIsMentionedInReadIntent("Claude Code", "is claude done", false));
    EXPECT_TRUE(terminalReferenceIsMentionedInReadIntent("Atlas", "what did atlis say", true));
    EXPECT_FALSE(terminalReferenceIsMentionedInReadIntent("Atlas", "what did atlis say", false));
    EXPECT_FALSE(terminalReferenceIsMentionedInReadIntent("", "what did codex say", true));
    EXPECT_FALSE(terminalReferenceIsMentionedInReadIntent("codex", "", true));
}

TEST(TerminalTargets, DeicticReferences) {
    for (const char* deictic : {"This Agent!", "the terminal", "  focused   terminal ", "current agent"})
        EXPECT_TRUE(isDeicticTerminalReference(deictic)) << deictic;
    for (const char* named : {"this codex agent", "agent", "codex", "", "that terminal"})
        EXPECT_FALSE(isDeicticTerminalReference(named)) << named;
}

TEST(TerminalTargets, LocallyBoundArguments) {
    const QJsonObject bound = boundTo(kNovaID);
    EXPECT_TRUE(terminalTargetIsLocallyBound(bound));
    // The id parses in either case; anything else, or a missing or empty field, is unbound.
    EXPECT_TRUE(
        terminalTargetIsLocallyBound(with(bound, {{"_resolved_terminal_id", kNovaID.toString(QUuid::WithoutBraces)}})));
    const QJsonObject unbound[] = {
        with(bound, {{"_resolved_terminal_id", kNovaID.toString()}}),
        with(bound, {{"_resolved_terminal_id", "not-a-uuid"}}),
        with(bound, {{"_resolved_terminal_id", "6f1c2a3b-0000-4000-8000-00000000000g"}}),
        with(bound, {{"_resolved_terminal_agent", ""}}),
        with(bound, {{"_resolved_terminal_directory", 3}}),
        with(bound, {{"_resolved_terminal_title", QJsonValue::Null}}),
        QJsonObject{},
    };
    for (const QJsonObject& args : unbound) EXPECT_FALSE(terminalTargetIsLocallyBound(args)) << show(args);
    QJsonObject missingTitle = bound;
    missingTitle.remove("_resolved_terminal_title");
    EXPECT_FALSE(terminalTargetIsLocallyBound(missingTitle));
}

TEST(TerminalTargets, ImplicitFocusedInstruction) {
    ToolExecutionContext final;
    final.authorityIsFinal = true;
    const QJsonObject implicit =
        with(boundTo(kNovaID), {{"_resolved_terminal_implicit_focus", true}, {"_resolved_terminal_was_focused", true}});
    EXPECT_TRUE(terminalInstructionAllowsImplicitFocusedTarget(implicit, final));
    EXPECT_FALSE(terminalInstructionAllowsImplicitFocusedTarget(implicit, ToolExecutionContext{}));
    const QJsonObject refused[] = {
        with(implicit, {{"_resolved_terminal_implicit_focus", "true"}}),
        with(implicit, {{"_resolved_terminal_was_focused", false}}),
        with(implicit, {{"_resolved_terminal_directory", ""}}),
    };
    for (const QJsonObject& args : refused)
        EXPECT_FALSE(terminalInstructionAllowsImplicitFocusedTarget(args, final)) << show(args);
}

TEST(TerminalTargets, ScreenshotAttachmentAuthority) {
    const auto both = novaAndAtlas();
    const QList<TerminalSessionReferenceCandidate> novaOnly = {both.front()};
    struct Case {
        const char* intent;
        std::optional<QUuid> focused;
        QList<TerminalSessionReferenceCandidate> candidates;
        std::optional<QString> authority;
    };
    const Case cases[] = {
        {"take a screenshot and send it to nova", std::nullopt, both, "spoken_exact"},
        // Naming another terminal refuses, even when the selected one has the focus.
        {"take a screenshot and send it to atlas", kNovaID, both, std::nullopt},
        {"take a screenshot and attach it", kNovaID, both, "focused"},
        {"take a screenshot and attach it", kAtlasID, novaOnly, "sole"},
        {"take a screenshot and attach it", std::nullopt, both, std::nullopt},
        {"take a screenshot and attach it", kAtlasID, both, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminalAttachmentTargetAuthority(c.intent, kNovaID, c.focused, c.candidates), c.authority)
            << c.intent;
}

TEST(TerminalTargets, PendingQuestionBinding) {
    using B = PendingQuestionBinding;
    struct Case {
        std::optional<QString> id;
        std::optional<std::uint64_t> generation;
        QStringList pending;
        B expected;
    };
    const Case cases[] = {
        {"q1", std::nullopt, {"q1", "q2"}, B::bound("q1")},
        {"q2", 7, {"q1", "q2"}, B::bound("q2")},
        {"q2", 6, {"q1", "q2"}, B::stale()},
        {"q3", 7, {"q1", "q2"}, B::stale()},
        {"Q1", 7, {"q1"}, B::stale()},
        // Without an id, a lone question is not assumed; two are ambiguous.
        {std::nullopt, std::nullopt, {"q1"}, B::stale()},
        {std::nullopt, std::nullopt, {"q1", "q2"}, B::ambiguous()},
        {std::nullopt, std::nullopt, {}, B::stale()},
        // Without an id but with the current generation, exactly one question binds.
        {std::nullopt, 7, {"q1"}, B::bound("q1")},
        {std::nullopt, 6, {"q1"}, B::stale()},
        {std::nullopt, 7, {"q1", "q2"}, B::stale()},
        {std::nullopt, 7, {}, B::stale()},
        // Generations near the top of the range compare exactly.
        {std::nullopt, UINT64_MAX - 1, {"q1"}, B::stale()},
    };
    for (const Case& c : cases) {
        const B actual = bindPendingQuestion(c.id, c.generation, 7, c.pending);
        EXPECT_TRUE(actual == c.expected)
            << c.id.value_or("-").toStdString() << " / " << c.pending.join(',').toStdString();
    }
    EXPECT_TRUE(bindPendingQuestion(std::nullopt, UINT64_MAX, UINT64_MAX, {"q9"}) == B::bound("q9"));
}

TEST(TerminalTargets, LiveSessionStillMatchesTheBinding) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    TerminalSession::Services services;
    services.homeDirectory = home.path();
    services.temporaryDirectory = home.path();
    services.runDiscoveryProcess = {};
    services.conversations = {};
    TerminalSession session(kNovaID, AgentKind::claude, std::nullopt, home.path(), QStringLiteral("Nova"),
                            TerminalAgentLaunchConfiguration{}, false, services);
    const QJsonObject bound = {{"_resolved_terminal_id", kNovaID.toString(QUuid::WithoutBraces).toUpper()},
                               {"_resolved_terminal_agent", "claude"},
                               {"_resolved_terminal_directory", home.path()},
                               {"_resolved_terminal_title", "Nova"}};
    EXPECT_TRUE(terminalSessionMatchesBinding(session, bound));
    const QJsonObject mismatched[] = {
        with(bound, {{"_resolved_terminal_id", kNovaID.toString(QUuid::WithoutBraces)}}),
        with(bound, {{"_resolved_terminal_agent", "codex"}}),
        with(bound, {{"_resolved_terminal_directory", home.path() + "/"}}),
        with(bound, {{"_resolved_terminal_title", "nova"}}),
        with(bound, {{"_resolved_terminal_title", QJsonValue::Null}}),
    };
    for (const QJsonObject& args : mismatched) EXPECT_FALSE(terminalSessionMatchesBinding(session, args)) << show(args);
    session.setTitle(QStringLiteral("Nova renamed"));
    EXPECT_FALSE(terminalSessionMatchesBinding(session, bound));
}

TEST(TerminalTargets, CanvasCardByReference) {
    const QUuid build = QUuid::fromString(QStringLiteral("aa11bb22-0000-4000-8000-000000000001"));
    const QUuid logs = QUuid::fromString(QStringLiteral("aa11cc33-0000-4000-8000-000000000002"));
    const QUuid notes = QUuid::fromString(QStringLiteral("dd44ee55-0000-4000-8000-000000000003"));
    const QList<CanvasNodeCandidate> cards = {{build, "Build logs"}, {logs, "Logs"}, {notes, "aa11"}};
    struct Case {
        const char* reference;
        std::optional<QUuid> id;
    };
    const Case cases[] = {
        {"AA11BB", build},
        // An ambiguous identifier prefix decides, even though a title matches exactly.
        {"aa11", std::nullopt},
        {"  LOGS ", logs},
        {"build", build},
        // Two titles hold "log".
        {"log", std::nullopt},
        // Titles spoken inside the reference: both "Build logs" and "Logs" are.
        {"close the build logs card please", std::nullopt},
        {"close the aa11 card", notes},
        {"close the card", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(uniqueCanvasNodeID(c.reference, cards), c.id) << c.reference;
    EXPECT_EQ(uniqueCanvasNodeID("close the build logs card please", {cards[0], cards[2]}), build);
}

TEST(TerminalTargets, WordsNearlyNameAnotherCard) {
    const QUuid focused = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    struct Case {
        const char* words;
        const char* focusedTitle;
        const char* otherTitle;
        bool nearlyNamesOther;
    };
    const Case cases[] = {
        {"close the buld panel", "Logs", "Build", true},     // 1 of 5: 0.2
        {"close the biuld panel", "Logs", "Build", false},   // 2 of 5: 0.4
        {"close the reviwe panel", "Logs", "Review", true},  // 2 of 6: a third, within 0.34
        {"close the buld panel", "Build", "Builds", false},  // the focused card is named too
        {"close the build panel", "Logs", "Build", true},
        {"close it", "Logs", "Build", false},  // no spoken word longer than three
        {"close the logs", "Logs", "Build", false},
    };
    for (const Case& c : cases) {
        const QList<CanvasNodeCandidate> cards = {{focused, c.focusedTitle}, {other, c.otherTitle}};
        EXPECT_EQ(spokenWordsNearlyNameAnotherPanel(c.words, cards, focused), c.nearlyNamesOther) << c.words;
    }
    EXPECT_FALSE(spokenWordsNearlyNameAnotherPanel("close the build panel", {{other, "Build"}}, focused));
}

}  // namespace qm::IntentAuthority::terminalTargetsTest
