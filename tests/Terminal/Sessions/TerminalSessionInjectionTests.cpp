// Prompts typed into a fake agent on the session's own terminal, checked by the
// bytes the agent read and the prompts it saw submitted.
#include <chrono>
#include <memory>
#include <numeric>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/wait.h>

#include "Agents/Kinds/AgentProfile.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Runtime/SystemClock.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm::terminalsessioninjectiontests {
namespace {

using namespace std::chrono_literals;
using Requirement = TerminalSession::InjectionComposerRequirement;

// What one request was told, in order.
struct Outcome {
    QStringList events;

    TerminalSession::InjectionRequest request(const QString& prompt, bool submit = true) {
        TerminalSession::InjectionRequest r;
        r.prompt = prompt;
        r.submit = submit;
        return r;
    }

    // Follows the delivery (to its end unless told not to wait for it); true
    // when it was accepted: written at once or queued.
    bool follow(TerminalDeliveryTicket ticket, bool awaitsEnd = true) {
        if (ticket.state() == TerminalDeliveryTicket::State::queued) events.append("queued");
        if (awaitsEnd)
            ticket.whenFinished([this](const TerminalDeliveryTicket& ended) { events.append(ending(ended)); });
        return ticket.isAccepted();
    }

    static QString ending(const TerminalDeliveryTicket& ticket) {
        switch (ticket.state()) {
        case TerminalDeliveryTicket::State::written: return "written";
        case TerminalDeliveryTicket::State::cancelled: return "cancelled:0";
        case TerminalDeliveryTicket::State::failed: return "failed:" + describe(*ticket.error());
        case TerminalDeliveryTicket::State::queued: break;
        }
        return "queued";
    }
};

QByteArray unescaped(QByteArrayView text) {
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            bytes.append(char(QByteArray(text.sliced(i + 2, 2).data(), 2).toInt(nullptr, 16)));
            i += 3;
        } else {
            bytes.append(text[i]);
        }
    }
    return bytes;
}

class TerminalSessionInjectionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    QString recordPath() const { return home.filePath("record"); }

    std::unique_ptr<TerminalSession> makeSession(AgentKind agent, const QString& options = {},
                                                 Clock* sessionClock = nullptr) {
        const QString script = home.filePath("agent-" + rawValue(agent));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly)) return nullptr;
        file.write(QStringLiteral("#!/bin/sh\nexec '%1' --style %2 --record '%3' %4\n")
                       .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), rawValue(agent), recordPath(), options)
                       .toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        TerminalSession::Services services;
        services.clock = sessionClock ? sessionClock : &clock;
        services.errors = &errors;
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("LANG", "C.UTF-8");
        environment.insert("HOME", home.path());
        services.environment = environment;
        services.homeDirectory = home.path();
        services.temporaryDirectory = home.path();
        // No live conversation search: there is no agent to find.
        services.runDiscoveryProcess = {};
        services.conversations = {};
        return std::make_unique<TerminalSession>(
            QUuid::createUuid(), agent, agent == AgentKind::shell ? std::nullopt : std::optional(script), std::nullopt,
            std::nullopt, TerminalAgentLaunchConfiguration{}, true, services);
    }

    QList<QByteArray> recordLines(const char* kind) const {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        QList<QByteArray> found;
        const QByteArray prefix = QByteArray(kind) + ' ';
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith(prefix)) found.append(unescaped(line.mid(prefix.size())));
        }
        return found;
    }
    // Every byte the agent read from its terminal, in order.
    QByteArray received() const { return recordLines("read").join(); }
    QList<QByteArray> submitted() const { return recordLines("submit"); }

    // Runs the session's polls on the manual clock until `done` holds.
    bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        return test::waitUntil(
            [&] {
                clock.advance(250ms);
                return done();
            },
            limit);
    }

    bool reachReady(TerminalSession& session) {
        return pollUntil([&] { return session.runtimeState() == TerminalRuntimeState::ready; });
    }

    // Writes a marker key and waits until the agent read it: whatever the agent
    // read before it is then all it will have read until now.
    QByteArray receivedUpToMarker(TerminalSession& session) {
        EXPECT_TRUE(session.sendInput("#"));
        if (!test::waitUntil([&] { return received().endsWith('#'); })) return "marker never arrived";
        return received().chopped(1);
    }

    QTemporaryDir home;
    ManualClock clock;
    ErrorCenter errors{clock};
};

