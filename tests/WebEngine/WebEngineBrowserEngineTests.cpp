#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QThread>

#include "UI/Browser/WebPagesModule.h"
#include "WebEngine/WebEngineWorld.h"
#include "WebPages/WebEngineBrowserEngine.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Type = BrowserNavigationAction::Type;

QUrl page(const QString& html) { return QUrl(QStringLiteral("data:text/html,") + html); }

// One real web view in a window, its load events written down as they come.
class WebEngineBrowserEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = WebEngineBrowserEngine::make(qml, BrowserEngineOptions{});
        ASSERT_TRUE(engine);
        auto* item = qobject_cast<QQuickItem*>(engine->visualItem());
        ASSERT_TRUE(item);
        window.resize(640, 480);
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(640, 480));
        window.show();
        engine->setNavigationDecider([this](const BrowserNavigationAction& action) {
            actions.append(action);
            return !action.url.toString().contains(QStringLiteral("refused"));
        });
        const std::pair<void (BrowserEngine::*)(), const char*> plain[] = {
            {&BrowserEngine::provisionalNavigationStarted, "start"},
            {&BrowserEngine::navigationCommitted, "commit"},
            {&BrowserEngine::navigationFinished, "finish"},
        };
        for (const auto& [signal, name] : plain)
            QObject::connect(engine.get(), signal, engine.get(),
                             [this, name] { events.append(QString::fromLatin1(name)); });
        QObject::connect(engine.get(), &BrowserEngine::provisionalNavigationFailed, engine.get(),
                         [this](const QString&) { events.append(QStringLiteral("provisional-fail")); });
        QObject::connect(engine.get(), &BrowserEngine::navigationFailed, engine.get(),
                         [this](const QString&) { events.append(QStringLiteral("fail")); });
    }

    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > limit.count()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }
    void pump(std::chrono::milliseconds span) {
        waitUntil([] { return false; }, span);
    }
    bool endsWith(const QString& last) { return !events.isEmpty() && events.last() == last; }
    bool loadAndFinish(const QUrl& url) {
        events.clear();
        return engine->load(url) && waitUntil([this] { return endsWith(QStringLiteral("finish")); });
    }

    // The script's answer, or nullopt when it did not come.
    struct Answer {
        QVariant value;
        bool ok = false;
    };
    std::optional<Answer> run(const QString& script, quint32 world) {
        std::optional<Answer> answer;
        engine->runJavaScript(script, world, [&answer](const QVariant& value, bool ok) { answer = Answer{value, ok}; });
        if (!waitUntil([&answer] { return answer.has_value(); })) return std::nullopt;
        return answer;
    }

    QQmlEngine qml;
    QQuickWindow window;
    std::unique_ptr<WebEngineBrowserEngine> engine;
    QList<BrowserNavigationAction> actions;
    QStringList events;
};

TEST_F(WebEngineBrowserEngineTest, LoadReportsStartCommitAndFinishInOrderAfterOneDecision) {
    const QUrl url = page(QStringLiteral("<title>One</title>first"));
    ASSERT_TRUE(loadAndFinish(url)) << events.join(u' ').toStdString();
    EXPECT_EQ(events, QStringList({"start", "commit", "finish"}));
    EXPECT_EQ(engine->url(), url);
    EXPECT_EQ(engine->title(), QStringLiteral("One"));
    EXPECT_FALSE(engine->isLoading());
    ASSERT_EQ(actions.size(), 1);
    EXPECT_TRUE(actions[0].isMainFrame);
    EXPECT_EQ(actions[0].type, Type::typed);
}

TEST_F(WebEngineBrowserEngineTest, RefusedNavigationNeverStartsAndSubFramesAreAskedToo) {
    const QUrl first = page(QStringLiteral("<title>First</title>first"));
    ASSERT_TRUE(loadAndFinish(first));
    events.clear();
    ASSERT_TRUE(engine->load(page(QStringLiteral("refused"))));
    pump(1500ms);
    EXPECT_TRUE(events.isEmpty()) << events.join(u' ').toStdString();
    EXPECT_EQ(engine->url(), first);
    EXPECT_FALSE(engine->isLoading());

    // A page whose frame is refused still loads; the frame's own request was asked.
    actions.clear();
    ASSERT_TRUE(loadAndFinish(
        page(QStringLiteral("<iframe id=f></iframe><script>f.src = 'data:text/html,re' + 'fused-frame'</script>"))));
    EXPECT_EQ(events, QStringList({"start", "commit", "finish"}));
    const auto frame = std::find_if(actions.begin(), actions.end(),
                                    [](const BrowserNavigationAction& action) { return !action.isMainFrame; });
    ASSERT_NE(frame, actions.end());
    EXPECT_TRUE(frame->url.toString().contains(QStringLiteral("refused-frame")));
}

