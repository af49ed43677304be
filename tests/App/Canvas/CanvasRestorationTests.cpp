#include <gtest/gtest.h>

#include <deque>

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QTemporaryDir>

#include "App/Canvas/CanvasRestoration.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/TestSupport.h"

namespace qm::canvasrestorationtests {
namespace {

QCoro::Task<QStringList> answerOf(QFuture<QStringList> future) { co_return co_await future; }

// Each restoration waits until the test answers it.
class CanvasRestorationTest : public ::testing::Test {
protected:
    void SetUp() override { state.setPhase(AppPhase::ready); }

    void answer(std::size_t run, const QStringList& warnings) {
        runs.at(run).addResult(warnings);
        runs.at(run).finish();
    }

    QTemporaryDir home;
    ManualClock clock;
    AppState state;
    ErrorCenter errors{clock};
    WorkspaceStore workspaces{home.filePath(QStringLiteral("support")), home.path(), clock};
    std::deque<QPromise<QStringList>> runs;
    std::vector<std::stop_token> stops;
    CanvasRestoration restoration{state, workspaces, errors, [this](std::stop_token stop) {
                                      stops.push_back(stop);
                                      runs.emplace_back().start();
                                      return answerOf(runs.back().future());
                                  }};
};

TEST_F(CanvasRestorationTest, OnlyTheReadyPhaseStartsItAndOnlyOnce) {
    state.setPhase(AppPhase::onboarding);
    restoration.restoreCanvasIfNeeded();
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(restoration.didRestoreCanvas());

    state.setPhase(AppPhase::ready);
    restoration.restoreCanvasIfNeeded();
    restoration.restoreCanvasIfNeeded();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(restoration.didRestoreCanvas());
    EXPECT_TRUE(restoration.isRestoringCanvas());
    EXPECT_FALSE(restoration.canvasRestoreCompleted());

    answer(0, {});
    ASSERT_TRUE(test::waitUntil([&] { return restoration.canvasRestoreCompleted(); }));
    EXPECT_FALSE(restoration.isRestoringCanvas());
    restoration.restoreCanvasIfNeeded();
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(errors.toasts().isEmpty());
}

TEST_F(CanvasRestorationTest, TheFirstThreeAgentsThatWerentReopenedAreToldAndTheRestCounted) {
    const struct {
        int warnings;
        qsizetype toasts;
        const char* summary;  // nullptr: none
    } cases[] = {
        {1, 1, nullptr},
        {3, 3, nullptr},
        {4, 4, "1 more installed-agent checks failed."},
        {6, 4, "3 more installed-agent checks failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warnings);
        AppState ready;
        ready.setPhase(AppPhase::ready);
        ErrorCenter shown(clock);
        QPromise<QStringList> promise;
        promise.start();
        CanvasRestoration once(ready, workspaces, shown, [&](std::stop_token) { return answerOf(promise.future()); });
        once.restoreCanvasIfNeeded();

        QStringList warnings;
        for (int i = 0; i < c.warnings; ++i) warnings << QStringLiteral("Agent %1 is not installed.").arg(i);
        promise.addResult(warnings);
        promise.finish();
        ASSERT_TRUE(test::waitUntil([&] { return once.canvasRestoreCompleted(); }));

        ASSERT_EQ(shown.toasts().size(), c.toasts);
        EXPECT_EQ(shown.toasts().first().title, QStringLiteral("A saved agent wasn't reopened"));
        EXPECT_EQ(shown.toasts().first().message, warnings.first());
        if (c.summary) {
            EXPECT_EQ(shown.toasts().last().title, QStringLiteral("Some saved agents weren't reopened"));
            EXPECT_EQ(shown.toasts().last().message, QString::fromUtf8(c.summary));
        } else {
            EXPECT_EQ(shown.toasts().last().message, warnings.last());
        }
    }
}

TEST_F(CanvasRestorationTest, ACancelledRestorationLeavesNoTraceAndMayStartAgain) {
    restoration.restoreCanvasIfNeeded();
    ASSERT_EQ(runs.size(), 1u);
    restoration.cancel();
    EXPECT_TRUE(stops.front().stop_requested());
    // Until the cancelled one has ended, no second one starts beside it.
    restoration.restoreCanvasIfNeeded();
    EXPECT_EQ(runs.size(), 1u);

    answer(0, {QStringLiteral("Agent is not installed.")});
    ASSERT_TRUE(test::waitUntil([&] { return !restoration.isRestoringCanvas(); }));
    EXPECT_FALSE(restoration.didRestoreCanvas());
    EXPECT_FALSE(restoration.canvasRestoreCompleted());
    EXPECT_TRUE(errors.toasts().isEmpty());

    restoration.restoreCanvasIfNeeded();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FALSE(stops.back().stop_requested());
    answer(1, {});
    ASSERT_TRUE(test::waitUntil([&] { return restoration.canvasRestoreCompleted(); }));
}

}  // namespace
}  // namespace qm::canvasrestorationtests