TEST_F(TerminalSessionInjectionTest, SubmitToCodexWritesOneBracketedPasteAndACarriageReturn) {
    const auto session = makeSession(AgentKind::codex);
    ASSERT_TRUE(reachReady(*session)) << session->terminalView().screen().visibleText().toStdString();
    EXPECT_FALSE(session->lastInjection());

    Outcome outcome;
    EXPECT_TRUE(outcome.follow(session->inject(outcome.request("run the tests"))));
    EXPECT_EQ(outcome.events, QStringList{"written"});
    EXPECT_TRUE(session->lastInjection());
    // Until the agent shows it took the prompt there is no evidence; a negative
    // timeout checks once, like zero.
    EXPECT_TRUE(session->promptCycleGate().isAwaitingFreshPrompt);
    EXPECT_FALSE(QCoro::waitFor(session->awaitSubmittedPromptAcceptanceEvidence(-1s)));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(QCoro::waitFor(session->awaitSubmittedPromptAcceptanceEvidence(60s, stopped.get_token())));

    ASSERT_TRUE(test::waitUntil([&] { return submitted() == QList<QByteArray>{"run the tests"}; }));
    EXPECT_EQ(received(), QByteArray("\x1b[200~run the tests\x1b[201~\r"));
    // The agent's busy screen is the evidence that it took the prompt.
    ASSERT_TRUE(test::waitUntil([&] { return session->promptCycleGate().sawNonReady; }));
    EXPECT_TRUE(QCoro::waitFor(session->awaitSubmittedPromptAcceptanceEvidence(0s)));
    session->terminate();
}

// Gemini CLI takes a Return that comes right after a paste as a new line: its stand-in here
// does the same within 60 ms, as the real one did. The Return must come on its own, after
// the agent's gap, and the delivery counts as written only once it has.
TEST_F(TerminalSessionInjectionTest, GeminiGetsItsReturnAfterThePasteSettles) {
    SystemClock realClock;
    const auto session = makeSession(AgentKind::gemini, "--paste-enter-gap-ms 60 --title Gemini", &realClock);
    ASSERT_TRUE(test::waitUntil([&] { return session->runtimeState() == TerminalRuntimeState::ready; }))
        << session->terminalView().screen().visibleText().toStdString();
    ASSERT_GT(agentProfile(AgentKind::gemini).returnAfterPasteGap, std::chrono::milliseconds(60));

    Outcome outcome;
    auto request = outcome.request("explain the parser");
    request.composerRequirement = Requirement::liveAgentInput;
    request.awaitsReadyComposer = false;
    EXPECT_TRUE(outcome.follow(session->inject(request)));
    // The paste is out; the Return waits for the gap.
    EXPECT_EQ(outcome.events, QStringList{"queued"});

    ASSERT_TRUE(test::waitUntil([&] { return submitted() == QList<QByteArray>{"explain the parser"}; }))
        << session->terminalView().screen().visibleText().toStdString();
    EXPECT_EQ(received(), QByteArray("\x1b[200~explain the parser\x1b[201~\r"));
    EXPECT_EQ(outcome.events, (QStringList{"queued", "written"}));
    EXPECT_TRUE(session->promptCycleGate().isAwaitingFreshPrompt);
    session->terminate();
}

// A child that stops while the Return waits leaves the prompt unsubmitted, and says so.
TEST_F(TerminalSessionInjectionTest, GeminiPromptWhoseAgentStopsBeforeItsReturnFailsUnsubmitted) {
    const auto session = makeSession(AgentKind::gemini, "--paste-enter-gap-ms 60 --title Gemini");
    ASSERT_TRUE(reachReady(*session));
    Outcome outcome;
    auto request = outcome.request("explain the parser");
    request.composerRequirement = Requirement::liveAgentInput;
    request.awaitsReadyComposer = false;
    EXPECT_TRUE(outcome.follow(session->inject(request)));
    ASSERT_TRUE(test::waitUntil([&] { return received().endsWith("\x1b[201~"); }));
    session->terminate();
    clock.advance(agentProfile(AgentKind::gemini).returnAfterPasteGap);
    ASSERT_EQ(outcome.events.size(), 2);
    EXPECT_EQ(outcome.events.front(), "queued");
    EXPECT_TRUE(outcome.events.back().startsWith("failed:")) << outcome.events.back().toStdString();
    EXPECT_FALSE(received().endsWith('\r'));
    EXPECT_TRUE(submitted().isEmpty());
}

