// The registry following a fake agent on a real terminal through the manager's
// sessions, the way the application wires it, with the manual clock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Support/IsolatedTerminals.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::terminaltaskregistryfakeagenttests {
namespace {

using namespace std::chrono_literals;
using State = TerminalTaskState;
using Kind = TerminalTaskTransition::Kind;

class TerminalTaskRegistryFakeAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        test::isolateTerminalSessions(terminals, home.path(), &clock);
        QObject::connect(&terminals, &TerminalManager::sessionCreated,
                         [this](TerminalSession*) { registry.ensurePolling(); });
        registry.addTransitionObserver([this](const TerminalTaskTransition& transition) {
            heard.append({transition.kind, transition.task});
        });
    }
    void TearDown() override { terminals.terminateAll(); }

    TerminalSession* startAgent(const QString& options) {
        const QString script = home.filePath("claude");
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return nullptr;
        file.write(QStringLiteral("#!/bin/sh\nexec '%1' --style claude %2\n")
                       .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), options)
                       .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        auto created = terminals.createPreparedSession(AgentKind::claude, script, std::nullopt, std::nullopt, {}, true);
        return created ? *created : nullptr;
    }

    // Moves the manual clock on in small steps while the agent runs for real.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        return test::waitUntil(
            [&] {
                clock.advance(250ms);
                return done();
            },
            limit);
    }

    // Submits the prompt once the agent's prompt is ready and records its delivery.
    std::optional<QUuid> submit(TerminalSession& session, const QString& prompt) {
        if (!runUntil([&] { return session.runtimeState() == TerminalRuntimeState::ready; })) return std::nullopt;
        TerminalSession::InjectionRequest request;
        request.prompt = prompt.trimmed();
        request.submit = true;
        // Only a prompt written now is recorded; one left queued is not.
        if (session.inject(request).state() != TerminalDeliveryTicket::State::written) return std::nullopt;
        return registry.recordSubmittedDelivery(session, prompt);
    }

    QList<Kind> kinds() const {
        QList<Kind> out;
        for (const auto& [kind, task] : heard) out.append(kind);
        return out;
    }

    QTemporaryDir home;
    ManualClock clock;
    TerminalManager terminals{clock};
    TerminalTaskRegistry registry{terminals, clock};
    QList<std::pair<Kind, TerminalTask>> heard;
};

TEST_F(TerminalTaskRegistryFakeAgentTest, SubmittedPromptRunsAndCompletesAtTheQuietIdlePrompt) {
    TerminalSession* session = startAgent("--busy-ms 600");
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(registry.isPolling());

    const std::optional<QUuid> id = submit(*session, "  run the tests\n");
    ASSERT_TRUE(id);
    const TerminalTask delivered = *registry.task(*id);
    EXPECT_EQ(delivered.state, State::delivered);
    EXPECT_EQ(delivered.transitionReason, "prompt submitted to the PTY");
    EXPECT_EQ(delivered.promptSummary, "run the tests");
    EXPECT_EQ(delivered.agentName, "Claude Code");

    ASSERT_TRUE(runUntil([&] { return !registry.task(*id)->isOpen(); })) << session->visibleOutput(30).toStdString();
    ASSERT_EQ(kinds(), (QList<Kind>{Kind::started, Kind::finished}));
    EXPECT_EQ(heard[0].second.transitionReason, "agent output began");
    EXPECT_EQ(heard[0].second.state, State::running);
    const TerminalTask& finished = heard[1].second;
    EXPECT_EQ(finished.state, State::completed);
    EXPECT_EQ(finished.transitionReason, "agent returned to a verified idle prompt and output went quiet");
    EXPECT_TRUE(finished.startedAt);
    EXPECT_EQ(registry.lastFinishedTaskLine(session->id), "completed(\"run the tests\")");
    EXPECT_EQ(registry.latestTaskState(session->id), State::completed);
}

TEST_F(TerminalTaskRegistryFakeAgentTest, AnErrorOnTheLastRowsFailsTheTaskAndQuotesTheRow) {
    TerminalSession* session = startAgent("--busy-ms 600 --response 'Error: 429 Too Many Requests'");
    ASSERT_NE(session, nullptr);
    const std::optional<QUuid> id = submit(*session, "  run the tests\n");
    ASSERT_TRUE(id);

    ASSERT_TRUE(runUntil([&] { return !registry.task(*id)->isOpen(); })) << session->visibleOutput(30).toStdString();
    ASSERT_EQ(kinds(), (QList<Kind>{Kind::started, Kind::finished}));
    EXPECT_EQ(heard[1].second.state, State::failed);
    EXPECT_EQ(heard[1].second.transitionReason,
              "the prompt was delivered, but the agent stopped with an error: \"Error: 429 Too Many Requests\"");
}

TEST_F(TerminalTaskRegistryFakeAgentTest, ClosingTheCardFailsItsOpenTaskAndStopsPolling) {
    TerminalSession* session = startAgent("--busy-ms 60000");
    ASSERT_NE(session, nullptr);
    const QUuid terminal = session->id;
    const std::optional<QUuid> id = submit(*session, "long job");
    ASSERT_TRUE(id);
    ASSERT_TRUE(runUntil([&] { return registry.task(*id)->state == State::running; }));

    terminals.close(terminal);
    clock.advance(750ms);
    EXPECT_EQ(registry.task(*id)->state, State::failed);
    EXPECT_EQ(registry.task(*id)->transitionReason, "the terminal exited or was closed");
    EXPECT_FALSE(registry.isPolling());
}

}  // namespace
}  // namespace qm::terminaltaskregistryfakeagenttests
