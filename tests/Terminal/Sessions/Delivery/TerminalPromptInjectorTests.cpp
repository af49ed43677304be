// The injector alone against a scripted session: what the composer shows, the
// runtime state and the prompt-cycle gate are set by the test, and writes are
// recorded instead of reaching a terminal.
#include <chrono>
#include <utility>

#include <gtest/gtest.h>

#include "Agents/Kinds/AgentProfile.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftTracker.h"
#include "Terminal/Sessions/Delivery/TerminalPromptInjector.h"
#include "Terminal/Sessions/Reading/TerminalReadinessDecision.h"

namespace qm::terminalpromptinjectortests {
namespace {

using namespace std::chrono_literals;
using Requirement = TerminalInjectionComposerRequirement;
using Kind = TerminalDeliveryError::Kind;

struct ScriptedTarget : TerminalPromptInjector::Target {
    explicit ScriptedTarget(ManualClock& clock, AgentKind agent)
        : tracker({.sessionID = QStringLiteral("6F1C2E0A-9B3D-4C55-8E21-7A0B3C4D5E6F"),
                   .agent = agent,
                   .clock = &clock,
                   .isRunning = [this] { return running; },
                   .outputRevision = [] { return std::uint64_t{0}; },
                   .editorContentState = [] { return TerminalEditorContentState::empty; },
                   .composerCells = [] { return TerminalAuthoredDraftTracker::ComposerCells{}; }}) {}

    bool running = true;
    TerminalRuntimeState state = TerminalRuntimeState::ready;
    std::optional<QString> attention;
    QString cardTitle = QStringLiteral("Codex");
    TerminalComposerState composer = TerminalComposerState::empty;
    std::optional<QString> draft;
    std::optional<QString> authoredDraft;
    bool awaitingPrompt = false;
    ShellPromptSignal shellSignal = ShellPromptSignal::ready;
    bool writeFails = false;
    std::optional<TerminalModalChoice> choice;
    QStringList written;
    int submitted = 0;
    int injections = 0;
    TerminalAuthoredDraftTracker tracker;

    bool isRunning() const override { return running; }
    TerminalRuntimeState runtimeState() const override { return state; }
    const std::optional<QString>& attentionMessage() const override { return attention; }
    const QString& title() const override { return cardTitle; }
    void refreshReadiness() override {}
    TerminalComposerState deliveryComposerState() const override { return composer; }
    bool composerVerifiedEmpty() override { return composer == TerminalComposerState::empty; }
    std::optional<QString> currentVerifiedDraftIdentity(bool) override { return draft; }
    std::optional<QString> submittableAuthoredDraftIdentity() override { return authoredDraft; }
    bool promptCycleAwaitingFreshPrompt() const override { return awaitingPrompt; }
    ShellPromptSignal shellPromptSignal() const override { return shellSignal; }
    void takeShellPrompt() override {
        shellSignal = ShellPromptSignal::busy;
        state = TerminalRuntimeState::waitingForPrompt;
    }
    void promptSubmitted(const QString&) override {
        ++submitted;
        awaitingPrompt = true;
    }
    void promptCycleDraftInserted() override { awaitingPrompt = false; }
    bool acceptsBracketedPaste() const override { return false; }
    std::optional<TerminalModalChoice> pendingModalChoice() override { return choice; }
    std::expected<void, PseudoTerminalError> sendInput(QByteArrayView bytes) override {
        if (writeFails) return std::unexpected(PseudoTerminalError{});
        written.append(QString::fromUtf8(bytes.toByteArray()));
        return {};
    }
    TerminalAuthoredDraftTracker& drafts() override { return tracker; }
    void markInjected() override { ++injections; }
};

struct InjectorHarness {
    explicit InjectorHarness(AgentKind agent = AgentKind::codex) : target(clock, agent), agent(agent) {}

    ManualClock clock;
    ErrorCenter errors{clock};
    ScriptedTarget target;
    AgentKind agent;
    TerminalPromptInjector injector{agent, clock, &errors, target};

