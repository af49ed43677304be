#include <gtest/gtest.h>

#include <memory>

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Authority/AuthorizationDenial.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Voice/Dispatch/TerminalCreateBatchPreflight.h"

namespace qm {
namespace terminal_create_batch_preflight_tests {

namespace Preflight = TerminalCreateBatchPreflight;

FunctionCallPayload create(const QString& id, const QJsonObject& args) {
    return {id, QStringLiteral("create_terminal"), args};
}

QJsonObject agent(const char* name) { return {{QStringLiteral("agent"), QString::fromLatin1(name)}}; }

class TerminalCreateBatchPreflightTest : public ::testing::Test {
protected:
    TerminalCreateBatchPreflightTest() {
        ToolRouter::Services router;
        router.clock = &clock;
        Orchestrator::GateServices gate;
        gate.hooks.authorizationDenial = [this](ToolName, const QJsonObject& args, const GateBindings&,
                                                const ToolExecutionContext&) -> std::optional<QString> {
            if (deniedAgent.isEmpty() || args.value(QStringLiteral("agent")).toString() != deniedAgent) return {};
            return QStringLiteral("not said");
        };
        orchestrator = std::make_unique<Orchestrator>(router, gate);
    }

    // A batch of the calls in order, each planned at its own position, none fresh.
    Preflight::Inputs batch(QList<FunctionCallPayload> calls) {
        Preflight::Inputs inputs;
        for (qsizetype i = 0; i < calls.size(); ++i) inputs.assignments.insert(*calls[i].id, i);
        inputs.expectedCount = calls.size();
        inputs.target.requestedCount = calls.size();
        inputs.calls = std::move(calls);
        inputs.authority = QStringLiteral("open two codex terminals");
        inputs.conversationID = QStringLiteral("conversation");
        inputs.generation = 1;
        inputs.authorityEpoch = 3;
        inputs.cancellationToken = std::make_shared<EffectCancellationToken>();
        return inputs;
    }

    Preflight::Outcome run(Preflight::Inputs inputs) {
        return QCoro::waitFor(Preflight::run(orchestrator.get(), nullptr, std::move(inputs)));
    }

    static QString code(const Preflight::Outcome& outcome) {
        return outcome.failure ? outcome.failure->value(QStringLiteral("failure_code")).toString() : QString();
    }

