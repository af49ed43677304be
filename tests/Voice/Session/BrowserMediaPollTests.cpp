#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ScriptedBrowserEngine.h"
#include "Voice/Session/BrowserMediaPoll.h"
#include "Voice/Session/VoiceSessionFixture.h"

using namespace std::chrono_literals;

namespace qm::browsermediapolltests {
namespace {

// A poll over a probe that answers only when the manual clock has moved `probeTakes` on,
// as a slow page does.
struct PollFixture {
    PollFixture()
        : poll(clock, {.sessionActive = [this] { return active; },
                       .anyBrowserAudioPlaying = [this] { return probe(); },
                       .polled = [this] { ++polled; }}) {}

    QCoro::Task<bool> probe() {
        ++probes;
        const bool answer = playing;
        co_await clock.sleep(probeTakes);
        co_return answer;
    }

    void advance(Nanoseconds by) {
        clock.advance(by);
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    bool active = true;
    bool playing = true;
    Nanoseconds probeTakes = 100ms;
    int probes = 0;
    int polled = 0;
    BrowserMediaPoll poll;
};

TEST(BrowserMediaPollTest, EachTickAsksOnceAndASlowPageSkipsTicksRatherThanStackingQuestions) {
    PollFixture f;
    f.poll.start();
    f.advance(1499ms);
    EXPECT_EQ(f.probes, 0);
    f.advance(1ms);
    EXPECT_EQ(f.probes, 1);
    EXPECT_TRUE(f.poll.pollInFlight());
    f.advance(100ms);
    EXPECT_FALSE(f.poll.pollInFlight());
    EXPECT_TRUE(f.poll.externalMediaActive());
    EXPECT_EQ(f.polled, 1);

    // A page that takes four seconds to answer: the ticks meanwhile ask nothing.
    f.probeTakes = 4s;
    f.playing = false;
    f.advance(1400ms);
    EXPECT_EQ(f.probes, 2);
    f.advance(1500ms);
    f.advance(1500ms);
    EXPECT_EQ(f.probes, 2);
    f.advance(1000ms);
    EXPECT_FALSE(f.poll.externalMediaActive());
    EXPECT_EQ(f.polled, 2);
    f.probeTakes = 100ms;
    f.advance(500ms);
    EXPECT_EQ(f.probes, 3);
    f.advance(100ms);
    EXPECT_EQ(f.polled, 3);
}

// An answer that comes back after the session ended, or after the poll stopped, changes
// nothing; a stopped poll asks no more and forgets what it knew, and starts afresh.
TEST(BrowserMediaPollTest, AnAnswerAfterTheSessionOrThePollEndedIsDropped) {
    PollFixture f;
    f.poll.start();
    f.advance(1500ms);
    f.active = false;
    f.advance(100ms);
    EXPECT_FALSE(f.poll.externalMediaActive());
    EXPECT_FALSE(f.poll.pollInFlight());
    EXPECT_EQ(f.polled, 0);
    // Ticks while the session is not active ask nothing.
    f.advance(1500ms);
    EXPECT_EQ(f.probes, 1);

    f.active = true;
    f.advance(1500ms);
    f.advance(100ms);
    ASSERT_TRUE(f.poll.externalMediaActive());
    f.advance(1350ms);
    ASSERT_TRUE(f.poll.pollInFlight());
    f.poll.stop();
    EXPECT_FALSE(f.poll.externalMediaActive());
    EXPECT_FALSE(f.poll.isRunning());
    const int asked = f.probes;
    const int kept = f.polled;
    f.advance(100ms);
    f.advance(6s);
    EXPECT_EQ(f.probes, asked);
    EXPECT_EQ(f.polled, kept);
    EXPECT_FALSE(f.poll.externalMediaActive());

    // A new run's first question is not held up by the old one.
    f.poll.start();
    f.advance(1500ms);
    EXPECT_EQ(f.probes, asked + 1);
    f.advance(100ms);
    EXPECT_TRUE(f.poll.externalMediaActive());
}

// The voice session polls the canvas's real browser cards while it runs, clears a
// "Music ducked" hint after each answer, and stops asking when it ends.
class VoiceSessionBrowserMediaTest : public test::VoiceSessionFixture {
protected:
    void SetUp() override { workspaces.replaceForTesting({}, std::nullopt); }
    VoiceSessionServices services() override {
        VoiceSessionServices s = VoiceSessionFixture::services();
        s.canvas = &canvas;
        return s;
    }
    qsizetype probesAsked() const {
        qsizetype asked = 0;
        for (const auto& script : engines.made.last()->scripts)
            if (script.world == BrowserEngine::automationWorld && script.source.contains(QStringLiteral("x.muted")))
                ++asked;
        return asked;
    }

    test::ScriptedBrowserEngineFactory engines;
    QTemporaryDir canvasFolder;
    WorkspaceStore workspaces{canvasFolder.filePath(QStringLiteral("support")), canvasFolder.path(), clock};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
};

TEST_F(VoiceSessionBrowserMediaTest, TheSessionPollsTheBrowserCardsWhileItRuns) {
    canvas.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/")));
    ASSERT_FALSE(engines.made.isEmpty());
    engines.made.last()->answerScript = [](const QString&, quint32) -> std::optional<QVariant> {
        return QVariant(QStringLiteral("1"));
    };
    startLive();
    const qsizetype before = probesAsked();
    state.setActivityHint(QStringLiteral("Music ducked"));
    advance(BrowserMediaPoll::interval);
    ASSERT_TRUE(test::waitUntil([&] { return probesAsked() == before + 1 && state.activityHint().isEmpty(); }));

    session->deactivate("test", __LINE__);
    const qsizetype asked = probesAsked();
    for (int i = 0; i < 3; ++i) advance(BrowserMediaPoll::interval);
    EXPECT_EQ(probesAsked(), asked);
}

}  // namespace
}  // namespace qm::browsermediapolltests
