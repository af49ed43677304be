#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/YouTube/YouTubePlayback.h"
#include "Canvas/YouTube/YouTubePlaybackPolicy.h"
#include "Support/TestSupport.h"
#include "WebEngine/WebEngineCardTest.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

const QString kSiteVideo = QStringLiteral("ndrive01");
const QString kSiteOtherVideo = QStringLiteral("other0002");
const QString kSiteTitle = QStringLiteral("Mira Vale - Night Drive (Official Video)");

std::string sitePrinted(const QJsonObject& object) { return QJsonDocument(object).toJson().toStdString(); }

QString siteWatch(const QString& id) {
    return QStringLiteral("https://") + YouTubePlaybackPolicy::canonicalHost() + QStringLiteral("/watch?v=") + id;
}

QString siteResult(const QString& title, const QString& href, const QString& channel) {
    return QStringLiteral(
               "<ytd-video-renderer style=\"display:block;margin:8px\"><h3><a id=\"video-title\" "
               "href=\"%2\" title=\"%1\">%1</a></h3><ytd-channel-name><a href=\"/@%3\">%3</a>"
               "</ytd-channel-name></ytd-video-renderer>")
        .arg(title.toHtmlEscaped(), href.toHtmlEscaped(), channel.toHtmlEscaped());
}

HttpsFixture::Response siteResults(const QString& query, const QString& results) {
    return HttpsFixture::htmlPage(query + QStringLiteral(" - YouTube"),
                                  QStringLiteral("<ytd-search style=\"display:block\">%1</ytd-search>").arg(results));
}

// A watch page: the clip in "#movie_player", and the few player methods the card calls,
// over the media element.
HttpsFixture::Response siteWatchPage(const QString& id, const QString& title) {
    return HttpsFixture::htmlPage(
        title + QStringLiteral(" - YouTube"),
        QStringLiteral(
            "<div id=\"movie_player\" class=\"html5-video-player\" style=\"width:480px\">"
            "<video class=\"html5-main-video\" src=\"/media/night-drive.webm\" autoplay playsinline "
            "style=\"width:480px;height:270px;background:#000\"></video>"
            "<button class=\"ytp-play-button\">Play</button></div>"
            "<ytd-watch-metadata><h1><yt-formatted-string>%2</yt-formatted-string></h1></ytd-watch-metadata>"
            "<script>"
            "const player = document.getElementById('movie_player');"
            "const video = player.querySelector('video');"
            "player.getVideoData = () => ({video_id: '%1'});"
            "player.getPlayerState = () => video.ended ? 0 : video.paused ? 2 : 1;"
            "player.playVideo = () => { video.play().catch(() => {}); };"
            "player.unMute = () => { video.muted = false; };"
            "player.setVolume = (v) => { video.volume = v / 100; };"
            "player.querySelector('.ytp-play-button').onclick = () => video.paused ? video.play() : video.pause();"
            "</script>")
            .arg(id, title.toHtmlEscaped()));
}

HttpsFixture::Response siteClip() {
    QFile file(QStringLiteral(QM_WEBENGINE_MEDIA_DIR "/night-drive.webm"));
    HttpsFixture::Response response;
    if (!file.open(QIODevice::ReadOnly)) {
        response.status = 404;
        return response;
    }
    response.headers = {{"Content-Type", "video/webm"}, {"Cache-Control", "no-store"}};
    response.body = file.readAll();
    return response;
}

