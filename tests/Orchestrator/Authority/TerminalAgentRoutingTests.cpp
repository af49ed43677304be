#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>

#include <QJsonObject>

#include "Orchestrator/Authority/AuthorityTestArguments.h"
#include "Orchestrator/Authority/TerminalAgentRouting.h"

namespace qm::IntentAuthority {

// Failing comparisons of runs print them by name.
void PrintTo(const TerminalCreateTargetRun& run, std::ostream* out) {
    *out << rawValue(run.agent).toStdString() << " x " << run.count;
}

}  // namespace qm::IntentAuthority

namespace qm::IntentAuthority::terminalAgentRoutingTest {

namespace {

using test::authority::show;
using Decision = ExplicitMediaRoutingDecision;

const QString kAlternatives = QStringLiteral("The request offers alternative terminal agents. Ask which one to open.");
const QString kMultiple = QStringLiteral(
    "The request asks for multiple agents. Each create-terminal call must name one of those exact agents.");
const QString kNoKind = QStringLiteral(
    "The request did not identify a terminal kind. Ask which product only when the "
    "user did not say that any coding agent is acceptable.");
const QString kResume = QStringLiteral("Resuming a conversation requires one supported coding-agent provider.");

void expectRoutes(std::initializer_list<test::authority::RouteCase> cases) {
    test::authority::expectRoutes([](const QString& name, const QJsonObject& args,
                                     const QString& intent) { return routeExplicitTerminalAgent(name, args, intent); },
                                  cases);
}

Decision create(const QJsonObject& args) { return Decision::proceed(QStringLiteral("create_terminal"), args); }

Decision reject(const QString& message) { return Decision::reject(message); }

QJsonObject agent(const char* kind) { return {{"agent", kind}}; }

}  // namespace

TEST(TerminalAgentRouting, TheAgentTheUserNamedReplacesTheModelsChoice) {
    expectRoutes({
        {"open codex", "create_terminal", agent("claude"), create(agent("codex"))},
        {"Open Claude Code in the backend folder", "create_terminal", agent("codex"), create(agent("claude"))},
        {"please spin up gemini cli", "create_terminal", {}, create(agent("gemini"))},
        // The facade's "open" action stands for a create.
        {"open codex", "terminal_tool", {{"action", "open"}, {"agent", "claude"}}, create(agent("codex"))},
    });
}

TEST(TerminalAgentRouting, SeveralNamedAgentsHoldEachCreateToOneOfThem) {
    expectRoutes({
        {"open codex or claude", "create_terminal", agent("codex"), reject(kAlternatives)},
        {"open codex and claude", "create_terminal", agent("claude"), create(agent("claude"))},
        {"open codex and claude", "create_terminal", agent("Claude Code"), create(agent("claude"))},
        {"open codex and claude", "create_terminal", agent("gemini"), reject(kMultiple)},
        {"open codex and claude", "create_terminal", {}, reject(kMultiple)},
        // The window joins gemini to codex; claude, with nothing between it and codex, comes
        // from the counted runs.
        {"open codex claude and gemini", "create_terminal", agent("claude"), create(agent("claude"))},
        {"open codex claude and gemini", "create_terminal", agent("gemini"), create(agent("gemini"))},
        {"open codex claude and gemini", "create_terminal", agent("cursor"), reject(kMultiple)},
        {"open two codex terminals and three claude agents", "create_terminal", agent("codex"), create(agent("codex"))},
        {"open two codex terminals and three claude agents", "create_terminal", agent("grok"), reject(kMultiple)},
    });
}

TEST(TerminalAgentRouting, WordsThatNameNoKindSettleOnIndifferenceOrAPlainShell) {
    expectRoutes({
        {"launch the documentation page for codex", "create_terminal", agent("codex"), reject(kNoKind)},
        {"make it so", "create_terminal", agent("codex"), reject(kNoKind)},
        {"open any coding agent", "create_terminal", {}, create(agent("claude"))},
        {"open any coding agent", "create_terminal", agent("gemini"), create(agent("gemini"))},
        {"open any coding agent", "create_terminal", agent("shell"), create(agent("claude"))},
        {"open any coding agent", "create_terminal", agent("nonsense"), create(agent("claude"))},
        {"spin up an agent, it doesn't matter which", "create_terminal", agent("Cursor"), create(agent("cursor"))},
        {"open a terminal", "create_terminal", agent("codex"), create(agent("shell"))},
        {"start shell", "create_terminal", {}, create(agent("shell"))},
    });
}

TEST(TerminalAgentRouting, AListOrFocusCallBecomesTheCreateTheUserAskedFor) {
    const QJsonObject focus{{"action", "focus"}, {"terminal", "T1"}, {"directory", "~/api"},     {"model", "opus"},
                            {"exit", true},      {"title", "api"},   {"permission_mode", "plan"}};
    expectRoutes({
        {"open claude code", "terminal_tool", focus,
         create({{"agent", "claude"}, {"directory", "~/api"}, {"model", "opus"}, {"permission_mode", "plan"}})},
        {"open claude code for the api",
         "focus_terminal",
         {{"terminal", "T1"}, {"title", "api"}},
         create({{"agent", "claude"}, {"title", "api"}})},
        {"open a terminal", "list_terminals", {}, create(agent("shell"))},
        // Nothing to open: the call goes on.
        {"which terminals are open", "list_terminals", {}, Decision::proceed("list_terminals", {})},
        {"show me the codex terminal",
         "terminal_tool",
         {{"action", "focus"}, {"terminal", "T2"}},
         Decision::proceed("focus_terminal", {{"terminal", "T2"}})},
    });
}

TEST(TerminalAgentRouting, ResumeNeedsOneCodingAgentAndKeepsOnlyASpokenTitle) {
    const auto resume = [](QJsonObject more) {
        more.insert("action", "resume");
        return more;
    };
    expectRoutes({
        {"resume my shell", "terminal_tool", resume(agent("zsh")), reject(kResume)},
        {"resume the last chat", "terminal_tool", resume({}), reject(kResume)},
        {"resume the last chat", "terminal_tool", resume(agent("notepad")), reject(kResume)},
        {"resume codex", "terminal_tool", resume({{"agent", 7}}), reject(kResume)},
        {"resume codex", "terminal_tool", resume({{"agent", "Codex"}, {"title", "backend"}}),
         create({{"agent", "codex"}, {"session_mode", "latest"}})},
        {"resume the codex backend chat", "terminal_tool", resume({{"agent", "codex"}, {"title", "backend"}}),
         create({{"agent", "codex"}, {"session_mode", "latest"}, {"title", "backend"}})},
        // Resume follows the model's agent even when other words name another.
        {"open claude and resume codex", "terminal_tool", resume({{"agent", "codex"}, {"session_mode", "picker"}}),
         create({{"agent", "codex"}, {"session_mode", "picker"}})},
    });
}

TEST(TerminalAgentRouting, ATitleStaysOnlyWhenTheUserSaidIt) {
    expectRoutes({
        {"open codex called backend",
         "create_terminal",
         {{"agent", "codex"}, {"title", "backend"}},
         create({{"agent", "codex"}, {"title", "backend"}})},
        {"open codex called Backend API",
         "create_terminal",
         {{"agent", "codex"}, {"title", "backend api"}},
         create({{"agent", "codex"}, {"title", "backend api"}})},
        {"open codex", "create_terminal", {{"agent", "codex"}, {"title", "backend"}}, create(agent("codex"))},
        {"open codex called api backend",
         "create_terminal",
         {{"agent", "codex"}, {"title", "backend api"}},
         create(agent("codex"))},
        {"open codex", "create_terminal", {{"agent", "codex"}, {"title", "  "}}, create(agent("codex"))},
        {"open codex", "create_terminal", {{"agent", "codex"}, {"title", 3}}, create(agent("codex"))},
    });
}

TEST(TerminalAgentRouting, OtherCallsGoOnResolvedAndUnchanged) {
    expectRoutes({
        {"open codex",
         "terminal_tool",
         {{"action", "read"}, {"terminal", "T1"}},
         Decision::proceed("read_terminal", {{"terminal", "T1"}})},
        {"open codex", "open_app", {{"name", "Codex"}}, Decision::proceed("open_app", {{"name", "Codex"}})},
        {"open codex", "no_such_tool", {{"x", 1}}, Decision::proceed("no_such_tool", {{"x", 1}})},
    });
}

namespace createRequests {

struct CreateRequestCase {
    const char* text;
    QList<TerminalCreateTargetRun> runs;
    std::optional<qint64> requested;
    bool valid = true;
};

TEST(TrustedTerminalCreateSpecification, ParsesOrderedRunsAndTheRequestedTotal) {
    using enum AgentKind;
    const std::initializer_list<CreateRequestCase> cases{
        {"open two codex terminals and three claude agents", {{codex, 2}, {claude, 3}}, 5},
        {"open codex, three terminals", {{codex, 3}}, 3},
        {"open codex terminals", {{codex, 1}}, 1},
        {"two codex terminals", {{codex, 2}}, 2},
        {"open codex and claude", {{codex, 1}, {claude, 1}}, 2},
        {"open codex claude and gemini", {{codex, 1}, {claude, 1}, {gemini, 1}}, 3},
        {"open openai codex and cursor composer", {{codex, 1}, {cursor, 1}}, 2},
        {"open a plain terminal and a couple of grok agents", {{shell, 1}, {grok, 2}}, 3},
        {"can you please open a pair of gemini terminals", {{gemini, 2}}, 2},
        {"I want you to open two hundred and five claude agents", {{claude, 205}}, 205},
        {"give me 3 codex terminals", {{codex, 3}}, 3},
        {"open 2 codex terminals to fix the 4 failing tests", {{codex, 2}}, 2},
        {"open three terminals", {}, 3},
        // Alternatives, a documentation request and a delegation open nothing countable.
        {"open codex or claude", {}, std::nullopt},
        {"open the codex docs", {}, std::nullopt},
        {"could you have codex review this", {}, std::nullopt},
        {"open 0 codex terminals", {}, std::nullopt, false},
        {"open two terminals and 0 agents", {}, std::nullopt, false},
    };
    for (const CreateRequestCase& c : cases) {
        SCOPED_TRACE(c.text);
        const TrustedTerminalCreateSpecification parsed = trustedTerminalCreateSpecification(c.text);
        EXPECT_EQ(parsed.isValid, c.valid);
        EXPECT_EQ(parsed.targetRuns, c.runs);
        EXPECT_EQ(parsed.requestedCount, c.requested);
    }
}

TEST(TrustedTerminalCreateSpecification, QuantitiesReachABillionAndAnOverflowIsInvalid) {
    // Each bare scale adds itself: "a billion billion" is two billion, well within 64 bits.
    const TrustedTerminalCreateSpecification billions =
        trustedTerminalCreateSpecification("open a billion billion codex terminals");
    EXPECT_TRUE(billions.isValid);
    EXPECT_EQ(billions.targetRuns, (QList<TerminalCreateTargetRun>{{AgentKind::codex, 2'000'000'000}}));
    EXPECT_EQ(billions.requestedCount, 2'000'000'000);
    EXPECT_EQ(billions.explicitAgent(1'999'999'999), AgentKind::codex);
    EXPECT_EQ(billions.explicitAgent(2'000'000'000), std::nullopt);

    for (const char* text : {
             "open 99999999999999999999 codex terminals",
             "open one hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred codex agents",
             "open one hundred hundred hundred hundred hundred billion codex agents",
             "open 9000000000000000000 codex and 9000000000000000000 claude",
             "open 9000000000000000000 terminals and 9000000000000000000 agents",
         }) {
        SCOPED_TRACE(text);
        const TrustedTerminalCreateSpecification parsed = trustedTerminalCreateSpecification(text);
        EXPECT_FALSE(parsed.isValid);
        EXPECT_TRUE(parsed.targetRuns.isEmpty());
        EXPECT_EQ(parsed.requestedCount, std::nullopt);
    }
    // The largest count that fits still reads.
    EXPECT_EQ(trustedTerminalCreateSpecification("open 9223372036854775807 codex terminals").requestedCount,
              std::numeric_limits<qint64>::max());
}

TEST(TrustedTerminalCreateSpecification, ExplicitAgentLaysTheRunsOutInOrder) {
    const TrustedTerminalCreateSpecification runs{{{AgentKind::codex, 2}, {AgentKind::claude, 1}}, 3, true};
    const std::initializer_list<std::pair<qsizetype, std::optional<AgentKind>>> cases{
        {0, AgentKind::codex}, {1, AgentKind::codex}, {2, AgentKind::claude}, {3, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& [index, expected] : cases) {
        SCOPED_TRACE(index);
        EXPECT_EQ(runs.explicitAgent(index), expected);
    }
    const TrustedTerminalCreateSpecification overflowing{
        {{AgentKind::codex, std::numeric_limits<qint64>::max()}, {AgentKind::claude, 1}}, std::nullopt, true};
    EXPECT_EQ(overflowing.explicitAgent(0), std::nullopt);
}

}  // namespace createRequests

}  // namespace qm::IntentAuthority::terminalAgentRoutingTest
