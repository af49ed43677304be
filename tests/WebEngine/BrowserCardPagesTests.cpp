#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Page/BrowserCardPageAutomation.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Foundation/Runtime/Clock.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Voice/Audio/PrivatePulseServer.h"
#include "WebEngine/WebEngineCardTest.h"
#include "WebEngine/WebEngineWorld.h"
#include "WebPages/WebEngineBrowserEngine.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

const QString kFinishedNote = QStringLiteral("The requested public page finished loading and was read back.");
const QString kUnverifiedNote =
    QStringLiteral("The navigation was dispatched, but its final authorized page was not verified.");
const QString& kPublicHost = kWebEngineCardHost;

using BrowserCardPagesTest = WebEngineCardTest;

// Neither the page's loopback image nor its private frame reaches a listener; the page itself
// loads and its receipt vouches for it.
TEST_F(BrowserCardPagesTest, APublicPageLoadsWhileItsLoopbackAndPrivatePartsReachNothing) {
    const int loopbackBefore = world.loopbackTarget.connectionCount();
    const int privateBefore = world.privateNetwork.connectionCount();
    const int elsewhereBefore = world.elsewhere.connectionCount();
    world.fixture.setPage(
        QStringLiteral("/embedded"),
        HttpsFixture::htmlPage(QStringLiteral("Embedded"),
                               QStringLiteral("<p>Public words</p><img src=\"https://127.0.0.1:%1/x\">"
                                              "<iframe src=\"https://priv.quillmere-fixture.net/frame\"></iframe>")
                                   .arg(world.loopbackTarget.port())));
    const QString address = kPublicHost + QStringLiteral("/embedded");
    const QJsonObject receipt = open(address);
    EXPECT_EQ(receipt.value("status"), QJsonValue("succeeded"));
    EXPECT_EQ(receipt.value("verified"), QJsonValue(true));
    EXPECT_EQ(receipt.value("note"), QJsonValue(kFinishedNote));
    EXPECT_EQ(receipt.value("navigated_to"), QJsonValue(address));
    EXPECT_EQ(card->pageTitle(), QStringLiteral("Embedded"));
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/embedded")), 1);

    // Give the image and the frame every chance to go out.
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(world.loopbackTarget.connectionCount(), loopbackBefore);
    EXPECT_EQ(world.privateNetwork.connectionCount(), privateBefore);
    EXPECT_EQ(world.elsewhere.connectionCount(), elsewhereBefore);
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/frame")), 0);
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/x")), 0);
}

TEST_F(BrowserCardPagesTest, ARedirectToAPrivateHostIsNeverVouchedFor) {
    const int privateBefore = world.privateNetwork.connectionCount();
    world.fixture.setPage(QStringLiteral("/hop"),
                          HttpsFixture::redirect(QStringLiteral("https://priv.quillmere-fixture.net/inside")));
    const QJsonObject receipt = open(kPublicHost + QStringLiteral("/hop"));
    EXPECT_EQ(receipt.value("status"), QJsonValue("uncertain"));
    EXPECT_EQ(receipt.value("verified"), QJsonValue(false));
    EXPECT_EQ(receipt.value("note"), QJsonValue(kUnverifiedNote));
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/hop")), 1);
    EXPECT_EQ(world.privateNetwork.connectionCount(), privateBefore);
    EXPECT_FALSE(card->engine()->url().host().startsWith(QStringLiteral("priv.")));
}

// Sixty links, the second and fifth with a heading: a reading numbers the first forty, and a
// click opens only the link as it was read.
TEST_F(BrowserCardPagesTest, APageIsReadIntoNumberedLinksAndALinkOpensOnlyAsRead) {
    QString body;
    for (int i = 1; i <= 60; ++i) {
        const QString text = QStringLiteral("Item number %1").arg(i);
        const QString heading = i == 2 || i == 5 ? QStringLiteral("<h3>%1</h3>").arg(text) : text;
        body += QStringLiteral("<div><a id=\"l%1\" href=\"/item/%1\">%2</a></div>").arg(i).arg(heading);
    }
    world.fixture.setPage(QStringLiteral("/list"), HttpsFixture::htmlPage(QStringLiteral("Sixty links"), body));
    world.fixture.setPage(QStringLiteral("/item/2"),
                          HttpsFixture::htmlPage(QStringLiteral("Second"), QStringLiteral("<p>Item two</p>")));
    const QString list = kPublicHost + QStringLiteral("/list");
    ASSERT_EQ(open(list).value("status"), QJsonValue("succeeded"));

    const QJsonObject reading = QCoro::waitFor(automation->readPageResult(std::nullopt, std::nullopt));
    EXPECT_EQ(reading.keys(), QStringList({"link_targets", "links", "navigation_evidence", "page_text",
                                           "search_results", "title", "url"}));
    EXPECT_EQ(reading.value("title"), QJsonValue("Sixty links"));
    EXPECT_EQ(reading.value("url"), QJsonValue(list));
    const QJsonArray links = reading.value("links").toArray();
    ASSERT_EQ(links.size(), 40);
    EXPECT_EQ(links.first(), QJsonValue("1. Item number 1"));
    EXPECT_EQ(links.last(), QJsonValue("40. Item number 40"));
    EXPECT_EQ(reading.value("search_results").toArray(), QJsonArray({"1. Item number 2", "2. Item number 5"}));
    const QString second = kPublicHost + QStringLiteral("/item/2");
    EXPECT_EQ(reading.value("link_targets").toArray().at(1).toObject().value("href"), QJsonValue(second));

    const QJsonObject clicked =
        QCoro::waitFor(automation->clickLinkAndAwaitReceipt(2, QStringLiteral("page_link"), second, {}));
    EXPECT_EQ(clicked.value("status"), QJsonValue("succeeded")) << QJsonDocument(clicked).toJson().toStdString();
    EXPECT_EQ(card->engine()->url().toString(), second);
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/item/2")), 1);

    // Back on the list, whose second link now leads elsewhere: the confirmed address no longer
    // matches the reading, and nothing opens.
    ASSERT_EQ(open(list).value("status"), QJsonValue("succeeded"));
    std::optional<bool> changed;
    card->engine()->runJavaScript(QStringLiteral("document.getElementById('l2').href = '/item/7'; true"),
                                  BrowserEngine::pageWorld, [&changed](const QVariant&, bool ok) { changed = ok; });
    ASSERT_TRUE(waitUntil([&changed] { return changed.has_value(); }));
    const QJsonObject reread = QCoro::waitFor(automation->readPageResult(std::nullopt, std::nullopt));
    ASSERT_EQ(reread.value("link_targets").toArray().at(1).toObject().value("href"),
              QJsonValue(kPublicHost + QStringLiteral("/item/7")));
    EXPECT_EQ(automation->clickLink(2, QStringLiteral("page_link"), second, {}),
              (QJsonObject{{"error",
                            "That numbered link changed after confirmation. Read the page again before "
                            "clicking."}}));
    waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(card->engine()->url().toString(), list);
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/item/7")), 0);
}

