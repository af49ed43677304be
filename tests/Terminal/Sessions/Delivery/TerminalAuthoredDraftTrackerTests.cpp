// The claim to a typed draft, judged against scripted composer readings and
// output revisions on a manual clock.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Foundation/Runtime/ManualClock.h"
#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftTracker.h"

namespace qm::terminalauthoreddrafttrackertests {
namespace {

using namespace std::chrono_literals;
using Tracker = TerminalAuthoredDraftTracker;
using Content = TerminalEditorContentState;

struct Harness {
    explicit Harness(AgentKind agent = AgentKind::claude) : tracker(context(agent)) {}

    ManualClock clock;
    bool running = true;
    std::uint64_t revision = 0;
    Content content = Content::nonEmpty;
    Tracker tracker;

    Tracker::Context context(AgentKind agent) {
        return {
            .sessionID = QStringLiteral("6F1C2E0A-9B3D-4C55-8E21-7A0B3C4D5E6F"),
            .agent = agent,
            .clock = &clock,
            .isRunning = [this] { return running; },
            .outputRevision = [this] { return revision; },
            .editorContentState = [this] { return content; },
            .composerCells = [] { return Tracker::ComposerCells{}; },
        };
    }

    // A chunk of output after which the composer reads `reading`.
    void output(Content reading) {
        ++revision;
        content = reading;
        tracker.reconcileAfterOutput();
    }
};

TEST(TerminalAuthoredDraftTracker, AnEmptyComposerRevokesTheClaimOnlyOnceItHeldForTheWindow) {
    // Each step: time passes, then output arrives or the composer is read.
    struct Step {
        std::chrono::milliseconds after;
        enum { output, read, wait } kind;
        Content content = Content::empty;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool held;
    } cases[] = {
        {"read empty just inside the window", {{0ms, Step::output}, {119ms, Step::read}}, true},
        {"read empty at the window", {{0ms, Step::output}, {120ms, Step::read}}, false},
        {"quiet output, recheck not yet due", {{0ms, Step::output}, {129ms, Step::wait}}, true},
        {"quiet output, judged by the recheck", {{0ms, Step::output}, {130ms, Step::wait}}, false},
        {"a redraw restarts the window", {{0ms, Step::output}, {100ms, Step::output}, {100ms, Step::read}}, true},
        {"the redraw's own recheck revokes", {{0ms, Step::output}, {100ms, Step::output}, {130ms, Step::wait}}, false},
        {"the draft drawn again clears the contradiction",
         {{0ms, Step::output}, {100ms, Step::read, Content::nonEmpty}, {100ms, Step::read}},
         true},
        {"an unreadable composer is no contradiction",
         {{0ms, Step::output, Content::unavailable}, {500ms, Step::read, Content::unavailable}},
         true},
        {"no output since the write", {{500ms, Step::read}, {500ms, Step::read}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.tracker.establish(std::nullopt);
        ASSERT_TRUE(h.tracker.capability().hasCapability());
        const QString identity = h.tracker.capability().binding->opaqueIdentity;
        int changed = 0;
        QObject::connect(&h.tracker, &Tracker::changed, [&changed] { ++changed; });
        for (const Step& step : c.steps) {
            h.clock.advance(step.after);
            if (step.kind == Step::output) h.output(step.content);
            if (step.kind == Step::read) {
                h.content = step.content;
                h.tracker.reconciledIdentity(step.content);
            }
        }
        EXPECT_EQ(h.tracker.capability().hasCapability(), c.held);
        EXPECT_EQ(h.tracker.reconciledIdentity(Content::nonEmpty), c.held ? std::optional(identity) : std::nullopt);
        // A revocation by a reading is announced from the event loop, once.
        EXPECT_EQ(changed, 0);
        QCoreApplication::sendPostedEvents(&h.tracker);
        EXPECT_EQ(changed, c.held ? 0 : 1);
    }
}

TEST(TerminalAuthoredDraftTracker, EditsAndRelaunchesRetireTheClaimAndItsIdentities) {
    Harness h;
    int changed = 0;
    QObject::connect(&h.tracker, &Tracker::changed, [&changed] { ++changed; });
    const QString salt = h.tracker.identitySalt();

    h.tracker.establish(std::nullopt);
    const QString first = h.tracker.capability().binding->opaqueIdentity;
    EXPECT_EQ(changed, 1);
    h.tracker.recordEditorMutation();
    EXPECT_EQ(h.tracker.editorMutationGeneration(), 1u);
    EXPECT_FALSE(h.tracker.reconciledIdentity(Content::nonEmpty));
    EXPECT_EQ(changed, 2);
    // Nothing to drop: nothing to announce.
    h.tracker.recordEditorMutation();
    EXPECT_EQ(changed, 2);

    // Every write is its own claim.
    h.tracker.establish(std::nullopt);
    EXPECT_NE(h.tracker.reconciledIdentity(Content::nonEmpty), first);
    EXPECT_EQ(h.tracker.identitySalt(), salt);
    h.tracker.reset();
    EXPECT_FALSE(h.tracker.capability().hasCapability());
    EXPECT_NE(h.tracker.identitySalt(), salt);
    EXPECT_EQ(changed, 4);
}

TEST(TerminalAuthoredDraftTracker, OnlyCodexClaimsCarryWhatTheDraftShouldRenderAs) {
    const struct {
        AgentKind agent;
        bool claims;
        bool renders;
    } cases[] = {
        {AgentKind::codex, true, true},
        {AgentKind::claude, true, false},
        {AgentKind::shell, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(rawValue(c.agent)));
        Harness h(c.agent);
        const auto segments = h.tracker.preparedRenderSegments(false, QStringLiteral("fix the tests"));
        EXPECT_EQ(segments.has_value(), c.renders);
        h.tracker.establish(segments);
        EXPECT_EQ(h.tracker.capability().hasCapability(), c.claims);
        EXPECT_EQ(h.tracker.renderBinding().binding.has_value(), c.renders);
        if (!c.renders) continue;

        // Appending to a draft the screen cannot delimit builds on what the claim renders as.
        const auto appended = h.tracker.preparedRenderSegments(true, QStringLiteral(" now"));
        ASSERT_TRUE(appended);
        EXPECT_EQ(appended->size(), 2);
        EXPECT_EQ(appended->first(), segments->first());
        h.tracker.recordEditorMutation();
        EXPECT_FALSE(h.tracker.renderBinding().binding);
        EXPECT_FALSE(h.tracker.preparedRenderSegments(true, QStringLiteral(" now")));
    }
}

}  // namespace
}  // namespace qm::terminalauthoreddrafttrackertests
