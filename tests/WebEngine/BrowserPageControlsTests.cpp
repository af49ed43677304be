#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QVariant>

#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Support/TestSupport.h"
#include "WebEngine/WebEngineCardTest.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

std::string printed(const QJsonObject& object) { return QJsonDocument(object).toJson().toStdString(); }

class BrowserPageControlsTest : public WebEngineCardTest {
protected:
    BrowserPageControlsTest() { options.supportsAutomatedMediaPlayback = true; }

    // Runs `script` in `world` of the page: its answer as text, or none.
    std::optional<QString> script(const QString& text, quint32 world = BrowserEngine::automationWorld) {
        // Shared with the callback: an answer that comes after the wait gave up lands nowhere harmful.
        struct Answer {
            std::optional<QString> text;
            bool done = false;
        };
        auto answer = std::make_shared<Answer>();
        card->engine()->runJavaScript(text, world, [answer](const QVariant& value, bool ok) {
            if (ok) answer->text = value.toString();
            answer->done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return answer->done; })) << text.toStdString();
        return answer->text;
    }
    QString pageWorld(const QString& text) {
        return script(text, BrowserEngine::pageWorld).value_or(QStringLiteral("no answer"));
    }
    QJsonObject media(const QString& action) {
        return QCoro::waitFor(automation->pageMedia(action, address(), generation(), {}));
    }
    std::optional<BrowserElementBinding> bindClick(const QString& text) {
        return QCoro::waitFor(automation->automationBinding(BrowserElementKind::click, text));
    }
    QJsonObject click(const BrowserElementBinding& bound, std::optional<QString> href) {
        return QCoro::waitFor(automation->clickByText(bound.url, bound.generation, bound.token, std::move(href), {}));
    }
    // A page with a looping tone that starts by itself, and a timer the page can set to play it again.
    bool showTone(const QString& path, const QString& extra = {}) {
        return show(path, QStringLiteral("<audio id=tone src=\"%1\" loop autoplay></audio>%2")
                              .arg(WebEngineWorld::toneAddress(), extra));
    }
    bool tonePlaying() {
        return waitUntil([this] { return pageWorld(QStringLiteral("String(!tone.paused)")) == u"true"; }, 10s);
    }
};

const QString kMediaRead = QStringLiteral("The requested media state was read back from every affected element.");

TEST_F(BrowserPageControlsTest, APauseHoldsAgainstThePageAndAToggleFollowsWhatPlays) {
    if (world.soundUnavailable) GTEST_FAIL() << world.soundUnavailable->toStdString();
    ASSERT_TRUE(showTone(QStringLiteral("/tone")));
    ASSERT_TRUE(tonePlaying());

    QJsonObject result = media(QStringLiteral("Pause"));
    EXPECT_EQ(result.value("status"), QJsonValue("succeeded")) << printed(result);
    EXPECT_EQ(result.value("note"), QJsonValue(kMediaRead));
    EXPECT_EQ(result.value("media_action"), QJsonValue("pause"));
    EXPECT_EQ(result.value("affected"), QJsonValue(1));
    EXPECT_EQ(result.value("settle_readbacks"), QJsonValue(2));
    // The page's own attempt to play again is undone by the guard left in the page.
    EXPECT_EQ(pageWorld(QStringLiteral("tone.play().catch(() => {}); setTimeout(() => tone.play(), 100); 'set'")),
              QStringLiteral("set"));
    // Looked at once it has all settled: between a play() and the guard's answer to it the
    // element is briefly playing, which a poll could catch.
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(pageWorld(QStringLiteral("String(tone.paused)")), QStringLiteral("true"));

    // Paused, a toggle plays, proven by two readings and the tone moving on.
    result = media(QStringLiteral("toggle"));
    EXPECT_EQ(result.value("status"), QJsonValue("succeeded")) << printed(result);
    EXPECT_EQ(result.value("media_action"), QJsonValue("play"));
    EXPECT_EQ(result.value("requested_action"), QJsonValue("toggle"));
    EXPECT_EQ(script(QStringLiteral("String(typeof window.__quillmereMediaPauseGuard)")),
              std::optional<QString>(QStringLiteral("undefined")));
    ASSERT_TRUE(tonePlaying());

    // Playing, a toggle pauses.
    result = media(QStringLiteral("toggle"));
    EXPECT_EQ(result.value("status"), QJsonValue("succeeded")) << printed(result);
    EXPECT_EQ(result.value("media_action"), QJsonValue("pause"));
    EXPECT_EQ(pageWorld(QStringLiteral("String(tone.paused)")), QStringLiteral("true"));
}

