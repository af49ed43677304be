#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ScriptedBrowserEngine.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"

using namespace std::chrono_literals;

namespace qm::canvasstorebrowsermediatests {
namespace {

// What one card's page answers the probe, and the scripts it was given.
struct FakePage {
    enum class Answer { playing, silent, number, failure, never };
    Answer answer = Answer::silent;
    QPointer<test::ScriptedBrowserEngine> engine;

    QStringList scripts(quint32 world) const {
        QStringList sources;
        for (const auto& script : engine->scripts)
            if (script.world == world) sources.append(script.source);
        return sources;
    }
    QStringList evaluated() const { return scripts(BrowserEngine::automationWorld); }
    QStringList run() const { return scripts(BrowserEngine::pageWorld); }
};

class CanvasStoreBrowserMediaTest : public ::testing::Test {
protected:
    void SetUp() override { workspaces.replaceForTesting({}, std::nullopt); }

    std::shared_ptr<FakePage> addPage(FakePage::Answer answer) {
        auto page = std::make_shared<FakePage>();
        page->answer = answer;
        store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/")));
        page->engine = engines.made.last();
        const std::weak_ptr<FakePage> weak = page;
        page->engine->answerScript = [weak](const QString&, quint32) -> std::optional<QVariant> {
            const auto fake = weak.lock();
            if (!fake) return QVariant();
            fake->engine->holdsScriptAnswers = fake->answer == FakePage::Answer::never;
            switch (fake->answer) {
            case FakePage::Answer::playing: return QVariant(QStringLiteral("1"));
            case FakePage::Answer::silent: return QVariant(QStringLiteral("0"));
            case FakePage::Answer::number: return QVariant(1);
            case FakePage::Answer::failure: return std::nullopt;
            case FakePage::Answer::never: return QVariant();
            }
            return QVariant();
        };
        pages.append(page);
        return page;
    }

    qsizetype heldAnswers() const {
        qsizetype held = 0;
        for (const auto& page : pages) held += page->engine->heldScriptAnswers.size();
        return held;
    }

    // Answers arrive on later turns of the event loop; only a page that holds its answer
    // makes the clock move on to the probe's timeout.
    bool probe() {
        bool finished = false;
        bool playing = false;
        auto task = [&]() -> QCoro::Task<> {
            playing = co_await store.anyBrowserAudioPlaying();
            finished = true;
        };
        qsizetype held = heldAnswers();
        auto running = task();
        for (int i = 0; i < 100 && !finished; ++i) {
            QCoreApplication::processEvents();
            if (heldAnswers() > held) {
                held = heldAnswers();
                clock.advance(CanvasStore::browserAudioProbeTimeout);
            }
        }
        EXPECT_TRUE(finished);
        return playing;
    }

    test::ScriptedBrowserEngineFactory engines;
    QList<std::shared_ptr<FakePage>> pages;
    QTemporaryDir folder;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
};

TEST_F(CanvasStoreBrowserMediaTest, TheProbeStopsAtTheFirstPlayingPageAndCountsEveryOtherAnswerAsSilent) {
    EXPECT_FALSE(probe());  // no browser cards

    const auto failing = addPage(FakePage::Answer::failure);
    const auto numeric = addPage(FakePage::Answer::number);
    const auto stuck = addPage(FakePage::Answer::never);
    const auto silent = addPage(FakePage::Answer::silent);
    EXPECT_FALSE(probe());
    for (const auto& page : {failing, numeric, stuck, silent}) ASSERT_EQ(page->evaluated().size(), 1);
    // A page that never answers holds the probe for its timeout only; its late answer is dropped.
    ASSERT_EQ(stuck->engine->heldScriptAnswers.size(), 1);
    stuck->engine->heldScriptAnswers.takeFirst()(QStringLiteral("1"), true);

    const auto playing = addPage(FakePage::Answer::playing);
    const auto after = addPage(FakePage::Answer::playing);
    stuck->answer = FakePage::Answer::silent;
    EXPECT_TRUE(probe());
    EXPECT_EQ(playing->evaluated().size(), 1);
    EXPECT_TRUE(after->evaluated().isEmpty());
    EXPECT_EQ(playing->evaluated().first().size(), 163);
    EXPECT_TRUE(playing->evaluated().first().contains(
        QStringLiteral("!x.paused && !x.ended && x.readyState >= 2 && !x.muted) ? '1' : '0'")));
}

TEST_F(CanvasStoreBrowserMediaTest, VolumeIsClampedAndWrittenAsTheShortestDecimal) {
    store.setAllBrowserMediaVolume(0.5);  // no browser cards: nothing to do
    const auto first = addPage(FakePage::Answer::silent);
    const auto second = addPage(FakePage::Answer::silent);
    struct Case {
        double volume;
        const char* written;
    };
    const QList<Case> cases = {
        {1.7, "1.0"}, {-0.3, "0.0"}, {0.35, "0.35"},
        {1, "1.0"},   {0, "0.0"},    {std::numeric_limits<double>::quiet_NaN(), "1.0"},
    };
    for (const Case& c : cases) {
        store.setAllBrowserMediaVolume(c.volume);
        const QString script = first->run().last();
        EXPECT_EQ(second->run().last(), script);
        EXPECT_EQ(script.left(85).right(11), QStringLiteral("m.volume = "));
        EXPECT_EQ(script.mid(85, script.size() - 85 - 25), QString::fromLatin1(c.written)) << c.volume;
        EXPECT_TRUE(script.endsWith(QStringLiteral("; } catch (e) {} });\n})()")));
    }
    EXPECT_TRUE(first->evaluated().isEmpty());  // the page's own world, not the automation one
}

}  // namespace
}  // namespace qm::canvasstorebrowsermediatests
