#include <gtest/gtest.h>

#include <QJsonDocument>

#include "Orchestrator/Authority/ImplicitTerminalTargets.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"

namespace qm::IntentAuthority::implicitTerminalTargetsTest {

namespace {

const QUuid kNovaID = QUuid::fromString(QStringLiteral("6f1c2a3b-0000-4000-8000-00000000000a"));
const QUuid kAtlasID = QUuid::fromString(QStringLiteral("91d0e5c7-0000-4000-8000-00000000000b"));
const QUuid kShellID = QUuid::fromString(QStringLiteral("c3c3c3c3-0000-4000-8000-00000000000c"));

const TerminalSessionReferenceCandidate kNova{kNovaID, "Nova", AgentKind::claude, "Claude Code"};
const TerminalSessionReferenceCandidate kAtlas{kAtlasID, "Atlas", AgentKind::codex, "Codex"};
const TerminalSessionReferenceCandidate kShell{kShellID, "Zeno", AgentKind::shell, "Terminal"};

QJsonObject focusedBinding(const QUuid& id) {
    return {{"_resolved_terminal_id", id.toString(QUuid::WithoutBraces).toUpper()},
            {"_resolved_terminal_agent", "claude"},
            {"_resolved_terminal_directory", "/work/app"},
            {"_resolved_terminal_title", "Nova"},
            {"_resolved_terminal_reference_kind", "focused"},
            {"_resolved_terminal_was_focused", true}};
}

ToolExecutionContext finalTurn(const QString& words) {
    ToolExecutionContext context;
    context.userIntent = words;
    context.authorityIsFinal = true;
    return context;
}

ToolExecutionContext finalGeminiPlan(const QString& words) {
    ToolExecutionContext context = finalTurn(words);
    context.semanticAuthority = ToolSemanticAuthority::trustedFinalGeminiPlan;
    context.conversationID = "conversation";
    context.callID = "call";
    context.sessionGeneration = 1;
    context.userIntentEpoch = 1;
    return context;
}

bool marked(const QJsonObject& args, const char* key) { return args.value(QLatin1StringView(key)) == true; }

}  // namespace

TEST(ImplicitTerminalTargets, FocusIsImpliedOnlyWhenNoOtherTerminalIsNamed) {
    struct Case {
        const char* words;
        bool implied;
    };
    const Case cases[] = {
        {"run the tests", true},
        {"tell codex to run the tests", false},  // another agent's alias in a slot
        {"tell atlas to run the tests", false},  // another card's title
        {"tell atlis to run the tests", false},  // one edit off that title
        {"tell Claude Code to run the tests", true},
        {"run the codex tests", true},   // a mention, no slot
        {"tell orion to build", false},  // a code name, with no such card
        {"tell nova to build", true},
        {"send it to terminal", true},  // the shell is never a delivery conflict
        {"ask gemini to review it", false},
        {"tell cursor agent to review it", false},
    };
    const QList<TerminalSessionReferenceCandidate> candidates = {kNova, kAtlas};
    for (const Case& c : cases) {
        const QJsonObject bound =
            terminalArgumentsByBindingImplicitFocus(focusedBinding(kNovaID), finalTurn(c.words), candidates);
        EXPECT_EQ(marked(bound, "_resolved_terminal_implicit_focus"), c.implied) << c.words;
    }
}

TEST(ImplicitTerminalTargets, FocusNeedsAFinalTurnAndACompleteFocusedBinding) {
    const QList<TerminalSessionReferenceCandidate> candidates = {kNova, kAtlas};
    const QJsonObject focused = focusedBinding(kNovaID);
    ToolExecutionContext notFinal = finalTurn("run the tests");
    notFinal.authorityIsFinal = false;
    EXPECT_EQ(terminalArgumentsByBindingImplicitFocus(focused, notFinal, candidates), focused);
    QJsonObject notFocused = focused;
    notFocused["_resolved_terminal_was_focused"] = "true";
    QJsonObject badID = focused;
    badID["_resolved_terminal_id"] = "nova";
    for (const QJsonObject& args : {notFocused, badID})
        EXPECT_EQ(terminalArgumentsByBindingImplicitFocus(args, finalTurn("run the tests"), candidates), args);
    // A card no longer on the canvas is never implied.
    EXPECT_EQ(terminalArgumentsByBindingImplicitFocus(focused, finalTurn("run the tests"), {kAtlas}), focused);
}

TEST(ImplicitTerminalTargets, OutermostSpokenTarget) {
    const QList<TerminalSessionReferenceCandidate> candidates = {kNova, kAtlas};
    struct Case {
        const char* words;
        std::optional<QString> evidence;
        QUuid selected;
        bool outermost;
    };
    const Case cases[] = {
        {"tell codex to ask claude for a review", std::nullopt, kAtlasID, true},
        {"tell codex to ask claude for a review", std::nullopt, kNovaID, false},
        {"run the tests", std::nullopt, kNovaID, true},
        {"run the tests", std::nullopt, kAtlasID, true},
        // The title matches with one edit; the identifier prefix names a card too.
        {"tell novo to ask atlas", std::nullopt, kNovaID, true},
        {"tell 91d0e5c7 to ask nova", std::nullopt, kAtlasID, true},
        // Names outside the evidence clause do not count.
        {"tell codex to ask claude for a review", QString("ask claude for a review"), kNovaID, true},
        // The earlier slot wins.
        {"tell nova and tell atlas", std::nullopt, kAtlasID, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminalPromptSelectionIsOutermost(c.selected, c.words, c.evidence, candidates), c.outermost)
            << c.words;
    EXPECT_FALSE(terminalPromptSelectionIsOutermost(QUuid::createUuid(), "run the tests", std::nullopt, candidates));
    // Same slot for both: a card titled like the other's agent alias.
    const TerminalSessionReferenceCandidate codexTitled{QUuid::createUuid(), "Codex", AgentKind::claude, "Claude Code"};
    EXPECT_TRUE(
        terminalPromptSelectionIsOutermost(codexTitled.id, "tell codex to build", std::nullopt, {codexTitled, kAtlas}));
}

// Each clause binds its own card to its own payload: the payload the call carries picks the
// clause, and only that clause's addressee may take it.
TEST(ImplicitTerminalTargets, EachClauseBindsItsCardToItsOwnPayload) {
    const TerminalSessionReferenceCandidate vega{
        QUuid::fromString(QStringLiteral("0c0c0c0c-0000-4000-8000-00000000000d")), "Vega", AgentKind::gemini, "Gemini"};
    const QList<TerminalSessionReferenceCandidate> candidates = {kNova, kAtlas, vega};
    struct Case {
        const char* words;
        const char* payload;
        QUuid selected;
        bool bound;
    };
    const Case cases[] = {
        {"tell atlas to update the readme and nova to bump the version", "update the readme", kAtlasID, true},
        {"tell atlas to update the readme and nova to bump the version", "bump the version", kNovaID, true},
        {"tell atlas to update the readme and nova to bump the version", "bump the version", kAtlasID, false},
        {"tell atlas to update the readme and nova to bump the version", "update the readme", kNovaID, false},
        {"tell atlas to run the tests and nova to fix the lint", "fix the lint", kAtlasID, false},
        {"tell atlas to run the tests and nova to fix the lint", "fix the lint", kNovaID, true},
        {"tell atlas to format the code and nova to fix the typo", "fix the typo", kNovaID, true},
        {"tell atlas to format the code and nova to fix the typo", "format the code", kAtlasID, true},
        // Three clauses, the last two without a verb of their own.
        {"tell codex to run the tests, claude to fix the lint and gemini to write the docs", "fix the lint", kNovaID,
         true},
        {"tell codex to run the tests, claude to fix the lint and gemini to write the docs", "write the docs", vega.id,
         true},
        {"tell codex to run the tests, claude to fix the lint and gemini to write the docs", "write the docs", kNovaID,
         false},
        {"tell codex to run the tests, claude to fix the lint and gemini to write the docs", "run the tests", kAtlasID,
         true},
        // The same words in every clause: each card takes them in its own.
        {"tell codex to run test 00, tell claude to run test 00 and tell gemini to run test 00", "run test 00",
         kAtlasID, true},
        {"tell codex to run test 00, tell claude to run test 00 and tell gemini to run test 00", "run test 00", kNovaID,
         true},
        {"tell codex to run test 00, tell claude to run test 00 and tell gemini to run test 00", "run test 00", vega.id,
         true},
        // A payload that runs on into the next card's clause is neither card's alone; one that
        // runs on past an "and" naming no card is the whole prompt.
        {"tell atlas to run the tests and nova to fix the lint", "run the tests and nova to fix the lint", kAtlasID,
         false},
        {"tell atlas to update the readme and nova to bump the version",
         "update the readme and nova to bump the version", kAtlasID, false},
        {"tell codex to run the tests, claude to fix the lint and gemini to write the docs",
         "run the tests, claude to fix the lint", kAtlasID, false},
        {"tell codex to run the tests, claude to fix the lint and gemini to write the docs",
         "fix the lint and gemini to write the docs", kNovaID, false},
        {"tell atlas to write a note and tell me when it is done", "write a note and tell me when it is done", kAtlasID,
         true},
        {"tell atlas to fix the build, then run the tests", "fix the build, then run the tests", kAtlasID, true},
        // One "to" after both names addresses both; a name inside the payload is its topic.
        {"tell atlas and nova to run the tests", "run the tests", kNovaID, true},
        {"tell atlas and nova to run the tests", "run the tests", kAtlasID, true},
        {"tell codex to send the report to nova to read", "send the report to nova to read", kNovaID, false},
    };
    for (const Case& c : cases) {
        const QString words = QString::fromUtf8(c.words);
        const QString payload = QString::fromUtf8(c.payload);
        const qsizetype at = words.indexOf(payload);
        ASSERT_GE(at, 0) << c.words;
        const QString evidence = (words.left(at) + words.mid(at + payload.size())).simplified();
        EXPECT_EQ(terminalPromptSelectionIsOutermost(c.selected, words, evidence, candidates), c.bound)
            << c.words << " / " << c.payload;
        // The governing words of a prompt said in several clauses leave out every place of it.
        if (words.count(payload) > 1) {
            const QString everyPlace = QString(words).remove(payload).simplified();
            EXPECT_EQ(terminalPromptSelectionIsOutermost(c.selected, words, everyPlace, candidates), c.bound)
                << c.words << " / " << c.payload << " without every place of it";
        }
    }
}

TEST(ImplicitTerminalTargets, ConflictingDeliveryTargetWithoutTheSelectedCard) {
    EXPECT_TRUE(terminalIntentNamesConflictingTarget(kNovaID, "run the tests", {}));
    EXPECT_TRUE(terminalIntentNamesConflictingTarget(kNovaID, "run the tests", {kAtlas}));
    EXPECT_FALSE(terminalIntentNamesConflictingTarget(kNovaID, "run the tests", {kNova}));
}

TEST(ImplicitTerminalTargets, ReadSlot) {
    struct Case {
        const char* reference;
        const char* words;
        bool occupies;
    };
    const Case cases[] = {
        {"codex", "codex status", true},
        {"codex", "the output from codex", true},
        {"codex", "is codex done", true},
        {"codex", "what did codex say", true},
        {"codex", "ask about codex", false},
        {"codex", "the codex docs", false},
        {"codex", "search for codex docs", false},
        {"codex", "the status on codex", false},
        {"codex", "check in on codex output", true},
        {"codex", "read the output about codex", false},
        {"codex", "", false},
        {"", "codex status", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminalReferenceOccupiesReadTargetSlot(c.reference, c.words, false), c.occupies) << c.words;
    EXPECT_TRUE(terminalReferenceOccupiesReadTargetSlot("Atlas", "what did atlis say", true));
    EXPECT_FALSE(terminalReferenceOccupiesReadTargetSlot("Atlas", "what did atlis say", false));
}

TEST(ImplicitTerminalTargets, GeneratedTitlesSpoken) {
    EXPECT_EQ(generatedTerminalTitlesMentioned("compare nova 2 and vega"), QStringList({"Nova 2", "Vega"}));
    EXPECT_EQ(generatedTerminalTitlesMentioned("novo"), QStringList({"Nova"}));
    EXPECT_EQ(generatedTerminalTitlesMentioned("Nova and nova 3 and NOVA x2"), QStringList({"Nova", "Nova 3", "Nova"}));
    EXPECT_EQ(generatedTerminalTitlesMentioned("run the tests"), QStringList());
    EXPECT_EQ(generatedTerminalTitlesMentioned(""), QStringList());
}

TEST(ImplicitTerminalTargets, ImplicitRead) {
    struct Case {
        const char* words;
        QList<TerminalSessionReferenceCandidate> candidates;
        bool implied;
    };
    const QList<TerminalSessionReferenceCandidate> novaOnly = {kNova};
    const QList<TerminalSessionReferenceCandidate> withAtlas = {kNova, kAtlas};
    const QList<TerminalSessionReferenceCandidate> withShell = {kNova, kShell};
    const Case cases[] = {
        {"what did the tests say", novaOnly, true},
        {"what does codex say", novaOnly, false},         // another agent in a read slot
        {"search for codex docs", novaOnly, true},        // documentation follows the name
        {"read the output about codex", novaOnly, true},  // a topic, no status noun after it
        {"what does nova say", novaOnly, true},
        // Other cards' titles and identifiers conflict on mere mention.
        {"search for atlas docs", withAtlas, false},
        {"what did atlis say", withAtlas, false},
        {"compare with 91d0e5c7", withAtlas, false},
        {"what did the tests say", withAtlas, true},
        // A code name of no card, read as a target.
        {"what did orion say", novaOnly, false},
        {"what does nova 2 say", novaOnly, false},
        // The shell counts on a read; the bare word "terminal" does not.
        {"what does the zsh say", novaOnly, false},
        {"what does the terminal say", novaOnly, true},
        {"what does the terminal say", withShell, true},
        {"what does the shell say", withShell, false},
    };
    for (const Case& c : cases) {
        const QJsonObject bound =
            terminalArgumentsByBindingImplicitRead(focusedBinding(kNovaID), finalGeminiPlan(c.words), c.candidates);
        EXPECT_EQ(marked(bound, "_resolved_terminal_implicit_read"), c.implied) << c.words;
    }
}

TEST(ImplicitTerminalTargets, ImplicitReadNeedsAFinalPlanAndAFocusedOrSoleBinding) {
    const QList<TerminalSessionReferenceCandidate> novaOnly = {kNova};
    const QJsonObject focused = focusedBinding(kNovaID);
    QJsonObject sole = focused;
    sole["_resolved_terminal_reference_kind"] = "sole";
    EXPECT_TRUE(marked(terminalArgumentsByBindingImplicitRead(sole, finalGeminiPlan("what did it say"), novaOnly),
                       "_resolved_terminal_implicit_read"));
    EXPECT_EQ(terminalArgumentsByBindingImplicitRead(focused, finalTurn("what did it say"), novaOnly), focused);
    QJsonObject spoken = focused;
    spoken["_resolved_terminal_reference_kind"] = "spoken_exact";
    QJsonObject noDirectory = focused;
    noDirectory.remove("_resolved_terminal_directory");
    QJsonObject badID = focused;
    badID["_resolved_terminal_id"] = 7;
    for (const QJsonObject& args : {spoken, noDirectory, badID})
        EXPECT_EQ(terminalArgumentsByBindingImplicitRead(args, finalGeminiPlan("what did it say"), novaOnly), args)
            << QJsonDocument(args).toJson(QJsonDocument::Compact).toStdString();
}

TEST(ImplicitTerminalTargets, SupersessionTarget) {
    using B = TerminalReplanSupersessionTargetBinding;
    EXPECT_EQ(terminalReplanSupersessionTargetDecision("this agent", "send it"), B::storedTarget);
    EXPECT_EQ(terminalReplanSupersessionTargetDecision("The Terminal.", ""), B::storedTarget);
    EXPECT_EQ(terminalReplanSupersessionTargetDecision("  ", "send it"), std::nullopt);
    EXPECT_EQ(terminalReplanSupersessionTargetDecision("codex", "send it"), B::spokenReference);
}

}  // namespace qm::IntentAuthority::implicitTerminalTargetsTest