// Typed words search the default engine, here the fixture under its name; its results page
// shows the query in its box, which the card reads back before it calls the search verified.
TEST_F(BrowserCardPagesTest, ATypedSearchIsVerifiedByItsResultsPagesVisibleBox) {
    world.fixture.setPage(
        QStringLiteral("/search"),
        HttpsFixture::htmlPage(QStringLiteral("Results"), QStringLiteral("<form><input name=\"q\" id=\"q\"></form>"
                                                                         "<script>q.value = new URLSearchParams("
                                                                         "location.search).get('q')</script>")));
    const QString words = QStringLiteral("rivers & lakes");
    const std::optional<QUrl> results = BrowserNodeModel::destination(words);
    ASSERT_TRUE(results);
    EXPECT_EQ(results->host(), QStringLiteral("www.google.com"));
    const QString address = results->toString(QUrl::FullyEncoded);
    const QJsonObject navigation = open(address);
    ASSERT_EQ(navigation.value("status"), QJsonValue("succeeded"));
    const QJsonObject verified =
        QCoro::waitFor(card->verifySearchResult(words, navigation, std::make_shared<EffectCancellationToken>()));
    EXPECT_EQ(verified.value("browser_search_verified"), QJsonValue(true))
        << QJsonDocument(verified).toJson().toStdString();
    EXPECT_EQ(verified.value("note"),
              QJsonValue("The requested search page and its exact visible query were read back."));

    // Another query in the box is no verification.
    const QJsonObject other = QCoro::waitFor(
        card->verifySearchResult(QStringLiteral("rivers"), navigation, std::make_shared<EffectCancellationToken>()));
    EXPECT_EQ(other.value("browser_search_verified"), QJsonValue(false));
}

// A page that plays a looping sound is heard by the canvas's media probe, and its sound
// reaches the sound server.
TEST(BrowserCardAudioTest, ALoopingSoundCountsAsBrowserAudioPlaying) {
    WebEngineWorld& world = WebEngineWorld::instance();
    if (world.soundUnavailable) GTEST_FAIL() << world.soundUnavailable->toStdString();
    world.fixture.setPage(
        QStringLiteral("/sound"),
        HttpsFixture::htmlPage(
            QStringLiteral("Sound"),
            QStringLiteral("<audio src=\"%1\" loop autoplay></audio>").arg(WebEngineWorld::toneAddress())));
    QQmlEngine qml;
    BrowserEngine::installFactory(WebEngineBrowserEngine::factory(qml));
    QTemporaryDir folder;
    Clock& clock = Clock::system();
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    workspaces.replaceForTesting({}, std::nullopt);
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};

    const auto probe = [&store] { return QCoro::waitFor(store.anyBrowserAudioPlaying()); };
    EXPECT_FALSE(probe());  // no browser cards
    const CanvasNode node =
        store.addBrowserCommitted(QUrl(kPublicHost + QStringLiteral("/sound")), std::nullopt, false, true);
    const std::shared_ptr<BrowserNodeModel> model = std::get<BrowserNodeContent>(node.content).model;
    ASSERT_TRUE(model && model->engine());
    QQuickWindow window;
    auto* item = qobject_cast<QQuickItem*>(model->engine()->visualItem());
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(400, 300));
    window.resize(400, 300);
    window.show();

    EXPECT_TRUE(waitUntil([&probe] { return probe(); }, 30s));
    const auto playing = [&world] {
        const std::optional<QString> inputs =
            world.sound->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
        return inputs && !inputs->trimmed().isEmpty();
    };
    EXPECT_TRUE(waitUntil(playing, 10s));

    // Muted, it is heard no more.
    model->runPageScript(QStringLiteral("document.querySelector('audio').muted = true"));
    EXPECT_TRUE(waitUntil([&probe] { return !probe(); }, 10s));
    BrowserEngine::installFactory({});
}

}  // namespace
}  // namespace qm::test