TEST_F(TerminalSessionInjectionTest, QueuedPromptsWaitForThePromptCycleAndSkipCancelledOnes) {
    const auto session = makeSession(AgentKind::codex, "--busy-ms 400");
    ASSERT_TRUE(reachReady(*session));

    Outcome first, second, third, fourth;
    EXPECT_TRUE(first.follow(session->inject(first.request("first"))));
    EXPECT_TRUE(second.follow(session->inject(second.request("second"))));
    auto token = std::make_shared<EffectCancellationToken>();
    auto cancelled = third.request("third");
    cancelled.cancellationToken = token;
    EXPECT_TRUE(third.follow(session->inject(cancelled)));
    EXPECT_TRUE(fourth.follow(session->inject(fourth.request("fourth"))));
    EXPECT_EQ(session->queuedInjectionCount(), 3);
    EXPECT_EQ(second.events, QStringList{"queued"});
    EXPECT_EQ(session->deliveryComposerState(), TerminalComposerState::busyOrUnverified);
    EXPECT_EQ(session->verifiedDraftIdentity(), std::nullopt);
    token->cancel();

    ASSERT_TRUE(pollUntil([&] { return submitted().size() == 3; }, 60s)) << submitted().join('|').toStdString();
    EXPECT_EQ(submitted(), (QList<QByteArray>{"first", "second", "fourth"}));
    EXPECT_EQ(second.events, (QStringList{"queued", "written"}));
    EXPECT_EQ(third.events, (QStringList{"queued", "cancelled:0"}));
    EXPECT_EQ(fourth.events, (QStringList{"queued", "written"}));
    EXPECT_EQ(session->queuedInjectionCount(), 0);
    EXPECT_FALSE(received().contains("third"));
    session->terminate();
}

TEST_F(TerminalSessionInjectionTest, DraftChangedAfterItsIdentityIsNotTouched) {
    const auto session = makeSession(AgentKind::claude);
    ASSERT_TRUE(reachReady(*session));
    EXPECT_TRUE(session->sendInput("fix the parser"));
    ASSERT_TRUE(test::waitUntil([&] { return session->deliveryComposerState() == TerminalComposerState::draft; }));
    const std::optional<QString> approved = session->verifiedDraftIdentity();
    ASSERT_TRUE(approved);
    EXPECT_TRUE(approved->startsWith("terminal-draft-v2:"));

    EXPECT_TRUE(session->sendInput("!"));
    ASSERT_TRUE(test::waitUntil([&] { return received().endsWith('!'); }));
    Outcome stale;
    auto request = stale.request("and the lexer", false);
    request.composerRequirement = Requirement::draft;
    request.expectedDraftIdentity = approved;
    EXPECT_FALSE(stale.follow(session->inject(request)));
    EXPECT_EQ(stale.events, QStringList{"failed:The terminal draft changed or is busy. Nothing was queued."});
    EXPECT_EQ(receivedUpToMarker(*session), QByteArray("fix the parser!"));
    EXPECT_EQ(session->queuedInjectionCount(), 0);
}

