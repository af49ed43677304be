// play_media over a real canvas whose browser cards run scripted engines: the card chosen or
// made, the request started with the gate's own catalog identities, and every way the wait ends.
#include <chrono>

#include <QJsonArray>
#include <QThread>

#include "Canvas/YouTube/YouTubePlaybackPolicy.h"
#include "Orchestrator/Authority/ConfirmationGatePolicy.h"
#include "Orchestrator/BrowserTools/BrowserToolsFixture.h"
#include "Orchestrator/ScreenTools/MediaPlaybackTools.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

class MediaPlaybackToolsTest : public BrowserToolsTest {
protected:
    void SetUp() override {
        BrowserToolsTest::SetUp();
        HostResolver::install(&mediaResolver);
    }
    void TearDown() override {
        // The new card's waits run on the real clock; let them see their request gone.
        for (int i = 0; i < 30; ++i) {
            QThread::msleep(10);
            settle();
        }
        BrowserToolsTest::TearDown();
    }

    // Moves the handler's clock on until the call answers.
    QJsonObject finish(RunningCall& call, int halfSeconds = 80) {
        for (int step = 0; step < halfSeconds * 10 && !call.done(); ++step) {
            clock.advance(50ms);
            settle();
        }
        return call.result();
    }
    // The browser card play_media made: the one beside Front and Back.
    std::shared_ptr<BrowserNodeModel> madeCard() const {
        for (const CanvasNode& node : canvas.nodes()) {
            if (node.id != front.id && node.id != back.id && node.isBrowser())
                return std::get<BrowserNodeContent>(node.content).model;
        }
        return nullptr;
    }

    // The video site's www host resolves like any public site.
    class MediaResolver final : public HostResolver {
    public:
        HostResolution resolve(const QString&) override {
            return HostResolution{{QByteArray("\xC6\x33\x63\x07", 4)}, {}};
        }
    } mediaResolver;
};

const QJsonObject kBlueRiver{{"query", "blue river"}, {"title", "blue river"}};

TEST_F(MediaPlaybackToolsTest, TheModelsCatalogIdentitiesChangeNothingAndACancelAnswersCancelled) {
    QJsonObject sent = kBlueRiver;
    sent.insert("_catalog_identities", QJsonArray{QJsonObject{{"title", "evil"}}});
    sent.insert("_authoritative_catalog_identities", QJsonArray{QJsonObject{{"title", "evil"}, {"artist", "mallory"}}});
    bool cancel = false;
    RunningCall call(orchestrator->execute(QStringLiteral("play_media"), sent,
                                           trustedWords(QStringLiteral("play blue river on youtube")),
                                           [&] { return cancel; }));
    ASSERT_TRUE(waitUntil([&] { return madeCard() != nullptr; }));
    const std::shared_ptr<BrowserNodeModel> card = madeCard();
    EXPECT_TRUE(card->supportsAutomatedMediaPlayback);
    EXPECT_EQ(canvas.camera().focusedNodeID(), card->id);
    ScriptedBrowserEngine& engine = *static_cast<ScriptedBrowserEngine*>(card->engine());
    ASSERT_EQ(engine.loads.size(), 1);
    EXPECT_TRUE(YouTubePlaybackPolicy::isYouTubeSearchURL(engine.loads.first().toString(QUrl::FullyEncoded),
                                                          QStringLiteral("blue river")));
    ASSERT_FALSE(card->youtubePlayback().catalogIdentities.isEmpty());
    for (const auto& identity : card->youtubePlayback().catalogIdentities) {
        EXPECT_NE(identity.title, QStringLiteral("evil"));
        EXPECT_NE(identity.artist, QStringLiteral("mallory"));
    }

    cancel = true;
    const QJsonObject result = finish(call, 4);
    EXPECT_EQ(result.value("status"), QStringLiteral("cancelled")) << json(result);
    EXPECT_EQ(result.value("note"), QStringLiteral("YouTube playback was cancelled before a verified video started."));
    EXPECT_FALSE(card->youtubePlaybackRequestID().has_value());
}

