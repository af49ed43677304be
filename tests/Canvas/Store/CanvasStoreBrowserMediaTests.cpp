#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"

using namespace std::chrono_literals;

namespace qm::canvasstorebrowsermediatests {
namespace {

// What one card's page answers the probe, and the scripts it was given.
struct FakePage {
    enum class Answer { playing, silent, number, failure, never };
    Answer answer = Answer::silent;
    QStringList evaluated;
    QStringList run;
    std::function<void(const QVariant&)> pending;
};

class CanvasStoreBrowserMediaTest : public ::testing::Test {
protected:
    void SetUp() override { workspaces.replaceForTesting({}, std::nullopt); }

    std::shared_ptr<FakePage> addPage(FakePage::Answer answer) {
        auto page = std::make_shared<FakePage>();
        page->answer = answer;
        const CanvasNode card = store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/")));
        const auto& model = std::get<BrowserNodeContent>(card.content).model;
        model->javaScriptRunner = [page](const QString& script) { page->run.append(script); };
        model->automationEvaluator = [page](const QString& script, std::function<void(const QVariant&)> done) {
            page->evaluated.append(script);
            switch (page->answer) {
            case FakePage::Answer::playing: done(QStringLiteral("1")); break;
            case FakePage::Answer::silent: done(QStringLiteral("0")); break;
            case FakePage::Answer::number: done(1); break;
            case FakePage::Answer::failure: done(QVariant()); break;
            case FakePage::Answer::never: page->pending = std::move(done); break;
            }
        };
        return page;
    }

    bool probe() {
        bool finished = false;
        bool playing = false;
        auto task = [&]() -> QCoro::Task<> {
            playing = co_await store.anyBrowserAudioPlaying();
            finished = true;
        };
        auto running = task();
        for (int i = 0; i < 5 && !finished; ++i) clock.advance(CanvasStore::browserAudioProbeTimeout);
        EXPECT_TRUE(finished);
        return playing;
    }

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
    for (const auto& page : {failing, numeric, stuck, silent}) ASSERT_EQ(page->evaluated.size(), 1);
    // A page that never answers holds the probe for its timeout only; its late answer is dropped.
    ASSERT_TRUE(stuck->pending);
    stuck->pending(QStringLiteral("1"));

    const auto playing = addPage(FakePage::Answer::playing);
    const auto after = addPage(FakePage::Answer::playing);
    stuck->answer = FakePage::Answer::silent;
    EXPECT_TRUE(probe());
    EXPECT_EQ(playing->evaluated.size(), 1);
    EXPECT_TRUE(after->evaluated.isEmpty());
    EXPECT_EQ(playing->evaluated.first().size(), 163);
    EXPECT_TRUE(playing->evaluated.first().contains(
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
        const QString script = first->run.last();
        EXPECT_EQ(second->run.last(), script);
        EXPECT_EQ(script.left(85).right(11), QStringLiteral("m.volume = "));
        EXPECT_EQ(script.mid(85, script.size() - 85 - 25), QString::fromLatin1(c.written)) << c.volume;
        EXPECT_TRUE(script.endsWith(QStringLiteral("; } catch (e) {} });\n})()")));
    }
    EXPECT_TRUE(first->evaluated.isEmpty());  // the page's own world, not the automation one
}

}  // namespace
}  // namespace qm::canvasstorebrowsermediatests