TEST_F(TerminalSessionInjectionTest, AppendedDraftIsTheApplicationsToSubmitUntilTheUserTypes) {
    const auto session = makeSession(AgentKind::claude);
    ASSERT_TRUE(reachReady(*session));
    EXPECT_TRUE(session->sendInput("fix the parser"));
    ASSERT_TRUE(test::waitUntil([&] { return session->deliveryComposerState() == TerminalComposerState::draft; }));
    EXPECT_EQ(session->verifiedAuthoredDraftIdentityForImmediateSubmission(), std::nullopt);

    Outcome append;
    auto request = append.request("and the lexer", false);
    request.composerRequirement = Requirement::draft;
    request.expectedDraftIdentity = session->verifiedDraftIdentity();
    EXPECT_TRUE(append.follow(session->inject(request)));
    EXPECT_EQ(append.events, QStringList{"written"});
    EXPECT_TRUE(session->authoredDraftCapability().hasCapability());
    ASSERT_TRUE(test::waitUntil([&] { return received().endsWith("\x1b[201~"); }));
    EXPECT_EQ(received(), QByteArray("fix the parser\x1b[200~ and the lexer\x1b[201~"));

    // The insert holds the queue briefly; then the authored draft may be submitted.
    clock.advance(TerminalSession::insertSettleDelay);
    ASSERT_TRUE(test::waitUntil([&] { return session->composerPreview(100) == "fix the parser and the lexer"; }));
    const std::optional<QString> authored = session->verifiedAuthoredDraftIdentityForImmediateSubmission();
    ASSERT_TRUE(authored);
    EXPECT_TRUE(authored->startsWith("terminal-authored-draft-v1:"));

    Outcome wrong;
    auto mismatched = wrong.request({}, true);
    mismatched.composerRequirement = Requirement::authoredDraftSubmit;
    mismatched.expectedDraftIdentity = QStringLiteral("terminal-authored-draft-v1:0000");
    EXPECT_FALSE(wrong.follow(session->inject(mismatched)));
    EXPECT_EQ(wrong.events, QStringList{"failed:The terminal draft changed or is busy. Nothing was queued."});

    Outcome submit;
    auto submitting = submit.request({}, true);
    submitting.composerRequirement = Requirement::authoredDraftSubmit;
    submitting.expectedDraftIdentity = authored;
    EXPECT_TRUE(submit.follow(session->inject(submitting)));
    EXPECT_EQ(submit.events, QStringList{"written"});
    ASSERT_TRUE(test::waitUntil([&] { return submitted() == QList<QByteArray>{"fix the parser and the lexer"}; }));
    EXPECT_TRUE(received().endsWith("\x1b[201~\r"));
    EXPECT_FALSE(session->authoredDraftCapability().hasCapability());
    session->terminate();
}

TEST_F(TerminalSessionInjectionTest, KeystrokeRevokesTheAuthoredDraft) {
    const auto session = makeSession(AgentKind::codex);
    ASSERT_TRUE(reachReady(*session));
    Outcome typed;
    auto request = typed.request("draft text", false);
    EXPECT_TRUE(typed.follow(session->inject(request)));
    clock.advance(TerminalSession::insertSettleDelay);
    ASSERT_TRUE(
        test::waitUntil([&] { return session->verifiedAuthoredDraftIdentityForImmediateSubmission().has_value(); }));
    const std::uint64_t generation = session->editorMutationGeneration();
    EXPECT_TRUE(session->sendInput("x"));
    EXPECT_EQ(session->editorMutationGeneration(), generation + 1);
    EXPECT_FALSE(session->authoredDraftCapability().hasCapability());
    EXPECT_EQ(session->verifiedAuthoredDraftIdentityForImmediateSubmission(), std::nullopt);
    session->terminate();
}

TEST_F(TerminalSessionInjectionTest, ModelConfirmedEmptyComposerStillWaitsForTheScreenAndSaysSo) {
    const auto session = makeSession(AgentKind::codex);
    ASSERT_TRUE(reachReady(*session));
    EXPECT_TRUE(session->sendInput("leftover"));
    ASSERT_TRUE(test::waitUntil([&] { return session->deliveryComposerState() == TerminalComposerState::draft; }));
    EXPECT_TRUE(session->emptyInsertNeedsCognition());

    Outcome outcome;
    auto request = outcome.request("fresh prompt");
    request.cognitionConfirmedEmpty = true;
    EXPECT_TRUE(outcome.follow(session->inject(request)));
    // Accepted, but the screen still shows a draft: the caller is told it waits.
    EXPECT_EQ(outcome.events, QStringList{"queued"});
    EXPECT_EQ(session->queuedInjectionCount(), 1);

    EXPECT_TRUE(session->sendInput("\x15"));  // the user clears the composer
    ASSERT_TRUE(pollUntil([&] { return submitted() == QList<QByteArray>{"fresh prompt"}; }));
    EXPECT_EQ(outcome.events, (QStringList{"queued", "written"}));
    session->terminate();
}

