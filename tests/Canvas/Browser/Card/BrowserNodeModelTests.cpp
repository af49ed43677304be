#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include "Canvas/Browser/Card/BrowserCardFixture.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

const QString kSameNote = QStringLiteral("The requested public page finished loading and was read back.");
const QString kRedirectNote =
    QStringLiteral("The requested public page safely redirected and its final destination was read back.");
const QString kStableNote = QStringLiteral(
    "The requested public main document committed to an allowed destination and remained stable while page "
    "subresources continued loading.");
const QString kUnverifiedNote =
    QStringLiteral("The navigation was dispatched, but its final authorized page was not verified.");

using BrowserNodeModelTest = BrowserCardTest;

TEST_F(BrowserNodeModelTest, TypedTextBecomesAnAddressOrAWebSearch) {
    const QString search = BrowserNodeModel::searchHomePage().toString() + QStringLiteral("search?q=");
    const struct {
        const char* typed;
        std::optional<QString> destination;
    } cases[] = {
        {"weather", search + QStringLiteral("weather")},
        {"  cheap flights\n", search + QStringLiteral("cheap%20flights")},
        // A typed plus sign survives as a plus sign, not a space.
        {"c++ tips", search + QStringLiteral("c%2B%2B%20tips")},
        {"a&b=c #d", search + QStringLiteral("a%26b%3Dc%20%23d")},
        {"pub.quillmere-fixture.net/news", QStringLiteral("https://pub.quillmere-fixture.net/news")},
        {"http://pub.quillmere-fixture.net/", QStringLiteral("http://pub.quillmere-fixture.net/")},
        {"ftp://pub.quillmere-fixture.net/", QStringLiteral("ftp://pub.quillmere-fixture.net/")},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QUrl> destination = BrowserNodeModel::destination(QString::fromUtf8(c.typed));
        ASSERT_EQ(destination.has_value(), c.destination.has_value()) << c.typed;
        if (destination) {
            EXPECT_EQ(destination->toString(QUrl::FullyEncoded), *c.destination) << c.typed;
        }
    }
    // The engine receives the very text the user typed.
    const QUrl plus = *BrowserNodeModel::destination(QStringLiteral("c++ tips"));
    EXPECT_EQ(QUrlQuery(plus).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("c++ tips"));
}