TEST_F(WebEngineBrowserEngineTest, WithoutAHandlerEveryNavigationIsRefused) {
    engine->setNavigationDecider(nullptr);
    ASSERT_TRUE(engine->load(page(QStringLiteral("anything"))));
    pump(1500ms);
    EXPECT_TRUE(events.isEmpty()) << events.join(u' ').toStdString();
    EXPECT_FALSE(engine->url().toString().contains(QStringLiteral("anything")));
}

// The engine's own decider let it go, the proxy refuses the tunnel to a private address:
// Chromium commits its error page, which is no page of the site.
TEST_F(WebEngineBrowserEngineTest, ProxyRefusalFailsBeforeCommit) {
    ASSERT_TRUE(engine->load(QUrl(QStringLiteral("https://priv.quillmere-fixture.net/"))));
    ASSERT_TRUE(waitUntil([this] { return endsWith(QStringLiteral("provisional-fail")); }))
        << events.join(u' ').toStdString();
    EXPECT_EQ(events, QStringList({"start", "provisional-fail"}));
    EXPECT_FALSE(engine->isLoading());
    EXPECT_EQ(test::WebEngineWorld::instance().privateNetwork.connectionCount(), 0);
}

TEST_F(WebEngineBrowserEngineTest, WatchdogStopsALoadThatNeverAnswers) {
    engine->setLoadWatchdogInterval(1500ms);
    ASSERT_TRUE(engine->load(QUrl(QStringLiteral("https://stall.quillmere-fixture.net/"))));
    ASSERT_TRUE(waitUntil([this] { return engine->isLoading(); }));
    ASSERT_TRUE(waitUntil([this] { return !engine->isLoading(); }, 10s));
    EXPECT_EQ(events, QStringList({"start", "provisional-fail"}));
}

TEST_F(WebEngineBrowserEngineTest, StopBeforeCommitIsAProvisionalFailure) {
    ASSERT_TRUE(engine->load(QUrl(QStringLiteral("https://stall.quillmere-fixture.net/stop"))));
    ASSERT_TRUE(waitUntil([this] { return endsWith(QStringLiteral("start")); }));
    engine->stop();
    ASSERT_TRUE(waitUntil([this] { return endsWith(QStringLiteral("provisional-fail")); }))
        << events.join(u' ').toStdString();
    EXPECT_EQ(events, QStringList({"start", "provisional-fail"}));
}

TEST_F(WebEngineBrowserEngineTest, HistoryGoesBackAndForwardThroughDecidedLoads) {
    const QUrl first = page(QStringLiteral("<title>A</title>a"));
    const QUrl second = page(QStringLiteral("<title>B</title>b"));
    EXPECT_FALSE(engine->goBack());
    ASSERT_TRUE(loadAndFinish(first));
    ASSERT_TRUE(loadAndFinish(second));
    ASSERT_TRUE(waitUntil([this] { return engine->canGoBack(); }));
    EXPECT_FALSE(engine->canGoForward());

    events.clear();
    actions.clear();
    ASSERT_TRUE(engine->goBack());
    ASSERT_TRUE(waitUntil([this] { return endsWith(QStringLiteral("finish")); }));
    EXPECT_EQ(events, QStringList({"start", "commit", "finish"}));
    EXPECT_EQ(engine->url(), first);
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions[0].type, Type::backForward);
    ASSERT_TRUE(waitUntil([this] { return engine->canGoForward(); }));

    events.clear();
    ASSERT_TRUE(engine->goForward());
    ASSERT_TRUE(waitUntil([this] { return endsWith(QStringLiteral("finish")); }));
    EXPECT_EQ(engine->url(), second);
}