TEST_F(TerminalSessionInjectionTest, PromptsWithControlCharactersWriteNothing) {
    const auto session = makeSession(AgentKind::codex);
    ASSERT_TRUE(reachReady(*session));
    for (const QString& prompt : {QStringLiteral("run\ttests"), QStringLiteral("run\x1b[Atests")}) {
        Outcome refused;
        EXPECT_FALSE(refused.follow(session->inject(refused.request(prompt))));
        EXPECT_EQ(refused.events,
                  QStringList{"failed:The terminal prompt contained control characters, so nothing was written."});
    }
    EXPECT_EQ(receivedUpToMarker(*session), QByteArray());

    // Line breaks are no control keys: they become spaces.
    EXPECT_TRUE(session->sendInput("\x7f"));
    Outcome accepted;
    EXPECT_TRUE(accepted.follow(session->inject(accepted.request("line one\r\nline two", true))));
    ASSERT_TRUE(pollUntil([&] { return submitted() == QList<QByteArray>{"line one line two"}; }));
    session->terminate();
}

TEST_F(TerminalSessionInjectionTest, ExitFailsEveryQueuedPromptWithTheExitReason) {
    const auto session = makeSession(AgentKind::codex, "--busy-ms 60000");
    ASSERT_TRUE(reachReady(*session));
    Outcome first, second, third, fourth;
    EXPECT_TRUE(first.follow(session->inject(first.request("first"))));
    EXPECT_TRUE(second.follow(session->inject(second.request("second"))));
    EXPECT_TRUE(third.follow(session->inject(third.request("third"))));
    // Nobody waits for the fourth's end: its failure is the session's to show.
    EXPECT_TRUE(fourth.follow(session->inject(fourth.request("fourth")), false));

    Outcome refused;
    auto strict = refused.request("now or never");
    strict.rejectIfNotImmediatelyDeliverable = true;
    EXPECT_FALSE(refused.follow(session->inject(strict)));
    EXPECT_EQ(refused.events, QStringList{"failed:The terminal is not at a verified empty interactive prompt yet. "
                                          "Read it and retry after it is ready."});

    ASSERT_TRUE(test::waitUntil([&] { return submitted().size() == 1; }));
    EXPECT_TRUE(session->sendInput("\x04"));  // Ctrl-D on the empty composer ends the agent
    ASSERT_TRUE(test::waitUntil([&] { return !session->isRunning(); }));

    const QString reason = "failed:" + describe(TerminalDeliveryError::exitedWhileQueued(0));
    EXPECT_EQ(first.events, QStringList{"written"});  // already written: not failed after the fact
    EXPECT_EQ(second.events, (QStringList{"queued", reason}));
    EXPECT_EQ(third.events, (QStringList{"queued", reason}));
    EXPECT_EQ(fourth.events, QStringList{"queued"});
    ASSERT_EQ(errors.toasts().size(), 1);
    EXPECT_EQ(errors.toasts()[0].title, "1 pending prompt weren't delivered to " + session->title());
    EXPECT_EQ(errors.toasts()[0].message, describe(TerminalDeliveryError::exitedWhileQueued(0)));
    EXPECT_EQ(errors.toasts()[0].style, ToastStyle::warning);

    Outcome late;
    EXPECT_FALSE(late.follow(session->inject(late.request("too late"))));
    EXPECT_EQ(late.events, QStringList{"failed:The terminal process has exited. Open a new terminal and try again."});
}