TEST_F(BrowserNodeModelTest, ARefusedTypedDestinationLoadsNothingAndLeavesTheCardAsItWas) {
    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    const struct {
        const char* typed;
        EffectCancellationToken* token;
    } cases[] = {
        {"http://pub.quillmere-fixture.net/", nullptr},
        {"ftp://pub.quillmere-fixture.net/", nullptr},
        {"https://10.0.0.5/", nullptr},
        {"https://localhost/", nullptr},
        {"https://pub.quillmere-fixture.net:8443/", nullptr},
        {"https://user:secret@pub.quillmere-fixture.net/", nullptr},
        {"   ", nullptr},
        {"pub.quillmere-fixture.net", cancelled.get()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(card->navigate(QString::fromUtf8(c.typed), c.token)) << c.typed;
        EXPECT_TRUE(engine->loads.isEmpty()) << c.typed;
        EXPECT_EQ(state().navigationIntentEpoch, 0u) << c.typed;
        EXPECT_TRUE(state().programmaticNavigationAuthorities.submittedByURL.empty()) << c.typed;
        EXPECT_EQ(card->addressText(), QString()) << c.typed;
    }
}

TEST_F(BrowserNodeModelTest, ATypedPublicPageIsJudgedLoadedAndReadBack) {
    const quint64 before = state().navigationGeneration;
    ASSERT_TRUE(card->navigate(QStringLiteral("pub.quillmere-fixture.net"), nullptr));
    const QUrl typed(QStringLiteral("https://pub.quillmere-fixture.net"));
    ASSERT_EQ(engine->loads, QList<QUrl>{typed});
    EXPECT_EQ(card->addressText(), typed.toString());
    EXPECT_EQ(state().navigationIntentEpoch, 1u);
    EXPECT_EQ(state().programmaticNavigationAuthorities.submittedByURL.size(), 1u);

    loadThrough(kPublicPage);
    EXPECT_EQ(evidence().value("allowed"), QJsonValue(true));
    EXPECT_EQ(evidence().value("phase").toString(), QStringLiteral("action"));
    EXPECT_EQ(evidence().value("navigation_authority").toString(), QStringLiteral("allowIndependent"));
    EXPECT_EQ(evidence().value("resolved_addresses").toArray(), QJsonArray{QStringLiteral("198.51.99.7")});
    // The binding, keyed as the page the engine names, travelled from submitted to approved
    // and was used up by the commit.
    EXPECT_TRUE(state().programmaticNavigationAuthorities.submittedByURL.empty());
    EXPECT_TRUE(state().programmaticNavigationAuthorities.approvedByURL.empty());
    EXPECT_EQ(state().lastCommittedNavigationURL, kPublicPage.toString());
    EXPECT_EQ(state().lastCommittedNavigationGeneration, state().navigationGeneration);

    const QJsonObject answer = receipt(kPublicPage.toString(), before);
    EXPECT_EQ(answer.value("status").toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(answer.value("verified"), QJsonValue(true));
    EXPECT_EQ(answer.value("note").toString(), kSameNote);
    EXPECT_EQ(answer.value("requested_url").toString(), kPublicPage.toString());
    EXPECT_EQ(answer.value("navigated_to").toString(), kPublicPage.toString());
    EXPECT_EQ(answer.value("navigation_evidence").toObject(), evidence());
}

TEST_F(BrowserNodeModelTest, TheReceiptWaitsForTheCommitAndTellsARedirectFromTheSamePage) {
    const QUrl final(QStringLiteral("https://pub.quillmere-fixture.net/home"));
    ASSERT_TRUE(card->navigate(kPublicPage.toString(), nullptr));
    const QJsonObject answer = receipt(kPublicPage.toString(), 0, {}, [&](int step) {
        if (step == 3) {
            ASSERT_TRUE(engine->requestNavigation(kPublicPage));
            engine->startProvisional();
        }
        if (step == 5) {
            // The server's redirect is a new question for the same load.
            ASSERT_TRUE(engine->requestNavigation(final));
            settle();
            engine->commit(final);
            engine->finish();
        }
    });
    EXPECT_EQ(answer.value("status").toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(answer.value("note").toString(), kRedirectNote);
    EXPECT_EQ(answer.value("navigated_to").toString(), final.toString());
}

TEST_F(BrowserNodeModelTest, APageStillLoadingIsAcceptedAfterEightStableObservations) {
    ASSERT_TRUE(card->navigate(kPublicPage.toString(), nullptr));
    loadThrough(kPublicPage, false);
    ASSERT_TRUE(card->isLoading());
    int observations = 0;
    const QJsonObject answer = receipt(kPublicPage.toString(), 0, {}, [&](int step) {
        observations = step + 1;
        // A second commit of the same load restarts the count.
        if (step == 3) engine->commit(QUrl(QStringLiteral("https://pub.quillmere-fixture.net/#top")));
    });
    EXPECT_EQ(answer.value("status").toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(answer.value("note").toString(), kStableNote);
    EXPECT_EQ(observations, 11);
}

TEST_F(BrowserNodeModelTest, TheReceiptNeverSucceedsWithoutAnAllowingDecision) {
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"committed without any decision",
         [this] {
             engine->startProvisional();
             engine->commit(kPublicPage);
             engine->finish();
         }},
        {"provisional failure",
         [this] {
             ASSERT_TRUE(engine->requestNavigation(kPublicPage));
             engine->startProvisional();
             settle();
             engine->failProvisional(QStringLiteral("The connection was refused."));
         }},
        {"nothing started", [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeCard();
        ASSERT_TRUE(card->navigate(kPublicPage.toString(), nullptr));
        c.arrange();
        const QJsonObject answer = receipt(kPublicPage.toString(), 0);
        EXPECT_EQ(answer.value("status").toString(), QStringLiteral("uncertain"));
        EXPECT_EQ(answer.value("verified"), QJsonValue(false));
        EXPECT_EQ(answer.value("note").toString(), kUnverifiedNote);
    }
}

TEST_F(BrowserNodeModelTest, AProvisionalFailureLeavesItsOwnEvidenceAndALaterFinishStillRefreshes) {
    ASSERT_TRUE(card->navigate(kPublicPage.toString(), nullptr));
    ASSERT_TRUE(engine->requestNavigation(kPublicPage));
    engine->startProvisional();
    settle();
    EXPECT_TRUE(card->isLoading());
    engine->failProvisional(QStringLiteral("The host did not answer."));
    EXPECT_FALSE(card->isLoading());
    EXPECT_EQ(
        evidence(),
        (QJsonObject{{"phase", "provisional_failure"}, {"allowed", false}, {"error", "The host did not answer."}}));
    engine->commit(kPublicPage);
    engine->setTitle(QString());
    engine->finish();
    EXPECT_EQ(card->pageTitle(), QStringLiteral("Browser"));
    EXPECT_EQ(card->addressText(), kPublicPage.toString());
}

TEST_F(BrowserNodeModelTest, ASupersedingIntentEndsTheReceiptAtOnceAndACancelledTokenEndsItUncertain) {
    ASSERT_TRUE(card->navigate(kPublicPage.toString(), nullptr));
    int steps = 0;
    QJsonObject answer = receipt(kPublicPage.toString(), 0, {}, [&](int step) {
        steps = step + 1;
        if (step == 2) {
            ASSERT_TRUE(card->navigate(QStringLiteral("other news"), nullptr));
        }
    });
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(answer.value("status").toString(), QStringLiteral("uncertain"));
    EXPECT_EQ(answer.value("note").toString(), kUnverifiedNote);

    auto token = std::make_shared<EffectCancellationToken>();
    answer = receipt(kPublicPage.toString(), 0, token, [&](int step) {
        if (step == 1) token->cancel();
    });
    EXPECT_EQ(answer, (QJsonObject{{"status", "uncertain"},
                                   {"verified", false},
                                   {"partial_changes_possible", true},
                                   {"requested_url", kPublicPage.toString()},
                                   {"note",
                                    "The navigation was submitted, but the turn ended before its final page "
                                    "could be read back."}}));
}

TEST_F(BrowserNodeModelTest, GenerationsFollowTheMainFrameAndARefusedStartRestoresTheIntent) {
    card->setLastPageReading(BrowserPageReading{QStringLiteral("https://a.example/"), 0, {}, QStringLiteral("x")});
    ASSERT_EQ(card->pageReadState().lastPageReadURL, std::optional<QString>(QStringLiteral("https://a.example/")));
    engine->startProvisional();
    EXPECT_EQ(state().navigationGeneration, 1u);
    EXPECT_FALSE(card->lastPageReading().has_value());
    EXPECT_FALSE(card->pageReadState().lastPageReadURL.has_value());
    engine->commit(kPublicPage);
    EXPECT_EQ(state().lastCommittedNavigationGeneration, 1u);
    engine->finish();

    // Back without history, a reload the engine refuses: nothing of the intent remains.
    const quint64 epoch = card->beginNavigationIntent(ProgrammaticNavigationIntentOwner::youtube(QUuid::createUuid()));
    const ProgrammaticNavigationIntentOwner owner = state().navigationIntentOwner;
    EXPECT_FALSE(card->goBack(nullptr));
    EXPECT_FALSE(card->goForward(nullptr));
    engine->startsLoads = false;
    EXPECT_FALSE(card->reload(nullptr));
    EXPECT_FALSE(card->navigate(kPublicPage.toString(), nullptr));
    EXPECT_EQ(state().navigationIntentEpoch, epoch);
    EXPECT_EQ(state().navigationIntentOwner, owner);
    EXPECT_TRUE(state().programmaticNavigationAuthorities.submittedByURL.empty());

    engine->startsLoads = true;
    engine->setHistory(true, false);
    EXPECT_TRUE(card->goBack(nullptr));
    EXPECT_EQ(engine->backs, 2);
    EXPECT_EQ(state().navigationIntentEpoch, epoch + 1);
    EXPECT_EQ(state().navigationIntentOwner, ProgrammaticNavigationIntentOwner::independent());
    EXPECT_TRUE(card->reload(nullptr));
    // A reload is bound to the page it reloads.
    EXPECT_EQ(state().programmaticNavigationAuthorities.submittedByURL.begin()->second.expectedURL,
              kPublicPage.toString());
}

TEST_F(BrowserNodeModelTest, AStartThatBeginsANewerIntentKeepsItAndRevokesOnlyTheBinding) {
    const QUuid request = QUuid::createUuid();
    EXPECT_FALSE(card->performIndependentNavigation(kPublicPage.toString(), [&] {
        card->beginNavigationIntent(ProgrammaticNavigationIntentOwner::youtube(request));
        return false;
    }));
    EXPECT_EQ(state().navigationIntentEpoch, 2u);
    EXPECT_EQ(state().navigationIntentOwner, ProgrammaticNavigationIntentOwner::youtube(request));
    EXPECT_TRUE(state().programmaticNavigationAuthorities.submittedByURL.empty());
    EXPECT_EQ(state().programmaticNavigationAuthorities.nextSequence, 1u);
}

TEST_F(BrowserNodeModelTest, TeardownSilencesThePageInOrderAndLeavesItBlank) {
    makeCard(kPublicPage, false);
    ASSERT_EQ(engine->loads, QList<QUrl>{kPublicPage});
    EXPECT_EQ(state().navigationIntentEpoch, 0u);  // the first load begins no intent
    loadThrough(kPublicPage, false);
    card->youtubePlayback().requestID = QUuid::createUuid();
    card->youtubePlayback().query = QStringLiteral("song");
    card->youtubePlayback().lastVerifiedVideoID = QStringLiteral("abcdefgh");
    card->registerYouTubeNavigationOwnership(*card->youtubePlaybackRequestID(), {{QStringLiteral("song"), {}}});
    ASSERT_TRUE(card->navigate(QStringLiteral("pub.quillmere-fixture.net/next"), nullptr));
    card->youtubePlayback().requestID = QUuid::createUuid();

    card->teardown();
    EXPECT_TRUE(card->isTornDown());
    EXPECT_FALSE(card->youtubePlaybackRequestID().has_value());
    EXPECT_FALSE(card->youtubePlayback().lastVerifiedVideoID.has_value());
    EXPECT_EQ(card->youtubePlayback().query, QStringLiteral("song"));
    EXPECT_TRUE(card->youtubeNavigationOwnerships().order().isEmpty());
    EXPECT_TRUE(state().programmaticNavigationAuthorities.submittedByURL.empty());
    EXPECT_EQ(engine->stops, 1);
    ASSERT_EQ(engine->scripts.size(), 1);
    EXPECT_EQ(engine->scripts.first().world, BrowserEngine::pageWorld);
    EXPECT_TRUE(engine->scripts.first().source.contains(QStringLiteral("m.src = ''")));
    EXPECT_TRUE(engine->isAudioMuted());
    EXPECT_EQ(engine->loads.last(), QUrl(QStringLiteral("about:blank")));
    // Detached: only the blank page may load, and the engine's reports change nothing.
    EXPECT_TRUE(engine->requestNavigation(QUrl(QStringLiteral("about:blank"))));
    EXPECT_FALSE(engine->requestNavigation(kPublicLiteral));
    const quint64 generation = state().navigationGeneration;
    engine->startProvisional();
    EXPECT_EQ(state().navigationGeneration, generation);
    EXPECT_FALSE(card->navigate(kPublicPage.toString(), nullptr));
}

// The results page of a search, its read-back script answered as the page would.
class BrowserSearchReadBackTest : public BrowserCardTest {
protected:
    void SetUp() override {
        BrowserCardTest::SetUp();
        engine->showPage(results, QStringLiteral("cats"));
        engine->answerScript = [this](const QString&, quint32 world) -> std::optional<QVariant> {
            EXPECT_EQ(world, BrowserEngine::automationWorld);
            const QJsonObject answer{
                {"ok", true}, {"boundURL", results.toString(QUrl::FullyEncoded)}, {"query", visibleQuery}};
            return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        };
    }

    QJsonObject verify(const QString& query, const QJsonObject& navigation) {
        std::optional<QJsonObject> answer;
        auto waiting = [&]() -> QCoro::Task<> {
            answer = co_await card->verifySearchResult(query, navigation, std::make_shared<EffectCancellationToken>());
        };
        auto running = waiting();
        for (int step = 0; step < 100 && !answer; ++step) {
            QCoreApplication::processEvents();
            clock.advance(100ms);
        }
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(QJsonObject{});
    }

    const QUrl results = *BrowserNodeModel::destination(QStringLiteral("cats and dogs"));
    QJsonValue visibleQuery = QStringLiteral("cats and dogs");
    const QJsonObject verifiedNavigation{{"status", "succeeded"}, {"verified", true}, {"note", "n"}, {"extra", 1}};
};

TEST_F(BrowserSearchReadBackTest, TheExactVisibleQueryVerifiesTheSearch) {
    const QJsonObject answer = verify(QStringLiteral("cats and dogs"), verifiedNavigation);
    EXPECT_EQ(answer.value("status").toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(answer.value("browser_search_verified"), QJsonValue(true));
    EXPECT_EQ(answer.value("note").toString(),
              QStringLiteral("The requested search page and its exact visible query were read back."));
    EXPECT_EQ(answer.value("extra"), QJsonValue(1));
    EXPECT_EQ(engine->scripts.size(), 1);
}

TEST_F(BrowserSearchReadBackTest, AnyDoubtLeavesTheSearchUnverified) {
    const QString fallback = QStringLiteral(
        "The browser opened, but the requested search was not verified. Continue from its current page; do not "
        "report the search as complete.");
    const struct {
        const char* name;
        QJsonValue visible;
        QJsonObject navigation;
        qsizetype scripts;
    } cases[] = {
        // Two visible boxes answer null: every attempt is spent.
        {"no single visible box", QJsonValue(QJsonValue::Null), QJsonObject{{"verified", true}}, 20},
        {"another letter case", QStringLiteral("Cats and dogs"), QJsonObject{{"verified", true}}, 20},
        {"navigation not verified", QStringLiteral("cats and dogs"), QJsonObject{{"verified", false}}, 0},
        {"navigation verified missing", QStringLiteral("cats and dogs"), QJsonObject{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->scripts.clear();
        visibleQuery = c.visible;
        const QJsonObject answer = verify(QStringLiteral("cats and dogs"), c.navigation);
        EXPECT_EQ(answer.value("status").toString(), QStringLiteral("uncertain"));
        EXPECT_EQ(answer.value("verified"), QJsonValue(false));
        EXPECT_EQ(answer.value("browser_search_verified"), QJsonValue(false));
        EXPECT_EQ(answer.value("note").toString(), fallback);
        EXPECT_EQ(engine->scripts.size(), c.scripts);
    }
}

}  // namespace
}  // namespace qm::test