TEST_F(WebEngineBrowserEngineTest, ScriptsAnswerInTheirWorldAndAThrownScriptIsNotOk) {
    ASSERT_TRUE(loadAndFinish(page(QStringLiteral("<script>window.pageSecret = 42;</script>page"))));
    struct Case {
        const char* script;
        quint32 world;
        QVariant value;
        bool ok;
    };
    const Case cases[] = {
        {"typeof window.pageSecret", BrowserEngine::pageWorld, QStringLiteral("number"), true},
        {"typeof window.pageSecret", BrowserEngine::automationWorld, QStringLiteral("undefined"), true},
        {"document.body.textContent", BrowserEngine::automationWorld, QStringLiteral("page"), true},
        {"var n = 20; n + 22", BrowserEngine::automationWorld, 42, true},
        {"throw new Error('no')", BrowserEngine::automationWorld, QVariant(), false},
        {"null.property", BrowserEngine::pageWorld, QVariant(), false},
    };
    for (const Case& c : cases) {
        const std::optional<Answer> answer = run(QString::fromLatin1(c.script), c.world);
        ASSERT_TRUE(answer) << c.script;
        EXPECT_EQ(answer->ok, c.ok) << c.script;
        if (c.value.isValid()) {
            EXPECT_EQ(answer->value.toString(), c.value.toString()) << c.script;
        } else {
            EXPECT_FALSE(answer->value.isValid()) << c.script;
        }
    }
    // What the card's world sets stays out of the page's.
    ASSERT_TRUE(run(QStringLiteral("window.cardOwn = 1"), BrowserEngine::automationWorld));
    const std::optional<Answer> seen = run(QStringLiteral("typeof window.cardOwn"), BrowserEngine::pageWorld);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->value.toString(), QStringLiteral("undefined"));
}

TEST_F(WebEngineBrowserEngineTest, PageCannotOpenWindows) {
    ASSERT_TRUE(loadAndFinish(page(QStringLiteral("<title>Opener</title>opener"))));
    actions.clear();
    const std::optional<Answer> opened =
        run(QStringLiteral("window.open('data:text/html,popup') === null"), BrowserEngine::pageWorld);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->value.toBool());
    pump(500ms);
    EXPECT_TRUE(actions.isEmpty());
    EXPECT_EQ(engine->title(), QStringLiteral("Opener"));
}

// At shutdown the QML engine may go before a card does: the page goes with it, the card's
// engine answers that nothing runs.
TEST_F(WebEngineBrowserEngineTest, APageWhoseQmlEngineWentRunsNothing) {
    auto shortLived = std::make_unique<QQmlEngine>();
    std::unique_ptr<WebEngineBrowserEngine> orphan = WebEngineBrowserEngine::make(*shortLived, BrowserEngineOptions{});
    ASSERT_TRUE(orphan);
    shortLived.reset();
    EXPECT_EQ(orphan->visualItem(), nullptr);
    EXPECT_FALSE(orphan->load(page(QStringLiteral("late"))));
    EXPECT_FALSE(orphan->reload());
    EXPECT_FALSE(orphan->isLoading());
    std::optional<bool> ok;
    orphan->runJavaScript(QStringLiteral("1"), BrowserEngine::automationWorld,
                          [&ok](const QVariant&, bool answered) { ok = answered; });
    EXPECT_EQ(ok, std::optional<bool>(false));

    // Nor does a card made after it get a page.
    auto gone = std::make_unique<QQmlEngine>();
    const BrowserEngine::Factory factory = WebEngineBrowserEngine::factory(*gone);
    gone.reset();
    EXPECT_EQ(factory(BrowserEngineOptions{}), nullptr);
}

// The application reaches the engine through its library's file, loaded when the first
// card asks: each card then gets a page of its own that loads.
TEST_F(WebEngineBrowserEngineTest, TheEngineLibraryLoadedByItsFileMakesEachCardsPage) {
    const BrowserEngine::Factory factory = WebPagesModule::factory(qml, QStringLiteral(QM_WEB_PAGES_MODULE));
    std::unique_ptr<BrowserEngine> cards[2] = {factory(BrowserEngineOptions{}), factory(BrowserEngineOptions{})};
    for (std::unique_ptr<BrowserEngine>& card : cards) {
        ASSERT_TRUE(card);
        ASSERT_TRUE(qobject_cast<QQuickItem*>(card->visualItem()));
        card->setNavigationDecider([](const BrowserNavigationAction&) { return true; });
        bool finished = false;
        QObject::connect(card.get(), &BrowserEngine::navigationFinished, card.get(), [&finished] { finished = true; });
        ASSERT_TRUE(card->load(page(QStringLiteral("<title>Loaded</title>"))));
        EXPECT_TRUE(waitUntil([&finished] { return finished; }));
        EXPECT_EQ(card->title(), QStringLiteral("Loaded"));
    }
    EXPECT_NE(cards[0]->visualItem(), cards[1]->visualItem());
}

}  // namespace
}  // namespace qm
