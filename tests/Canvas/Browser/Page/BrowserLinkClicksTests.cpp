#include <chrono>

#include <gtest/gtest.h>

#include "Canvas/Browser/Page/BrowserPageFixture.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

using std::chrono::milliseconds;

const QString kUncertainNote = QStringLiteral(
    "The click was dispatched to the bound element, but its resulting page or application state was not verified.");
const QString kFinishedNote = QStringLiteral("The requested public page finished loading and was read back.");
const QString kRedirectedNote =
    QStringLiteral("The requested public page safely redirected and its final destination was read back.");
const QString kClickStableNote = QStringLiteral(
    "The selected public main document committed to its allowed destination and remained stable while page "
    "subresources continued loading.");

QString itemHref(int number) { return QStringLiteral("https://pub.quillmere-fixture.net/item/%1").arg(number); }

class BrowserLinkClicksTest : public BrowserPageTest {
protected:
    void SetUp() override {
        showPage(kReaderPublicPage);
        read({{QStringLiteral("First item"), itemHref(1)},
              {QStringLiteral("Second item"), itemHref(2), true},
              {QStringLiteral("Private item"), QStringLiteral("https://priv.quillmere-fixture.net/x")},
              {QStringLiteral("Local item"), QStringLiteral("https://10.0.0.5/router")},
              {QStringLiteral("Plain item"), QStringLiteral("http://pub.quillmere-fixture.net/plain")}});
    }

    StartedTask<QJsonObject> clickAndWait(qint64 number, const QString& href, EffectCancellationTokenPtr token = {}) {
        return StartedTask<QJsonObject>(
            automation->clickLinkAndAwaitReceipt(number, QStringLiteral("page_link"), href, std::move(token)));
    }
    // Lets `pauses` of the wait's 50 ms pauses pass.
    void pause(int pauses = 1) {
        for (int i = 0; i < pauses; ++i) clock.advance(milliseconds(50));
    }
};