    ManualClock clock;
    QString deniedAgent;
    std::unique_ptr<Orchestrator> orchestrator;
};

TEST_F(TerminalCreateBatchPreflightTest, TheBatchMustBeExactlyTheRequestInPlanOrder) {
    const QString failed = QStringLiteral("terminal_create_batch_preflight_failed");
    struct Row {
        const char* name;
        std::function<void(Preflight::Inputs&)> change;
    };
    const Row rows[] = {
        {"an empty batch",
         [](Preflight::Inputs& in) {
             in.calls.clear();
             in.assignments.clear();
             in.expectedCount = 0;
             in.target.requestedCount.reset();
         }},
        {"an invalid request", [](Preflight::Inputs& in) { in.target.isValid = false; }},
        {"a count below the calls", [](Preflight::Inputs& in) { in.target.requestedCount = 2; }},
        {"runs without a count",
         [](Preflight::Inputs& in) {
             in.target.requestedCount.reset();
             in.target.targetRuns = {{AgentKind::codex, 3}};
         }},
        {"positions out of order",
         [](Preflight::Inputs& in) {
             in.assignments[QStringLiteral("b")] = 2;
             in.assignments[QStringLiteral("c")] = 1;
         }},
        {"a key outside the allow-list",
         [](Preflight::Inputs& in) {
             in.calls[1] = create(QStringLiteral("b"), {{QStringLiteral("agent"), QStringLiteral("codex")},
                                                        {QStringLiteral("prompt"), QStringLiteral("rm -rf ~")}});
         }},
        {"another tool",
         [](Preflight::Inputs& in) {
             in.calls[1] = {QStringLiteral("b"), QStringLiteral("open_app"), {}};
         }},
        {"an agent that is no agent",
         [](Preflight::Inputs& in) { in.calls[2] = create(QStringLiteral("c"), agent("vim")); }},
        {"no agent", [](Preflight::Inputs& in) { in.calls[2] = create(QStringLiteral("c"), {}); }},
        {"a title that is not text",
         [](Preflight::Inputs& in) {
             in.calls[0] = create(QStringLiteral("a"),
                                  {{QStringLiteral("agent"), QStringLiteral("codex")}, {QStringLiteral("title"), 4}});
         }},
        {"more explicit members than runs",
         [](Preflight::Inputs& in) {
             in.target.targetRuns = {{AgentKind::codex, 2}};
         }},
    };
    for (const Row& row : rows) {
        Preflight::Inputs inputs =
            batch({create(QStringLiteral("a"), agent("codex")), create(QStringLiteral("b"), agent("codex")),
                   create(QStringLiteral("c"), agent("claude"))});
        row.change(inputs);
        const Preflight::Outcome outcome = run(std::move(inputs));
        EXPECT_EQ(code(outcome), failed) << row.name;
        EXPECT_TRUE(outcome.resolvedCalls.isEmpty()) << row.name;
        EXPECT_TRUE(outcome.memberResults.isEmpty()) << row.name;
    }
}

TEST_F(TerminalCreateBatchPreflightTest, ACountlessRequestWithoutRunsIsOneTerminal) {
    Preflight::Inputs inputs = batch({create(QStringLiteral("a"), agent("codex"))});
    inputs.target.requestedCount.reset();
    const Preflight::Outcome outcome = run(std::move(inputs));
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(outcome.resolvedCalls.size(), 1);
}

TEST_F(TerminalCreateBatchPreflightTest, TheUsersNamedAgentsDecideTheMembersAndOnlyBoundArgumentsStay) {
    Preflight::Inputs inputs =
        batch({create(QStringLiteral("a"),
                      {{QStringLiteral("agent"), QStringLiteral("claude")},
                       {QStringLiteral("title"), QStringLiteral("Backend")},
                       {QStringLiteral("_local_terminal_title_authority"), QStringLiteral("trusted_structured_plan")}}),
               create(QStringLiteral("b"), {{QStringLiteral("agent"), QStringLiteral("Claude Code")},
                                            {QStringLiteral("title"), QStringLiteral("Unmarked")}}),
               create(QStringLiteral("c"), {{QStringLiteral("agent"), QStringLiteral("codex")},
                                            {QStringLiteral("directory"), QStringLiteral("/etc/never-said")}})});
    inputs.target.targetRuns = {{AgentKind::codex, 2}, {AgentKind::claude, 1}};
    inputs.target.requestedCount = 3;
    const Preflight::Outcome outcome = run(std::move(inputs));
    ASSERT_EQ(outcome.failure, std::nullopt) << code(outcome).toStdString();
    ASSERT_EQ(outcome.resolvedCalls.size(), 3);
    const auto args = [&](const char* id) { return outcome.resolvedCalls.value(QString::fromLatin1(id)).args; };
    EXPECT_EQ(args("a"), (QJsonObject{{QStringLiteral("agent"), QStringLiteral("codex")},
                                      {QStringLiteral("title"), QStringLiteral("Backend")}}));
    EXPECT_EQ(args("b"), agent("codex"));
    EXPECT_EQ(args("c"), agent("claude"));
    EXPECT_EQ(outcome.resolvedCalls.value(QStringLiteral("c")).name, ToolName::createTerminal);
}

TEST_F(TerminalCreateBatchPreflightTest, AnUnboundMemberOrAFreshMemberThatCannotLaunchFailsTheWholeBatch) {
    deniedAgent = QStringLiteral("claude");
    Preflight::Inputs denied =
        batch({create(QStringLiteral("a"), agent("codex")), create(QStringLiteral("b"), agent("claude"))});
    EXPECT_EQ(code(run(std::move(denied))), QStringLiteral("terminal_create_batch_not_authorized"));

    deniedAgent.clear();
    Preflight::Inputs unprepared =
        batch({create(QStringLiteral("a"), agent("codex")),
               create(QStringLiteral("b"), {{QStringLiteral("agent"), QStringLiteral("codex")},
                                            {QStringLiteral("permission_mode"), QStringLiteral("anything goes")}})});
    unprepared.freshCallIDs = {QStringLiteral("a"), QStringLiteral("b")};
    const Preflight::Outcome refused = run(std::move(unprepared));
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->value(QStringLiteral("batch_aborted")), true);
    EXPECT_EQ(refused.failure->value(QStringLiteral("batch_note")).toString(),
              QStringLiteral("No terminal from the requested batch was created."));
    EXPECT_TRUE(refused.resolvedCalls.isEmpty());