void saveScreenshotIfAsked(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("QM_UI_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// The video site on the fixture: one results page per query it knows, the watch page of the
// requested video and the clip it plays. Media may start without a gesture on this card.
class YouTubePlaybackOnCardTest : public WebEngineCardTest {
protected:
    YouTubePlaybackOnCardTest() { options.supportsAutomatedMediaPlayback = true; }

    void SetUp() override {
        WebEngineCardTest::SetUp();
        HttpsFixture& site = world.fixture;
        site.setPage(QStringLiteral("/results?search_query=Night%20Drive%20by%20Mira%20Vale"),
                     siteResults(QStringLiteral("Night Drive by Mira Vale"),
                                 siteResult(QStringLiteral("Night Drive (Cover)"), QStringLiteral("/watch?v=cover0001"),
                                            QStringLiteral("Late Covers")) +
                                     siteResult(kSiteTitle, QStringLiteral("/watch?v=ndrive01&list=RDndrive01&index=1"),
                                                QStringLiteral("Mira Vale"))));
        site.setPage(QStringLiteral("/results?search_query=Night%20Drive"),
                     siteResults(QStringLiteral("Night Drive"),
                                 siteResult(QStringLiteral("Night Drive"), QStringLiteral("/watch?v=first0001"),
                                            QStringLiteral("Channel One")) +
                                     siteResult(QStringLiteral("Night Drive"), QStringLiteral("/watch?v=second002"),
                                                QStringLiteral("Channel Two"))));
        site.setPage(QStringLiteral("/watch?v=ndrive01"), siteWatchPage(kSiteVideo, kSiteTitle));
        site.setPage(QStringLiteral("/media/night-drive.webm"), siteClip());
    }

    // Polls as play_media does: every half second, at most 60 times, until verified or refused.
    QJsonObject verifyUntilDecided(const QUuid& id, const QString& query) {
        QJsonObject answer;
        for (int poll = 0; poll < 60; ++poll) {
            QCoro::waitFor(Clock::system().sleep(500ms));
            answer = QCoro::waitFor(card->verifyYouTubePlayback(id, query));
            if (answer.value(QStringLiteral("verified")) == QJsonValue(true) ||
                answer.value(QStringLiteral("identity_mismatch")) == QJsonValue(true))
                break;
        }
        return answer;
    }
};

TEST_F(YouTubePlaybackOnCardTest, TheExactResultPlaysAtItsCanonicalAddressAndAnotherVideoIsASourceMismatch) {
    const YouTubePlayRequest request{
        .query = QStringLiteral("Night Drive by Mira Vale"),
        .title = QStringLiteral("Night Drive"),
        .artist = QStringLiteral("Mira Vale"),
        .catalogIdentities = {{QStringLiteral("Night Drive"), QStringLiteral("Mira Vale")}},
        .authoritativeUserIntent = QStringLiteral("play Night Drive by Mira Vale on YouTube"),
    };
    const std::optional<QUuid> id = card->searchAndPlayYouTube(request);
    ASSERT_TRUE(id);
    const QJsonObject played = verifyUntilDecided(*id, request.query);
    EXPECT_EQ(played.value("status"), QJsonValue("succeeded")) << sitePrinted(played);
    EXPECT_EQ(played.value("url"), QJsonValue(siteWatch(kSiteVideo)));
    EXPECT_EQ(played.value("title"), QJsonValue(kSiteTitle));
    // The result's playlist never reached the page: the card loaded the watch page alone.
    EXPECT_EQ(address(), siteWatch(kSiteVideo));
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/watch?v=ndrive01&list=RDndrive01&index=1")), 0);
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/watch?v=cover0001")), 0);
    QCoro::waitFor(Clock::system().sleep(300ms));
    saveScreenshotIfAsked(window.grabWindow(), QStringLiteral("youtube-playing-card"));

    // The page moves itself on to another video: paused, and never claimed.
    bool moved = false;
    card->engine()->runJavaScript(
        QStringLiteral("history.pushState(null, '', '/watch?v=%1'); true").arg(kSiteOtherVideo),
        BrowserEngine::pageWorld, [&](const QVariant&, bool ok) { moved = ok; });
    ASSERT_TRUE(waitUntil([&] { return moved && address() == siteWatch(kSiteOtherVideo); }));
    const QJsonObject mismatch = QCoro::waitFor(card->verifyYouTubePlayback(*id, request.query));
    EXPECT_EQ(mismatch.value("status"), QJsonValue("uncertain")) << sitePrinted(mismatch);
    EXPECT_EQ(mismatch.value("source_mismatch"), QJsonValue(true));
    EXPECT_EQ(mismatch.value("safety_pause_requested"), QJsonValue(true));
    EXPECT_EQ(mismatch.value("safety_pause_verified"), QJsonValue(true));
    EXPECT_FALSE(card->youtubePlaybackRequestID().has_value());
}

TEST_F(YouTubePlaybackOnCardTest, TwoExactResultsOnUnnamedChannelsAreRefusedBeforeAnyClick) {
    const YouTubePlayRequest request{.query = QStringLiteral("Night Drive"),
                                     .title = QStringLiteral("Night Drive"),
                                     .authoritativeUserIntent = QStringLiteral("play Night Drive on YouTube")};
    const std::optional<QUuid> id = card->searchAndPlayYouTube(request);
    ASSERT_TRUE(id);
    const QJsonObject refused = verifyUntilDecided(*id, request.query);
    EXPECT_EQ(refused.value("error"),
              QJsonValue("YouTube found multiple distinct exact results for that title. Ask for the artist or another "
                         "identifying detail before playing anything."))
        << sitePrinted(refused);
    EXPECT_EQ(refused.value("ambiguous_identity"), QJsonValue(true));
    EXPECT_TRUE(YouTubePlaybackPolicy::isYouTubeSearchURL(address(), request.query));
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/watch?v=first0001")), 0);
    EXPECT_EQ(world.fixture.requestCount(QStringLiteral("/watch?v=second002")), 0);
}

}  // namespace
}  // namespace qm::test