// The card adopted the watch page it showed and started its video itself: a cancel then
// pauses that page and cannot claim that nothing changed.
TEST_F(MediaPlaybackToolsTest, ACancelAfterTheCardStartedAnAdoptedVideoPausesItAndIsUncertain) {
    auto made = std::make_unique<ScriptedBrowserEngine>();
    ScriptedBrowserEngine& engine = *made;
    auto model = std::make_shared<BrowserNodeModel>(std::move(made), std::nullopt, true, true, clock);
    const QString watch = "https://" + YouTubePlaybackPolicy::canonicalHost() + "/watch?v=bluer001";
    engine.showPage(QUrl(watch), "Blue River - YouTube");
    CanvasNode video;
    video.id = model->id;
    video.content = BrowserNodeContent{model};
    video.title = "Video";
    video.z = 2;
    canvas.setNodes({front, back, video});
    int starts = 0;
    int pauses = 0;
    engine.answerScript = [&](const QString& script, quint32) -> std::optional<QVariant> {
        if (script.contains("all_paused")) {
            ++pauses;
            return QVariant(R"({"matched":true,"affected":1,"all_paused":true})");
        }
        if (script.contains("const expectedURL")) {
            ++starts;
            return QVariant(R"({"usedYouTubePlayer":true})");
        }
        if (script.contains("videoID:")) return QVariant(R"({"videoID":"bluer001"})");
        if (script.contains("playbackPosition"))
            return QVariant(QStringLiteral(R"({"active":false,"ad":false,"offline":false,"playbackPosition":0,)"
                                           R"("mediaSource":"","title":"Blue River","url":"%1"})")
                                .arg(watch));
        return QVariant();
    };
    bool cancel = false;
    RunningCall call(orchestrator->execute(QStringLiteral("play_media"), kBlueRiver,
                                           trustedWords(QStringLiteral("play blue river on youtube")),
                                           [&] { return cancel; }));
    for (int step = 0; step < 400 && starts == 0; ++step) {
        clock.advance(50ms);
        settle();
        QThread::usleep(500);
    }
    ASSERT_GT(starts, 0);
    EXPECT_TRUE(engine.loads.isEmpty());
    cancel = true;
    const QJsonObject result = finish(call, 4);
    EXPECT_EQ(result.value("status"), QStringLiteral("uncertain")) << json(result);
    EXPECT_EQ(result.value("partial_changes_possible"), true);
    EXPECT_EQ(result.value("safety_pause_verified"), true);
    EXPECT_TRUE(result.value("note").toString().contains("The exact owned page reported its media paused."));
    EXPECT_EQ(pauses, 1);
}

TEST_F(MediaPlaybackToolsTest, SixtyUnresolvedPollsCancelTheRequestAndSayItTimedOut) {
    RunningCall call = start(ToolName::playMedia, kBlueRiver, trustedWords("play blue river on youtube"));
    const QJsonObject result = finish(call);
    EXPECT_EQ(result.value("status"), QStringLiteral("uncertain")) << json(result);
    EXPECT_EQ(result.value("failure_code"), QStringLiteral("youtube_playback_timeout"));
    EXPECT_EQ(result.value("requested"), QStringLiteral("blue river"));
    EXPECT_EQ(result.value("selection_may_have_committed"), false);
    EXPECT_EQ(result.value("late_navigation_revoked"), false);
    EXPECT_EQ(result.value("note"), QStringLiteral("The requested YouTube watch item did not reach verified, non-ad "
                                                   "durable audible playback within 30 seconds."));
    ASSERT_TRUE(madeCard());
    EXPECT_FALSE(madeCard()->youtubePlaybackRequestID().has_value());
    // What the page said reaches the model only as outside content.
    EXPECT_TRUE(ConfirmationGatePolicy::toolResultMayContainUntrustedContent("play_media", kBlueRiver, result));
}

TEST_F(MediaPlaybackToolsTest, RequestsThatSearchNothing) {
    const qsizetype cards = canvas.nodes().size();
    const struct {
        const char* label;
        QJsonObject args;
        QString words;
        QJsonObject expected;
    } cases[] = {
        {"no title", {{"query", "blue river"}}, "play blue river", {{"error", "What should I play?"}}},
        {"an empty query", {{"query", ""}, {"title", "x"}}, "play", {{"error", "What should I play?"}}},
        {"a replay with no video on the canvas",
         {{"query", "it again"}, {"title", "it again"}},
         "play it again",
         {{"status", "failed"},
          {"verified", false},
          {"error",
           "There is no current canvas video to replay. Quillmere did not turn the deictic replay request "
           "into a catalog search."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(route(ToolName::playMedia, c.args, trustedWords(c.words)), c.expected);
    }
    EXPECT_EQ(canvas.nodes().size(), cards);
}

TEST(MediaPlaybackResultsTest, OutsideTextReachesTheModelOnOneLineAndCapped) {
    QJsonArray many;
    for (int i = 0; i < 10; ++i) many.append(QStringLiteral("Result %1").arg(i));
    const QJsonObject cleaned =
        MediaPlaybackTools::cleanedForModel({{"title", QStringLiteral("Night\nDrive\u202E") + QString(300, u'x')},
                                             {"url", "https://www.youtube.com/watch?v=abc123\r\nX: y"},
                                             {"observed_candidates", many}});
    const QString title = cleaned.value("title").toString();
    EXPECT_TRUE(title.startsWith("Night Drive")) << title.toStdString();
    EXPECT_EQ(title.size(), 240);
    EXPECT_FALSE(cleaned.value("url").toString().contains(u'\n'));
    EXPECT_EQ(cleaned.value("observed_candidates").toArray().size(), 8);
}

}  // namespace
}  // namespace qm::test