TEST_F(BrowserPageControlsTest, AMuteHoldsAgainstThePageUnlessThePageFightsEveryCorrection) {
    if (world.soundUnavailable) GTEST_FAIL() << world.soundUnavailable->toStdString();
    // A page that unmutes now and then stays muted.
    ASSERT_TRUE(showTone(QStringLiteral("/loud"),
                         QStringLiteral("<script>setInterval(() => { tone.muted = false; }, 300);</script>")));
    ASSERT_TRUE(tonePlaying());
    QJsonObject result = media(QStringLiteral("mute"));
    EXPECT_EQ(result.value("status"), QJsonValue("succeeded")) << printed(result);
    QThread::msleep(700);
    EXPECT_EQ(pageWorld(QStringLiteral("String(tone.muted)")), QStringLiteral("true"));

    // An unmute replaces the guard: the page's own mute is undone.
    result = media(QStringLiteral("unmute"));
    EXPECT_EQ(result.value("status"), QJsonValue("succeeded")) << printed(result);
    EXPECT_EQ(pageWorld(QStringLiteral("tone.muted = true; 'set'")), QStringLiteral("set"));
    EXPECT_TRUE(waitUntil([this] { return pageWorld(QStringLiteral("String(tone.muted)")) == u"false"; }, 2s));

    // A page that answers every change with its own is not fought for ever: the guard stands
    // down, the page stays responsive, and nothing claims the mute held.
    ASSERT_TRUE(showTone(QStringLiteral("/stubborn"),
                         QStringLiteral("<script>tone.addEventListener('volumechange', () => { tone.muted = false; "
                                        "});</script>")));
    ASSERT_TRUE(tonePlaying());
    result = media(QStringLiteral("mute"));
    EXPECT_EQ(result.value("status"), QJsonValue("uncertain")) << printed(result);
    EXPECT_EQ(pageWorld(QStringLiteral("String(tone.muted)")), QStringLiteral("false"));
}

TEST_F(BrowserPageControlsTest, APageWithoutLoadedMediaOrNoLongerBoundIsRefused) {
    const QJsonObject none{{"error", "No video or audio is on this page."}, {"status", "failed"}, {"verified", false}};
    ASSERT_TRUE(show(QStringLiteral("/quiet"), QStringLiteral("<p>nothing plays</p>")));
    EXPECT_EQ(media(QStringLiteral("pause")), none);
    // An element that loaded nothing is not affected, and no guard is left behind.
    ASSERT_TRUE(show(QStringLiteral("/unloaded"), QStringLiteral("<video id=v></video>")));
    EXPECT_EQ(media(QStringLiteral("pause")), none);
    EXPECT_EQ(media(QStringLiteral("toggle")), none);
    EXPECT_EQ(script(QStringLiteral("String(typeof window.__quillmereMediaPauseGuard)")),
              std::optional<QString>(QStringLiteral("undefined")));

    const QJsonObject moved =
        QCoro::waitFor(automation->pageMedia(QStringLiteral("pause"), address(), generation() - 1, {}));
    EXPECT_EQ(moved, (QJsonObject{{"error", "The browser page changed before the action, so Quillmere stopped."}}));
}

