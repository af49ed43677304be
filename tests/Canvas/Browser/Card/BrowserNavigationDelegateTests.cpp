#include <gtest/gtest.h>

#include <QJsonArray>

#include "Canvas/Browser/Card/BrowserCardFixture.h"

namespace qm::test {
namespace {

const QUrl kResults(QStringLiteral("https://www.youtube.com/results?search_query=blue+song+by+the+band"));
const QUrl kWatch(QStringLiteral("https://www.youtube.com/watch?v=abcdef123&t=4"));

class BrowserNavigationDelegateTest : public BrowserCardTest {
protected:
    // A play request that is active and owns the card's navigation.
    QUuid startPlayRequest() {
        const QUuid request = QUuid::createUuid();
        card->youtubePlayback().requestID = request;
        card->registerYouTubeNavigationOwnership(request, {{QStringLiteral("blue song"), QStringLiteral("the band")}});
        card->beginNavigationIntent(ProgrammaticNavigationIntentOwner::youtube(request));
        return request;
    }
};

TEST_F(BrowserNavigationDelegateTest, RefusedDestinationsAreDecidedAtOnceAndOnlyTheMainFrameLeavesEvidence) {
    const struct {
        const char* url;
        bool mainFrame;
    } cases[] = {
        {"http://pub.quillmere-fixture.net/", true},
        {"https://10.0.0.5/", true},
        {"https://127.0.0.1/admin", true},
        {"data:text/html,hi", true},
        {"about:blank", false},
        {"https://192.168.1.1/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        makeCard();
        EXPECT_FALSE(engine->requestNavigation(QUrl(QString::fromUtf8(c.url)), c.mainFrame));
        EXPECT_EQ(resolver.lookups.load(), 0);
        if (c.mainFrame) {
            EXPECT_EQ(evidence().value("allowed"), QJsonValue(false));
            EXPECT_EQ(evidence().value("navigation_authority").toString(), QStringLiteral("cancel"));
            EXPECT_EQ(evidence().value("phase").toString(), QStringLiteral("action"));
        } else {
            EXPECT_TRUE(evidence().isEmpty());
        }
    }
    // A public literal needs no DNS either, and is allowed at once.
    EXPECT_TRUE(engine->requestNavigation(kPublicLiteral));
    EXPECT_EQ(evidence().value("allowed"), QJsonValue(true));
    EXPECT_EQ(resolver.lookups.load(), 0);
}

TEST_F(BrowserNavigationDelegateTest, AMainFrameLoadWhoseNameResolvesPrivatelyIsStopped) {
    ASSERT_TRUE(card->navigate(kPrivatePage.toString(), nullptr));
    // The engine is answered at once; the verdict follows.
    EXPECT_TRUE(engine->requestNavigation(kPrivatePage));
    engine->startProvisional();
    EXPECT_EQ(engine->stops, 0);
    settle();
    EXPECT_EQ(engine->stops, 1);
    EXPECT_FALSE(card->isLoading());
    EXPECT_EQ(evidence().value("allowed"), QJsonValue(false));
    EXPECT_EQ(evidence().value("requested_url").toString(), kPrivatePage.toString());
    EXPECT_EQ(evidence().value("resolved_addresses").toArray(), QJsonArray{QStringLiteral("10.0.0.5")});
    EXPECT_EQ(evidence().value("navigation_authority").toString(), QStringLiteral("cancel"));
    EXPECT_TRUE(state().programmaticNavigationAuthorities.approvedByURL.empty());
}

TEST_F(BrowserNavigationDelegateTest, ARedirectToAPrivateHostStopsTheLoadItBelongsTo) {
    ASSERT_TRUE(card->navigate(kPublicPage.toString(), nullptr));
    ASSERT_TRUE(engine->requestNavigation(kPublicPage));
    engine->startProvisional();
    settle();
    EXPECT_EQ(evidence().value("allowed"), QJsonValue(true));
    EXPECT_TRUE(engine->requestNavigation(QUrl(QStringLiteral("https://priv.quillmere-fixture.net/landing"))));
    settle();
    EXPECT_EQ(engine->stops, 1);
    EXPECT_EQ(evidence().value("allowed"), QJsonValue(false));
    EXPECT_EQ(evidence().value("requested_url").toString(),
              QStringLiteral("https://priv.quillmere-fixture.net/landing"));
}

TEST_F(BrowserNavigationDelegateTest, ALateRefusalStopsNothingThatCameAfterIt) {
    // A sub-frame cannot be stopped alone; the main page stays and keeps its evidence.
    loadThrough(kPublicPage);
    const QJsonObject mainEvidence = evidence();
    EXPECT_TRUE(engine->requestNavigation(kPrivatePage, false));
    settle();
    EXPECT_EQ(engine->stops, 0);
    EXPECT_EQ(evidence(), mainEvidence);

    // A refused main-frame load the user already left is not stopped under the new page.
    EXPECT_TRUE(engine->requestNavigation(kPrivatePage));
    EXPECT_TRUE(engine->requestNavigation(kPublicLiteral));
    settle();
    EXPECT_EQ(engine->stops, 0);
}

TEST_F(BrowserNavigationDelegateTest, ANavigationOfAnOlderIntentIsCancelledAndRecordsNothing) {
    ASSERT_TRUE(card->navigate(kPublicPage.toString(), nullptr));
    ASSERT_TRUE(card->navigate(QStringLiteral("https://198.51.99.7/next"), nullptr));
    // The first navigation's question arrives under its own, older binding.
    EXPECT_FALSE(engine->requestNavigation(kPublicPage));
    EXPECT_TRUE(evidence().isEmpty());
    // Its binding was used up: the same address again is judged with the card's intent now.
    EXPECT_TRUE(engine->requestNavigation(kPublicPage));
    settle();
    EXPECT_EQ(evidence().value("navigation_authority").toString(), QStringLiteral("allowIndependent"));

    // An intent that begins while the verdict is out makes the verdict's navigation stale.
    makeCard();
    ASSERT_TRUE(card->navigate(kPublicPage.toString(), nullptr));
    EXPECT_TRUE(engine->requestNavigation(kPublicPage));
    card->beginNavigationIntent(ProgrammaticNavigationIntentOwner::youtube(QUuid::createUuid()));
    settle();
    EXPECT_TRUE(evidence().isEmpty());
    EXPECT_EQ(engine->stops, 1);
    EXPECT_TRUE(state().programmaticNavigationAuthorities.approvedByURL.empty());
}

TEST_F(BrowserNavigationDelegateTest, APageLinkWhilePlaybackIsActiveSupersedesThePlayback) {
    const QUuid request = startPlayRequest();
    card->youtubePlayback().query = QStringLiteral("blue song");
    card->youtubePlayback().pendingAutoplay = true;
    const quint64 epoch = state().navigationIntentEpoch;
    EXPECT_TRUE(engine->requestNavigation(kPublicLiteral));
    EXPECT_EQ(evidence().value("navigation_authority").toString(), QStringLiteral("supersedeActiveThenAllow"));
    EXPECT_EQ(state().navigationIntentOwner, ProgrammaticNavigationIntentOwner::independent());
    EXPECT_EQ(state().navigationIntentEpoch, epoch);
    EXPECT_FALSE(card->youtubePlaybackRequestID().has_value());
    EXPECT_FALSE(card->pendingYouTubeAutoplay());
    EXPECT_EQ(card->youtubePlayback().query, QStringLiteral("blue song"));
    ASSERT_TRUE(card->youtubeNavigationOwnerships().record(request));
    EXPECT_TRUE(card->youtubeNavigationOwnerships().record(request)->cancelled);
}

TEST_F(BrowserNavigationDelegateTest, ASubFrameBoundUnderAnotherActiveRequestIsCancelled) {
    const QUrl frame(QStringLiteral("https://198.51.99.9/frame"));
    ASSERT_TRUE(card->performIndependentNavigation(frame.toString(), [] { return true; }));
    card->youtubePlayback().requestID = QUuid::createUuid();  // a play request began since
    EXPECT_FALSE(engine->requestNavigation(frame, false));
    // The binding is used up: the same frame again is judged under the request active now.
    EXPECT_TRUE(engine->requestNavigation(frame, false));
    EXPECT_TRUE(evidence().isEmpty());
}

TEST_F(BrowserNavigationDelegateTest, AnOwnedNavigationPassesOnlyWhileItsRequestIsActiveOrAsItsOwnCleanup) {
    const QUuid request = startPlayRequest();
    EXPECT_TRUE(engine->requestNavigation(kResults));
    settle();
    EXPECT_EQ(evidence().value("navigation_authority").toString(), QStringLiteral("allowOwned"));
    EXPECT_EQ(card->youtubePlaybackRequestID(), request);

    // Cancelled: its late navigations are refused and record nothing.
    card->markYouTubeNavigationOwnershipCancelled(request);
    card->youtubePlayback().requestID.reset();
    card->beginNavigationIntent(ProgrammaticNavigationIntentOwner::revokedYouTube(request));
    const QJsonObject before = evidence();
    EXPECT_FALSE(engine->requestNavigation(kResults));
    EXPECT_EQ(evidence(), before);

    // Its cleanup may leave by its own results page while no request is active.
    card->beginNavigationIntent(ProgrammaticNavigationIntentOwner::youtubeCleanup(request));
    EXPECT_TRUE(card->cleanupNavigationBelongsToRequest(request, kResults, std::nullopt));
    EXPECT_FALSE(card->cleanupNavigationBelongsToRequest(request, kWatch, std::nullopt));
    EXPECT_TRUE(engine->requestNavigation(kResults));
    settle();
    EXPECT_EQ(evidence(), before);  // no longer the active request's: allowed, not recorded
    card->youtubePlayback().requestID = QUuid::createUuid();
    EXPECT_FALSE(engine->requestNavigation(kResults));
}

TEST_F(BrowserNavigationDelegateTest, AnApprovedBindingIsFiledUnderTheNavigationsOwnKey) {
    const QUrl bound(QStringLiteral("HTTPS://198.51.99.7:443"));
    ASSERT_TRUE(card->performIndependentNavigation(bound.toString(), [] { return true; }));
    ASSERT_EQ(state().programmaticNavigationAuthorities.submittedByURL.count(QStringLiteral("https://198.51.99.7/")),
              1u);
    EXPECT_TRUE(engine->requestNavigation(kPublicLiteral));
    EXPECT_TRUE(state().programmaticNavigationAuthorities.submittedByURL.empty());
    EXPECT_EQ(state().programmaticNavigationAuthorities.approvedByURL.count(QStringLiteral("https://198.51.99.7/")),
              1u);
    engine->startProvisional();
    engine->commit(kPublicLiteral);
    EXPECT_TRUE(state().programmaticNavigationAuthorities.approvedByURL.empty());
}

// A destination the card refuses says why and gives the address back to the page it
// stands over, whether the text is refused at once or its name resolves privately later;
// the next load that starts clears the refusal, and an allowed address refuses nothing.
TEST_F(BrowserNavigationDelegateTest, ARefusedDestinationSaysWhyAndTheAddressNamesThePageAgain) {
    const struct {
        const char* typed;
        const char* refusal;
    } cases[] = {
        {"http://pub.quillmere-fixture.net/",
         "Not opened: Only encrypted https destinations are allowed in the canvas browser."},
        {"https://user:secret@pub.quillmere-fixture.net/",
         "Not opened: Credentials embedded in browser URLs are blocked."},
        {"https://10.0.0.5/",
         "Not opened: Private, loopback, link-local, multicast, and reserved addresses are blocked."},
        {"https://[::1", "Not opened: this is neither an address nor a search the browser can open."},
    };
    loadThrough(kPublicPage);
    const QString page = kPublicPage.toString();
    ASSERT_EQ(card->addressText(), page);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_FALSE(card->navigate(QString::fromUtf8(c.typed), nullptr));
        EXPECT_EQ(card->addressRefusal(), QString::fromUtf8(c.refusal));
        EXPECT_EQ(card->addressText(), page);
        EXPECT_TRUE(engine->loads.isEmpty());
    }

    // A name that resolves privately is refused once DNS answers, after the load began.
    engine->startProvisional();
    EXPECT_TRUE(card->addressRefusal().isEmpty());
    ASSERT_TRUE(card->navigate(kPrivatePage.toString(), nullptr));
    EXPECT_EQ(card->addressText(), kPrivatePage.toString());
    EXPECT_TRUE(engine->requestNavigation(kPrivatePage));
    engine->startProvisional();
    settle();
    EXPECT_EQ(engine->stops, 1);
    EXPECT_EQ(
        card->addressRefusal(),
        QStringLiteral("Not opened: DNS returned a private, loopback, link-local, multicast, or reserved address."));
    EXPECT_EQ(card->addressText(), page);

    // The plain request still goes: an allowed address loads and leaves no refusal behind.
    ASSERT_TRUE(card->navigate(QStringLiteral("pub.quillmere-fixture.net/next"), nullptr));
    loadThrough(QUrl(QStringLiteral("https://pub.quillmere-fixture.net/next")));
    EXPECT_TRUE(card->addressRefusal().isEmpty());
    EXPECT_EQ(card->addressText(), QStringLiteral("https://pub.quillmere-fixture.net/next"));
}

}  // namespace
}  // namespace qm::test