TEST_F(TerminalSessionInjectionTest, AQueuedPromptWhoseAgentDiedBeforeItsWriteEndsFailed) {
    const auto session = makeSession(AgentKind::codex, "--busy-ms 0");
    ASSERT_TRUE(reachReady(*session));
    Outcome first, second, third;
    EXPECT_TRUE(first.follow(session->inject(first.request("first"))));
    EXPECT_TRUE(second.follow(session->inject(second.request("second"))));
    // Nobody waits for the third's end: the session shows its failure.
    EXPECT_TRUE(third.follow(session->inject(third.request("third")), false));
    EXPECT_EQ(second.events, QStringList{"queued"});
    // The agent took the first prompt and is back at its prompt; the queue waits for the clock.
    ASSERT_TRUE(test::waitUntil([&] { return session->visibleOutput(30).contains("Done."); }));

    const pid_t pid = session->terminalView().processId();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Ended, not yet reaped, and no event runs from here on: the session has not heard.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(session->isRunning());
    for (int tick = 0; tick < 40 && session->queuedInjectionCount() > 0; ++tick) clock.advance(250ms);

    const QString notWritten =
        "The terminal process ended before the prompt could be written, so it was not delivered.";
    EXPECT_EQ(first.events, QStringList{"written"});
    EXPECT_EQ(second.events, (QStringList{"queued", "failed:" + notWritten}));
    ASSERT_EQ(errors.toasts().size(), 1);
    EXPECT_EQ(errors.toasts()[0].title, "Prompt wasn't delivered");
    EXPECT_EQ(errors.toasts()[0].message, notWritten);
    EXPECT_EQ(submitted(), QList<QByteArray>{"first"});

    // The exit, once handled, has nothing left to fail.
    ASSERT_TRUE(test::waitUntil([&] { return !session->isRunning(); }));
    EXPECT_EQ(second.events.size(), 2);
    EXPECT_EQ(errors.toasts().size(), 1);
}

TEST_F(TerminalSessionInjectionTest, FiftyPromptsToASlowAgentArriveOnceEachInOrder) {
    const auto session = makeSession(AgentKind::codex, "--busy-ms 40 --input-delay-ms 15");
    ASSERT_TRUE(reachReady(*session));
    constexpr int count = 50;
    QList<QByteArray> expected;
    QList<int> written(count, 0);
    QList<int> order;
    QStringList failures;
    for (int i = 0; i < count; ++i) {
        expected.append(QByteArray("prompt ") + QByteArray::number(i + 1));
        TerminalSession::InjectionRequest request;
        request.prompt = QString::fromUtf8(expected.last());
        request.submit = true;
        TerminalDeliveryTicket ticket = session->inject(request);
        EXPECT_TRUE(ticket.isAccepted());
        ticket.whenFinished([&, i](const TerminalDeliveryTicket& ended) {
            if (ended.state() == TerminalDeliveryTicket::State::written) {
                ++written[i];
                order.append(i);
            } else {
                failures.append(Outcome::ending(ended));
            }
        });
    }
    ASSERT_TRUE(pollUntil([&] { return submitted().size() >= count; }, 180s))
        << submitted().size() << " submitted; " << session->queuedInjectionCount() << " queued";

    EXPECT_EQ(submitted(), expected);
    EXPECT_EQ(written, QList<int>(count, 1));
    QList<int> inOrder(count);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    EXPECT_EQ(order, inOrder);
    EXPECT_TRUE(failures.isEmpty()) << failures.join('|').toStdString();
    const QByteArray bytes = received();
    for (const QByteArray& prompt : expected)
        EXPECT_EQ(bytes.count("\x1b[200~" + prompt + "\x1b[201~\r"), 1) << prompt.constData();
    EXPECT_EQ(bytes.count('\r'), count);
    session->terminate();
}

TEST_F(TerminalSessionInjectionTest, ShellQueuesWhileACommandRunsAndWritesAtItsNextPrompt) {
    if (!QFileInfo(QStringLiteral("/bin/zsh")).isExecutable())
        GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    const auto shell = makeSession(AgentKind::shell);
    ASSERT_TRUE(reachReady(*shell));
    Outcome command, queued;
    EXPECT_TRUE(command.follow(shell->inject(command.request("sleep 0.5"))));
    EXPECT_EQ(command.events, QStringList{"written"});
    EXPECT_NE(shell->runtimeState(), TerminalRuntimeState::ready);
    EXPECT_TRUE(queued.follow(shell->inject(queued.request("echo queued-$((6*7))"))));
    EXPECT_EQ(queued.events, QStringList{"queued"});
    ASSERT_TRUE(pollUntil([&] { return shell->transcript().text().contains("queued-42"); }));
    EXPECT_EQ(queued.events, (QStringList{"queued", "written"}));
    shell->terminate();
}

}  // namespace
}  // namespace qm::terminalsessioninjectiontests