    TerminalDeliveryTicket accept(const QString& prompt, Requirement requirement = Requirement::empty,
                                  TerminalPromptInjector::Admission admission = {}, bool submit = true,
                                  std::optional<QString> identity = std::nullopt) {
        TerminalPromptInjector::Item item{prompt, submit, requirement, std::move(identity), false, nullptr, {}};
        const TerminalDeliveryTicket ticket = item.ticket;
        injector.accept(std::move(item), admission);
        return ticket;
    }
    // Lets a write's hold end so the queue may move.
    void settle() { clock.advance(TerminalPromptDeliveryQueue::submitSettleDelay + 1ms); }
};

QString outcome(const TerminalDeliveryTicket& ticket) {
    switch (ticket.state()) {
    case TerminalDeliveryTicket::State::queued: return "queued";
    case TerminalDeliveryTicket::State::written: return "written";
    case TerminalDeliveryTicket::State::cancelled: return "cancelled";
    case TerminalDeliveryTicket::State::failed: return "failed:" + describe(*ticket.error());
    }
    return {};
}

QString refused(Kind kind) { return "failed:" + describe(TerminalDeliveryError::of(kind)); }

TEST(TerminalPromptInjector, DecidesAtOnceWhetherARequestIsWrittenQueuedOrRefused) {
    const struct {
        const char* name;
        std::function<void(ScriptedTarget&)> screen;
        Requirement requirement;
        TerminalPromptInjector::Admission admission;
        std::optional<QString> identity;
        QString expected;
    } cases[] = {
        {"empty composer", {}, Requirement::empty, {}, {}, "written"},
        {"busy composer waits",
         [](ScriptedTarget& t) { t.composer = TerminalComposerState::busyOrUnverified; },
         Requirement::empty,
         {},
         {},
         "queued"},
        {"busy composer refused when asked not to queue",
         [](ScriptedTarget& t) { t.composer = TerminalComposerState::busyOrUnverified; },
         Requirement::empty,
         {.rejectIfNotImmediatelyDeliverable = true},
         {},
         refused(Kind::notAtEmptyPrompt)},
        {"refusal names what the agent asks",
         [](ScriptedTarget& t) {
             t.composer = TerminalComposerState::busyOrUnverified;
             t.attention = QStringLiteral("Approve the command?");
         },
         Requirement::empty,
         {.rejectIfNotImmediatelyDeliverable = true},
         {},
         "failed:" + describe(TerminalDeliveryError::needsAttention(QStringLiteral("Approve the command?")))},
        // The model's word admits the prompt; the write still waits for the screen.
        {"model-confirmed empty at a ready prompt",
         [](ScriptedTarget& t) { t.composer = TerminalComposerState::busyOrUnverified; },
         Requirement::empty,
         {.cognitionConfirmedEmpty = true, .rejectIfNotImmediatelyDeliverable = true},
         {},
         "queued"},
        {"gate awaiting a fresh prompt holds an empty-composer prompt",
         [](ScriptedTarget& t) { t.awaitingPrompt = true; },
         Requirement::empty,
         {},
         {},
         "queued"},
        {"matching draft",
         [](ScriptedTarget& t) { t.draft = QStringLiteral("d1"); },
         Requirement::draft,
         {},
         QStringLiteral("d1"),
         "written"},
        {"draft that changed is refused",
         [](ScriptedTarget& t) { t.draft = QStringLiteral("d2"); },
         Requirement::draft,
         {},
         QStringLiteral("d1"),
         refused(Kind::draftBusy)},
        {"authored draft passes the gate",
         [](ScriptedTarget& t) {
             t.authoredDraft = QStringLiteral("a1");
             t.awaitingPrompt = true;
         },
         Requirement::authoredDraftSubmit,
         {},
         QStringLiteral("a1"),
         "written"},
        {"live input skips the composer checks",
         [](ScriptedTarget& t) { t.composer = TerminalComposerState::busyOrUnverified; },
         Requirement::liveAgentInput,
         {},
         {},
         "written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InjectorHarness h;
        if (c.screen) c.screen(h.target);
        const TerminalDeliveryTicket ticket = h.accept("hello", c.requirement, c.admission, true, c.identity);
        EXPECT_EQ(outcome(ticket), c.expected);
        EXPECT_EQ(h.target.written.isEmpty(), c.expected != "written");
        // Only an accepted prompt counts as typed.
        EXPECT_EQ(h.target.injections > 0, ticket.isAccepted());
    }
}

TEST(TerminalPromptInjector, QueuedPromptGoesOutWhenTheScreenAllowsAndASubmitArmsTheGate) {
    InjectorHarness h;
    h.target.composer = TerminalComposerState::busyOrUnverified;
    const TerminalDeliveryTicket first = h.accept("first");
    EXPECT_EQ(outcome(first), "queued");

    h.target.composer = TerminalComposerState::empty;
    h.injector.queue().deliverNext();
    EXPECT_EQ(outcome(first), "written");
    EXPECT_EQ(h.target.submitted, 1);
    EXPECT_TRUE(h.target.awaitingPrompt);

    // The armed gate holds the next one even on an empty composer, until a fresh prompt.
    const TerminalDeliveryTicket second = h.accept("second");
    h.settle();
    EXPECT_EQ(outcome(second), "queued");
    h.target.awaitingPrompt = false;
    h.injector.queue().deliverNext();
    EXPECT_EQ(outcome(second), "written");
    EXPECT_EQ(h.target.written.size(), 2);
}

TEST(TerminalPromptInjector, ShellWriteTakesThePromptAndAQueuedDraftThatChangedFails) {
    InjectorHarness shell(AgentKind::shell);
    EXPECT_EQ(outcome(shell.accept("ls")), "written");
    EXPECT_EQ(shell.target.shellSignal, ShellPromptSignal::busy);
    EXPECT_EQ(shell.target.submitted, 0);

    InjectorHarness h;
    h.target.composer = TerminalComposerState::busyOrUnverified;
    const TerminalDeliveryTicket waiting = h.accept("first");
    h.target.draft = QStringLiteral("d1");
    // A draft request behind a queued prompt is refused: it cannot wait for its draft.
    EXPECT_EQ(outcome(h.accept("more", Requirement::draft, {}, false, QStringLiteral("d1"))), refused(Kind::draftBusy));
    EXPECT_EQ(outcome(waiting), "queued");
}

// An agent's own choice takes any typed byte, and a Return picks its option: nothing is
// written while one shows, whatever the request, and a Return that would land on one that
// came up after the prompt's text stays unwritten. Without a choice the same request goes out.
TEST(TerminalPromptInjector, NothingIsTypedIntoAChoiceTheAgentHoldsUp) {
    const TerminalModalChoice choice{QStringLiteral("Meet GPT-6 Sol"),
                                     {QStringLiteral("Try new model"), QStringLiteral("Use existing model")}};
    // A prompt that would wait for the agent's prompt is told of the choice at once, not queued behind it.
    for (const auto& [requirement, awaits] :
         {std::pair{Requirement::liveAgentInput, false}, std::pair{Requirement::empty, false},
          std::pair{Requirement::empty, true}}) {
        SCOPED_TRACE(awaits);
        InjectorHarness h;
        h.target.choice = choice;
        // Under a choice the agent's own composer does not read empty.
        h.target.composer = TerminalComposerState::busyOrUnverified;
        const TerminalDeliveryTicket ticket = h.accept("run the tests", requirement, {.awaitsReadyComposer = awaits});
        ASSERT_EQ(ticket.state(), TerminalDeliveryTicket::State::failed);
        EXPECT_EQ(h.injector.queue().queuedCount(), 0);
        EXPECT_EQ(ticket.error()->kind(), Kind::agentChoicePending);
        EXPECT_EQ(ticket.error()->choice(), choice);
        EXPECT_TRUE(describe(*ticket.error()).contains("Use existing model"));
        EXPECT_TRUE(h.target.written.isEmpty());
        EXPECT_EQ(h.target.submitted, 0);

        InjectorHarness plain;
        EXPECT_EQ(outcome(plain.accept("run the tests", requirement, {.awaitsReadyComposer = awaits})), "written");
        EXPECT_EQ(plain.target.written, QStringList{"run the tests\r"});
    }

    // Gemini CLI takes its Return apart from the pasted prompt.
    InjectorHarness gemini(AgentKind::gemini);
    const TerminalDeliveryTicket late =
        gemini.accept("run the tests", Requirement::liveAgentInput, {.awaitsReadyComposer = false});
    ASSERT_EQ(gemini.target.written.size(), 1);
    gemini.target.choice = choice;
    gemini.clock.advance(agentProfile(AgentKind::gemini).returnAfterPasteGap + 1ms);
    ASSERT_EQ(late.state(), TerminalDeliveryTicket::State::failed);
    EXPECT_EQ(late.error()->kind(), Kind::agentChoicePending);
    EXPECT_EQ(gemini.target.written.size(), 1);
    EXPECT_EQ(gemini.target.submitted, 0);
}

TEST(TerminalPromptInjector, FailuresNobodyHearsAreShownAsToasts) {
    InjectorHarness h;
    h.target.writeFails = true;
    {
        TerminalPromptInjector::Item item{"lost", true, Requirement::empty, {}, false, nullptr, {}};
        h.injector.accept(std::move(item), {});
    }
    ASSERT_EQ(h.errors.toasts().size(), 1);
    EXPECT_EQ(h.errors.toasts()[0].title, "Prompt wasn't delivered");

    h.target.writeFails = false;
    h.target.composer = TerminalComposerState::busyOrUnverified;
    for (const char* prompt : {"a", "b"}) {
        TerminalPromptInjector::Item item{prompt, true, Requirement::empty, {}, false, nullptr, {}};
        h.injector.accept(std::move(item), {});
    }
    h.injector.failPending(TerminalDeliveryError::of(Kind::closedWhileQueued));
    ASSERT_EQ(h.errors.toasts().size(), 2);
    EXPECT_EQ(h.errors.toasts()[1].title, "2 pending prompts weren't delivered to Codex");
}

}  // namespace
}  // namespace qm::terminalpromptinjectortests