TEST_F(BrowserLinkClicksTest, ALinkIsOpenedOnlyAsItWasConfirmed) {
    const QString changed =
        QStringLiteral("That numbered link changed after confirmation. Read the page again before clicking.");
    struct Case {
        const char* name;
        qint64 number;
        QString href;
        QJsonObject expected;
    };
    const QList<Case> cases{
        {"renumbered", 2, itemHref(1), pageError(changed)},
        {"missing", 9, itemHref(9), pageError("No link 9 in the last page reading — call read_browser_page again.")},
        {"literal private address", 4, QStringLiteral("https://10.0.0.5/router"),
         pageError("That link points to a local, internal, reserved, or non-web address, so I won't open it. Only "
                   "public web links are allowed.")},
        {"plain http", 5, QStringLiteral("http://pub.quillmere-fixture.net/plain"),
         pageError("That link points to a local, internal, reserved, or non-web address, so I won't open it. Only "
                   "public web links are allowed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(automation->clickLink(c.number, QStringLiteral("page_link"), c.href, {}), c.expected);
    }
    EXPECT_TRUE(engine->loads.isEmpty());
    EXPECT_EQ(model->navigationState().navigationIntentEpoch, 0u);

    // A new reading that puts another address at number 2.
    read({{QStringLiteral("First item"), itemHref(1)}, {QStringLiteral("Second item"), itemHref(7)}});
    EXPECT_EQ(automation->clickLink(2, QStringLiteral("page_link"), itemHref(2), {}), pageError(changed));
    // A reading gone stale.
    showPage(kReaderPublicPage);
    EXPECT_EQ(automation->clickLink(2, QStringLiteral("page_link"), itemHref(7), {}),
              pageError("The page changed after confirmation. Read it again before clicking."));
    EXPECT_TRUE(engine->loads.isEmpty());
}

TEST_F(BrowserLinkClicksTest, AClickStartsTheCardsOwnNavigation) {
    const QJsonObject pending = automation->clickLink(1, QStringLiteral("search_result"), itemHref(2), {});
    EXPECT_EQ(pending, (QJsonObject{{"status", "pending_validation"},
                                    {"verified", false},
                                    {"opening", "Second item"},
                                    {"requested_url", itemHref(2)},
                                    {"requested_host", "pub.quillmere-fixture.net"},
                                    {"note",
                                     "WebKit will load this only after its navigation delegate verifies every "
                                     "DNS answer is public."}}));
    EXPECT_EQ(engine->loads, QList<QUrl>{QUrl(itemHref(2))});
    EXPECT_EQ(model->addressText(), itemHref(2));
    EXPECT_EQ(model->navigationState().navigationIntentEpoch, 1u);

    engine->startsLoads = false;
    EXPECT_EQ(automation->clickLink(1, QStringLiteral("page_link"), itemHref(1), {}),
              pageError("WebKit did not accept that link navigation."));
    EXPECT_EQ(model->navigationState().navigationIntentEpoch, 1u);

    auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    EXPECT_EQ(automation->clickLink(1, QStringLiteral("page_link"), itemHref(1), cancelled),
              (QJsonObject{{"status", "cancelled"},
                           {"verified", false},
                           {"note", "The link request was cancelled before WebKit navigation committed."}}));
    EXPECT_EQ(engine->loads.size(), 2);
}

TEST_F(BrowserLinkClicksTest, AClickSucceedsOnceItsPageCommitsAndSettles) {
    struct Case {
        const char* name;
        QString committed;
        bool finishes;
        int pausesBeforeCommit;
        int pausesAfterCommit;
        QString note;
    };
    const QList<Case> cases{
        {"finished at once", itemHref(2), true, 0, 0, kFinishedNote},
        {"finished later", itemHref(2), true, 3, 1, kFinishedNote},
        {"redirected on the same site", QStringLiteral("https://pub.quillmere-fixture.net/landing#top"), true, 0, 0,
         kRedirectedNote},
        {"stable while loading", itemHref(2), false, 1, 8, kClickStableNote},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showPage(kReaderPublicPage);
        read({{QStringLiteral("First item"), itemHref(1)}, {QStringLiteral("Second item"), itemHref(2)}});
        // A page there before the first look: the wait alone, after the click.
        if (c.pausesBeforeCommit == 0) {
            const QJsonObject started = automation->clickLink(2, QStringLiteral("page_link"), itemHref(2), {});
            ASSERT_EQ(started.value("status"), QJsonValue("pending_validation"));
            const quint64 source = generation();
            showPage(c.committed, c.finishes);
            StartedTask<BrowserAutomationResultContract> contract(automation->clickNavigationContract(
                itemHref(2), source, model->navigationState().navigationIntentEpoch));
            pause(c.pausesAfterCommit);
            ASSERT_TRUE(contract.done());
            EXPECT_EQ(contract.result(), (BrowserAutomationResultContract{"succeeded", true, c.note}));
            continue;
        }
        StartedTask<QJsonObject> receipt = clickAndWait(2, itemHref(2));
        pause(c.pausesBeforeCommit);
        EXPECT_FALSE(receipt.done());
        showPage(c.committed, c.finishes);
        pause(c.pausesAfterCommit - 1);
        EXPECT_FALSE(receipt.done()) << "settled a pause early";
        pause();
        ASSERT_TRUE(receipt.done());
        const QJsonObject result = receipt.result();
        EXPECT_EQ(result.value("status"), QJsonValue("succeeded"));
        EXPECT_EQ(result.value("verified"), QJsonValue(true));
        EXPECT_EQ(result.value("note"), QJsonValue(c.note));
        EXPECT_EQ(result.value("navigated_to"), QJsonValue(c.committed));
        EXPECT_EQ(result.value("opening"), QJsonValue("Second item"));
        EXPECT_EQ(result.value("navigation_evidence").toObject().value("allowed"), QJsonValue(true));
    }
}

TEST_F(BrowserLinkClicksTest, AClickWithoutProofEndsUncertain) {
    CategoryLog log("com.quillmere.app.BrowserAutomation");
    // A second navigation intent during the wait ends it at the next look, without the time-out log.
    StartedTask<QJsonObject> superseded = clickAndWait(2, itemHref(2));
    model->beginNavigationIntent(ProgrammaticNavigationIntentOwner::independent());
    pause();
    ASSERT_TRUE(superseded.done());
    EXPECT_EQ(superseded.result().value("status"), QJsonValue("uncertain"));
    EXPECT_EQ(superseded.result().value("note"), QJsonValue(kUncertainNote));
    EXPECT_TRUE(log.messages().isEmpty());

    // A committed page the policy did not allow never counts: about 12 seconds, then uncertain.
    showPage(kReaderPublicPage);
    read({{QStringLiteral("Private item"), QStringLiteral("https://priv.quillmere-fixture.net/x")}});
    StartedTask<QJsonObject> blocked = clickAndWait(1, QStringLiteral("https://priv.quillmere-fixture.net/x"));
    EXPECT_EQ(engine->loads.last(), QUrl(QStringLiteral("https://priv.quillmere-fixture.net/x")));
    showPage(QStringLiteral("https://priv.quillmere-fixture.net/x"));
    model->navigationState().lastNavigationEvidence.insert(QStringLiteral("allowed"), false);
    pause(238);
    EXPECT_FALSE(blocked.done());
    pause();
    ASSERT_TRUE(blocked.done());
    EXPECT_EQ(blocked.result().value("status"), QJsonValue("uncertain"));
    EXPECT_EQ(blocked.result().value("verified"), QJsonValue(false));
    EXPECT_EQ(blocked.result().value("note"), QJsonValue(kUncertainNote));
    EXPECT_FALSE(blocked.result().contains("partial_changes_possible"));
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().first().startsWith(
        "link receipt timeout contract_verified=false loading=false epoch_match=true allowed=false"));
    EXPECT_TRUE(log.messages().first().endsWith("target_corresponds=false stable_observations=0"));
}

TEST_F(BrowserLinkClicksTest, ATurnThatEndsDuringTheWaitLeavesPartialChangesPossible) {
    auto token = std::make_shared<EffectCancellationToken>();
    StartedTask<QJsonObject> receipt = clickAndWait(2, itemHref(2), token);
    EXPECT_EQ(engine->loads.size(), 1);
    token->cancel();
    pause(239);
    ASSERT_TRUE(receipt.done());
    EXPECT_EQ(receipt.result().value("status"), QJsonValue("uncertain"));
    EXPECT_EQ(receipt.result().value("partial_changes_possible"), QJsonValue(true));
    EXPECT_EQ(receipt.result().value("note"),
              QJsonValue("The link navigation was submitted, but the turn ended before its final destination could be "
                         "verified."));
}

}  // namespace
}  // namespace qm::test