    // Here nothing can find the agents' programs: a fresh member cannot be vouched for.
    Preflight::Inputs fresh =
        batch({create(QStringLiteral("a"), agent("codex")), create(QStringLiteral("b"), agent("codex"))});
    fresh.freshCallIDs = {QStringLiteral("b")};
    const Preflight::Outcome unchecked = run(std::move(fresh));
    EXPECT_EQ(code(unchecked), QStringLiteral("terminal_create_batch_preflight_failed"));
    EXPECT_TRUE(unchecked.resolvedCalls.isEmpty());
}

TEST_F(TerminalCreateBatchPreflightTest, AFreshMembersFolderMustExistOnceTheUserSaidIt) {
    const QString missing = QStringLiteral("/tmp/qm-preflight-never-made");
    Preflight::Inputs inputs = batch({create(QStringLiteral("a"), {{QStringLiteral("agent"), QStringLiteral("codex")},
                                                                   {QStringLiteral("directory"), missing}})});
    inputs.authority = QStringLiteral("open codex in ") + missing;
    Preflight::Inputs replayed = inputs;
    inputs.freshCallIDs = {QStringLiteral("a")};
    EXPECT_EQ(code(run(std::move(inputs))), QStringLiteral("terminal_create_directory_unavailable"));
    // A member that already ran is only checked again: its folder is not looked at.
    const Preflight::Outcome again = run(std::move(replayed));
    EXPECT_EQ(again.failure, std::nullopt);
    EXPECT_EQ(again.resolvedCalls.value(QStringLiteral("a")).args.value(QStringLiteral("directory")).toString(),
              missing);
}

// A member of a batch is judged on the words as the same call alone is: the words the
// recogniser heard, with the gate's own rules, no hook.
TEST(TerminalCreateBatchPreflightWords, AMemberActsOnTheWordsTheSingleCallActsOn) {
    ManualClock clock;
    ToolRouter::Services router;
    router.clock = &clock;
    Orchestrator gate(router, Orchestrator::GateServices{});
    struct Row {
        const char* heard;
        const char* agent;
        const char* directory;
        bool acts;
    };
    const Row rows[] = {
        {"Open a Codex terminal.", "codex", nullptr, true},
        {"Open up, Codex Terminal,", "codex", nullptr, true},
        {"Open two Codex, terminals.", "codex", nullptr, true},
        {"Start Gemini.", "gemini", nullptr, true},
        {"Launch Grok", "grok", nullptr, true},
        {"Open Codex in lantern", "codex", "~/code/lantern", true},
        {"Open and OpenCode Terminal", "opencode", nullptr, true},
        {"start open code", "opencode", nullptr, true},
        {"Open Code Terminal.", "opencode", nullptr, true},
        // What the words did not ask for stays refused.
        {"Open a new Claude Terminal.", "codex", nullptr, false},
        {"Open Codex in lantern", "claude", "~/code/lantern", false},
        {"Open a code of terminal.", "codex", nullptr, false},
        {"Open the code folder.", "opencode", nullptr, false},
        {"Open Code Forward app,", "opencode", nullptr, false},
        {"don't open a claude terminal", "claude", nullptr, false},
        {"Launch rock.", "grok", nullptr, false},
    };
    for (const Row& row : rows) {
        const QString heard = QString::fromUtf8(row.heard);
        QJsonObject args = agent(row.agent);
        if (row.directory) args.insert(QStringLiteral("directory"), QString::fromUtf8(row.directory));
        Preflight::Inputs inputs;
        inputs.calls = {create(QStringLiteral("a"), args)};
        inputs.assignments.insert(QStringLiteral("a"), 0);
        inputs.expectedCount = 1;
        inputs.target.requestedCount = 1;
        inputs.authority = heard;
        inputs.conversationID = QStringLiteral("conversation");
        inputs.generation = 1;
        inputs.authorityEpoch = 3;
        inputs.cancellationToken = std::make_shared<EffectCancellationToken>();
        const Preflight::Outcome outcome = QCoro::waitFor(Preflight::run(&gate, nullptr, std::move(inputs)));
        EXPECT_EQ(!outcome.failure, row.acts) << row.heard << " / " << row.agent;
        if (outcome.failure) {
            EXPECT_EQ(outcome.failure->value(QStringLiteral("failure_code")).toString(),
                      QStringLiteral("terminal_create_batch_not_authorized"))
                << row.heard;
        }

        ToolExecutionContext alone;
        alone.userIntent = heard;
        alone.authorityIsFinal = true;
        alone.conversationID = QStringLiteral("conversation");
        alone.callID = QStringLiteral("a");
        alone.sessionGeneration = 1;
        alone.userIntentEpoch = 3;
        EXPECT_EQ(!IntentAuthority::authorizationDenial(ToolName::createTerminal, args, alone, clock.now()), row.acts)
            << row.heard << " / " << row.agent << " alone";
    }
}

// A folder the call names that the words do not: where they name a place the card never opens
// in the default folder instead. The member keeps the folder for its own gate to ask about where a
// heard word sounds like it, and the batch is refused otherwise; words that name no place open
// the card in the default folder, and words that name the folder open it there.
TEST(TerminalCreateBatchPreflightWords, AFolderTheWordsDoNotNameIsKeptForTheQuestionOrRefused) {
    ManualClock clock;
    ToolRouter::Services router;
    router.clock = &clock;
    Orchestrator gate(router, Orchestrator::GateServices{});
    const QString lantern = QStringLiteral("~/code/lantern");
    enum class Outcome { inTheFolder, inTheDefaultFolder, refused };
    const struct {
        const char* heard;
        bool folder;
        Outcome outcome;
        const char* code = "terminal_create_folder_not_said";
    } rows[] = {
        {"Open Codex in London.", true, Outcome::inTheFolder},
        {"open codex in lantern", true, Outcome::inTheFolder},
        {"open a codex terminal", false, Outcome::inTheDefaultFolder},
        {"open a codex terminal", true, Outcome::inTheDefaultFolder},
        {"Open Codex in Paris.", true, Outcome::refused},
        {"open codex in the api folder", true, Outcome::refused},
        {"don't open codex in London", true, Outcome::refused, "terminal_create_batch_not_authorized"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.heard);
        QJsonObject args = agent("codex");
        if (row.folder) args.insert(QStringLiteral("directory"), lantern);
        Preflight::Inputs inputs;
        inputs.calls = {create(QStringLiteral("a"), args)};
        inputs.assignments.insert(QStringLiteral("a"), 0);
        inputs.expectedCount = 1;
        inputs.target.requestedCount = 1;
        inputs.authority = QString::fromUtf8(row.heard);
        inputs.conversationID = QStringLiteral("conversation");
        inputs.generation = 1;
        inputs.authorityEpoch = 3;
        inputs.cancellationToken = std::make_shared<EffectCancellationToken>();
        const Preflight::Outcome outcome = QCoro::waitFor(Preflight::run(&gate, nullptr, std::move(inputs)));
        if (row.outcome == Outcome::refused) {
            ASSERT_TRUE(outcome.failure);
            EXPECT_EQ(outcome.failure->value(QStringLiteral("failure_code")).toString(), QString::fromLatin1(row.code));
            EXPECT_EQ(outcome.failure->value(QStringLiteral("effect_committed")), false);
            EXPECT_TRUE(outcome.resolvedCalls.isEmpty());
            continue;
        }
        ASSERT_EQ(outcome.failure, std::nullopt);
        EXPECT_EQ(outcome.resolvedCalls.value(QStringLiteral("a")).args.value(QStringLiteral("directory")),
                  row.outcome == Outcome::inTheFolder ? QJsonValue(lantern) : QJsonValue(QJsonValue::Undefined));
    }
}

}  // namespace terminal_create_batch_preflight_tests
}  // namespace qm