TEST_F(BrowserPageControlsTest, ABoundLinkIsLoadedByTheCardAndAControlIsClickedInThePage) {
    world.fixture.setPage(QStringLiteral("/next"), HttpsFixture::htmlPage(QStringLiteral("Next"), QStringLiteral("x")));
    const QString page = QStringLiteral(
        "<a id=go href='/next' onclick='window.clicks = (window.clicks || 0) + 1'>Go on</a>"
        "<button id=b onclick='document.title = \"pressed \" + (++window.pressed)'>Press me</button>"
        "<a id=bare onclick='document.title = \"bare\"'>Bare anchor</a>"
        "<a href='https://10.0.0.5/x'>Private place</a>"
        "<script>window.pressed = 0</script>");
    ASSERT_TRUE(show(QStringLiteral("/controls"), page));

    // A button: clicked once by script; nothing proves what it did.
    std::optional<BrowserElementBinding> bound = bindClick(QStringLiteral("press me"));
    ASSERT_TRUE(bound);
    QJsonObject result = click(*bound, std::nullopt);
    EXPECT_EQ(result.value("status"), QJsonValue("uncertain")) << printed(result);
    EXPECT_EQ(result.value("verified"), QJsonValue(false));
    EXPECT_EQ(result.value("note"), QJsonValue("The click was dispatched to the bound element, but its resulting page "
                                               "or application state was not verified."));
    EXPECT_EQ(result.value("click_dispatched"), QJsonValue(true));
    EXPECT_EQ(result.value("is_anchor_nav"), QJsonValue(false));
    EXPECT_EQ(result.value("clicked"), QJsonValue("press me"));
    EXPECT_TRUE(waitUntil([this] { return card->engine()->title() == u"pressed 1"; }));
    // Its token served once.
    result = click(*bound, std::nullopt);
    EXPECT_EQ(result.value("error"), QJsonValue("The exact one-use DOM binding is missing or was already used."));

    // An anchor without a destination is a control like the button.
    bound = bindClick(QStringLiteral("bare anchor"));
    ASSERT_TRUE(bound);
    result = click(*bound, std::nullopt);
    EXPECT_EQ(result.value("click_dispatched"), QJsonValue(true)) << printed(result);
    EXPECT_TRUE(waitUntil([this] { return card->engine()->title() == u"bare"; }));

    // A destination other than the one bound is refused before anything moves.
    bound = bindClick(QStringLiteral("go on"));
    ASSERT_TRUE(bound);
    result = click(*bound, kWebEngineCardHost + QStringLiteral("/elsewhere"));
    EXPECT_EQ(result.value("error"), QJsonValue("The bound link destination changed before the click."));

    // A private destination is refused by the policy, with nothing loaded.
    bound = bindClick(QStringLiteral("private place"));
    ASSERT_TRUE(bound);
    const int privateBefore = world.privateNetwork.connectionCount();
    result = click(*bound, bound->href);
    EXPECT_EQ(result.value("status"), QJsonValue("failed")) << printed(result);
    EXPECT_EQ(result.value("verified"), QJsonValue(true));
    EXPECT_EQ(result.value("error"), QJsonValue("That link points to a destination the canvas browser will not load, "
                                                "so the click was not performed."));
    EXPECT_EQ(world.privateNetwork.connectionCount(), privateBefore);

    // The link: never clicked in the page, loaded once by the card and proven.
    const quint64 before = card->navigationState().navigationGeneration;
    bound = bindClick(QStringLiteral("go on"));
    ASSERT_TRUE(bound);
    ASSERT_EQ(bound->href, kWebEngineCardHost + QStringLiteral("/next"));
    result = click(*bound, bound->href);
    EXPECT_EQ(result.value("status"), QJsonValue("succeeded")) << printed(result);
    EXPECT_EQ(result.value("click_dispatched"), QJsonValue(false));
    EXPECT_EQ(result.value("is_anchor_nav"), QJsonValue(true));
    EXPECT_EQ(result.value("navigated_to"), QJsonValue(kWebEngineCardHost + QStringLiteral("/next")));
    EXPECT_EQ(card->navigationState().navigationGeneration, before + 1);
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/next")), 1);
}

}  // namespace
}  // namespace qm::test
