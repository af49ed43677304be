#include <semaphore>

#include <gtest/gtest.h>

#include <QJsonArray>

#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Browser/Page/BrowserPageFixture.h"
#include "Support/TestSupport.h"

namespace qm::test {
namespace {

const QString kReadAgain = QStringLiteral("Couldn't read the page — it may still be loading. Try again in a moment.");

QString linkHref(int number) { return QStringLiteral("https://pub.quillmere-fixture.net/item/%1").arg(number); }

// A page of 60 qualifying links; the 5th and the 12th head search results.
QList<PageAnswerLink> sixtyLinks() {
    QList<PageAnswerLink> links;
    for (int number = 1; number <= 60; ++number)
        links.append({QStringLiteral("Item number %1").arg(number), linkHref(number), number == 5 || number == 12});
    return links;
}

class BrowserPageReaderTest : public BrowserPageTest {
protected:
    void SetUp() override { showPage(kReaderPublicPage); }
};

TEST_F(BrowserPageReaderTest, AReadingNumbersFortyLinksAndItsSearchResults) {
    const QJsonObject reading = read(sixtyLinks());

    const QStringList keys{"link_targets", "links", "navigation_evidence", "page_text", "search_results",
                           "title",        "url"};
    EXPECT_EQ(reading.keys(), keys);
    EXPECT_EQ(reading.value("title"), QJsonValue("Results"));
    EXPECT_EQ(reading.value("url"), QJsonValue(kReaderPublicPage));
    EXPECT_EQ(reading.value("page_text"), QJsonValue("Some page text"));
    const QJsonArray links = reading.value("links").toArray();
    ASSERT_EQ(links.size(), 40);
    EXPECT_EQ(links.at(2), QJsonValue("3. Item number 3"));
    EXPECT_EQ(reading.value("search_results").toArray(), (QJsonArray{"1. Item number 5", "2. Item number 12"}));
    EXPECT_EQ(
        reading.value("link_targets").toArray().at(1).toObject(),
        (QJsonObject{
            {"number", 2}, {"title", "Item number 2"}, {"href", linkHref(2)}, {"host", "pub.quillmere-fixture.net"}}));
    const QJsonObject evidence = reading.value("navigation_evidence").toObject();
    EXPECT_EQ(evidence.value("phase"), QJsonValue("read_page"));
    EXPECT_EQ(evidence.value("allowed"), QJsonValue(true));
    EXPECT_EQ(evidence.value("resolved_addresses").toArray(), QJsonArray{"198.51.99.7"});

    // The script ran in the automation world with the expected address as a literal.
    ASSERT_EQ(engine->scripts.size(), 1);
    EXPECT_EQ(engine->scripts.first().world, BrowserEngine::automationWorld);
    EXPECT_TRUE(engine->scripts.first().source.contains(BrowserNodeModel::jsonString(kReaderPublicPage)));

    // The card keeps the reading, for this page and generation.
    const BrowserPageReadState& record = model->pageReadState();
    EXPECT_EQ(record.lastPageLinks.size(), 40);
    EXPECT_EQ(record.lastPageReadURL, kReaderPublicPage);
    EXPECT_EQ(record.lastPageReadGeneration, generation());
    EXPECT_TRUE(automation->pageLinkSnapshotIsCurrent());
}

TEST_F(BrowserPageReaderTest, EntriesTheRulesDropKeepTheirNumbersUnused) {
    showPage(QStringLiteral("https://www.google.com/search?q=fixture"));
    const QString redirect = QStringLiteral("https://www.google.com/url?q=%1");
    const QJsonObject reading = read({
        {QStringLiteral("First result"), redirect.arg(QStringLiteral("https://pub.quillmere-fixture.net/a")), true},
        {QStringLiteral("Plain redirect"), redirect.arg(QStringLiteral("http://pub.quillmere-fixture.net/b")), true},
        {QStringLiteral("Local redirect"), redirect.arg(QStringLiteral("https://127.0.0.1/c")), true},
        {QStringLiteral("Not a result"), redirect.arg(QStringLiteral("http://pub.quillmere-fixture.net/d")), false},
        {QStringLiteral("Second result"), QStringLiteral("https://pub.quillmere-fixture.net/e"), true},
    });
    EXPECT_EQ(reading.value("links").toArray(), (QJsonArray{"1. First result", "4. Not a result", "5. Second result"}));
    EXPECT_EQ(reading.value("search_results").toArray(), (QJsonArray{"1. First result", "2. Second result"}));
    const std::optional<BrowserPageLink> first = automation->pageLink(1, QStringLiteral("page_link"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->href, QStringLiteral("https://pub.quillmere-fixture.net/a"));
    const std::optional<BrowserPageLink> second = automation->pageLink(2, QStringLiteral("search_result"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->index, 5);
    for (const qint64 number : {qint64(0), qint64(-1), qint64(2), qint64(6)})
        EXPECT_FALSE(automation->pageLink(number, QStringLiteral("page_link"))) << number;
    EXPECT_FALSE(automation->pageLink(3, QStringLiteral("search_result")));
}

TEST_F(BrowserPageReaderTest, AReadingIsRefusedWhenItsBindingIsHalfOrStale) {
    EXPECT_EQ(QCoro::waitFor(automation->readPageResult(kReaderPublicPage, std::nullopt)),
              pageError("The browser read binding was incomplete."));
    EXPECT_EQ(QCoro::waitFor(automation->readPageResult(std::nullopt, qint64(generation()))),
              pageError("The browser read binding was incomplete."));
    EXPECT_TRUE(engine->scripts.isEmpty());

    const QString stopped = QStringLiteral("The browser page changed before the action, so Quillmere stopped.");
    EXPECT_EQ(QCoro::waitFor(automation->readPageResult(kReaderPublicPage, qint64(generation()) - 1)),
              pageError(stopped));
    EXPECT_EQ(QCoro::waitFor(automation->readPageResult(kReaderPublicPage, -1)), pageError(stopped));
    EXPECT_EQ(QCoro::waitFor(automation->readPageResult(linkHref(1), qint64(generation()))), pageError(stopped));
    EXPECT_TRUE(engine->scripts.isEmpty());

    // The bound page reads when it still holds.
    answerScripts(readingAnswer(kReaderPublicPage, {{QStringLiteral("Only link"), linkHref(1)}}));
    const QJsonObject reading = QCoro::waitFor(automation->readPageResult(kReaderPublicPage, qint64(generation())));
    EXPECT_EQ(reading.value("links").toArray(), QJsonArray{"1. Only link"});
}

TEST_F(BrowserPageReaderTest, AReadingThatRacesANavigationKeepsThePreviousOne) {
    read({{QStringLiteral("Kept link"), linkHref(1)}});
    const BrowserPageReadState kept = model->pageReadState();

    struct Case {
        const char* name;
        std::function<std::optional<QVariant>()> answer;
    };
    const QString fresh = readingAnswer(kReaderPublicPage, {{QStringLiteral("New link"), linkHref(2)}});
    const QList<Case> cases{
        {"navigated meanwhile",
         [&] {
             ++model->navigationState().navigationGeneration;
             return std::optional<QVariant>(fresh);
         }},
        {"mismatch", [&] { return std::optional<QVariant>(QStringLiteral(R"({"mismatch":true,"url":"x"})")); }},
        {"other address", [&] { return std::optional<QVariant>(readingAnswer(linkHref(3), {})); }},
        {"threw", [] { return std::optional<QVariant>(); }},
        {"not an object", [] { return std::optional<QVariant>(QStringLiteral("\"text\"")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->answerScript = [&c](const QString&, quint32) { return c.answer(); };
        EXPECT_EQ(QCoro::waitFor(automation->readPageResult(std::nullopt, std::nullopt)), pageError(kReadAgain));
        EXPECT_EQ(model->pageReadState().lastPageLinks, kept.lastPageLinks);
    }
}

TEST_F(BrowserPageReaderTest, APageNoLongerPublicIsBlockedAndStopped) {
    showPage(kReaderPrivatePage, /*finished*/ false);
    const QJsonObject blocked = QCoro::waitFor(automation->readPageResult(std::nullopt, std::nullopt));
    EXPECT_EQ(blocked.value("error"),
              QJsonValue("The page's destination is no longer verified as public, so browser automation was blocked."));
    const QJsonObject evidence = blocked.value("navigation_evidence").toObject();
    EXPECT_EQ(evidence.value("phase"), QJsonValue("read_page"));
    EXPECT_EQ(evidence.value("allowed"), QJsonValue(false));
    EXPECT_EQ(evidence.value("resolved_addresses").toArray(), QJsonArray{"10.0.0.5"});
    EXPECT_EQ(model->navigationState().lastNavigationEvidence, evidence);
    EXPECT_EQ(engine->stops, 1);
    EXPECT_FALSE(model->isLoading());
    EXPECT_TRUE(engine->scripts.isEmpty());
}

TEST_F(BrowserPageReaderTest, ASnapshotIsCurrentOnlyForItsPageAndGeneration) {
    read({{QStringLiteral("Some link"), linkHref(1)}});
    EXPECT_TRUE(automation->pageLinkSnapshotIsCurrent());
    // The same address under a new generation is another page.
    showPage(kReaderPublicPage);
    EXPECT_FALSE(automation->pageLinkSnapshotIsCurrent());
    read({{QStringLiteral("Some link"), linkHref(1)}});
    // The address moved without a navigation.
    engine->commit(QUrl(linkHref(9)));
    EXPECT_FALSE(automation->pageLinkSnapshotIsCurrent());
    EXPECT_EQ(QCoro::waitFor(automation->linkDestinationResult(1, QStringLiteral("page_link"))),
              pageError("The page changed since it was read — call read_browser_page again."));
}

TEST_F(BrowserPageReaderTest, ALinkDestinationIsCheckedByThePolicy) {
    read({{QStringLiteral("Public link"), linkHref(1)},
          {QStringLiteral("Private link"), QStringLiteral("https://priv.quillmere-fixture.net/x")},
          {QStringLiteral("Broken link"), QStringLiteral("https://exa mple.com/%zz")}});

    const QJsonObject allowed = QCoro::waitFor(automation->linkDestinationResult(1, QStringLiteral("page_link")));
    EXPECT_EQ(allowed.value("status"), QJsonValue("verified_public_destination"));
    EXPECT_EQ(allowed.value("verified"), QJsonValue(true));
    EXPECT_EQ(allowed.value("link_number"), QJsonValue(1));
    EXPECT_EQ(allowed.value("link_title"), QJsonValue("Public link"));
    EXPECT_EQ(allowed.value("navigation_evidence").toObject().value("phase"), QJsonValue("link_confirmation"));

    // The same check as the binder sees it.
    const BrowserLinkValidation blocked =
        QCoro::waitFor(model->validateLinkDestination(2, QStringLiteral("page_link")));
    EXPECT_EQ(blocked.status, QStringLiteral("blocked_destination"));
    EXPECT_FALSE(blocked.verified);
    EXPECT_EQ(blocked.linkNumber, 2);
    ASSERT_TRUE(blocked.evidence);
    EXPECT_EQ(blocked.evidence->requestedURL, QStringLiteral("https://priv.quillmere-fixture.net/x"));
    EXPECT_EQ(blocked.evidence->resolvedAddresses, QStringList{"10.0.0.5"});
    EXPECT_EQ(blocked.evidence->phase, QStringLiteral("link_confirmation"));
    EXPECT_FALSE(blocked.evidence->allowed);
    EXPECT_EQ(model->navigationState().lastNavigationEvidence.value("phase"), QJsonValue("link_confirmation"));

    EXPECT_EQ(QCoro::waitFor(automation->linkDestinationResult(3, QStringLiteral("page_link"))),
              pageError("That link's address is invalid."));
    EXPECT_EQ(QCoro::waitFor(automation->linkDestinationResult(4, QStringLiteral("page_link"))),
              pageError("No link 4 in the last page reading — call read_browser_page again."));
    EXPECT_EQ(QCoro::waitFor(model->validateLinkDestination(0, QStringLiteral("page_link"))).error,
              QStringLiteral("No link 0 in the last page reading — call read_browser_page again."));
}

// Answers once the test lets it, so the page can move while the policy is asked.
class HeldResolver final : public HostResolver {
public:
    HostResolution resolve(const QString&) override {
        entered.release();
        release.acquire();
        return HostResolution{{QByteArray("\xC6\x33\x63\x07", 4)}, std::nullopt};
    }
    std::binary_semaphore entered{0};
    std::binary_semaphore release{0};
};

TEST_F(BrowserPageReaderTest, APageThatMovesWhileALinkIsVerifiedIsNotConfirmed) {
    read({{QStringLiteral("Public link"), linkHref(1)}});
    HeldResolver held;
    HostResolver::install(&held);
    StartedTask<QJsonObject> checking(automation->linkDestinationResult(1, QStringLiteral("page_link")));
    held.entered.acquire();
    showPage(linkHref(1));
    held.release.release();
    ASSERT_TRUE(waitUntil([&] { return checking.done(); }, std::chrono::seconds(5)));
    EXPECT_EQ(checking.result(),
              pageError("The page changed while that link was being verified. Read the page again."));
}

TEST_F(BrowserPageReaderTest, ThePageBindingIsTheCurrentVerifiedPage) {
    // A page without a title of its own binds under the card's.
    EXPECT_EQ(QCoro::waitFor(model->automationBinding(false)),
              (BrowserPageBinding{kReaderPublicPage, QStringLiteral("Browser"), qint64(generation())}));
    engine->setTitle(QStringLiteral("Fixture results"));
    EXPECT_EQ(QCoro::waitFor(model->automationBinding(true)),
              (BrowserPageBinding{kReaderPublicPage, QStringLiteral("Fixture results"), qint64(generation())}));
    EXPECT_EQ(model->navigationState().lastNavigationEvidence.value("phase"), QJsonValue("bind_action"));

    showPage(kReaderPrivatePage);
    EXPECT_FALSE(QCoro::waitFor(model->automationBinding(true)));
    // Without the check the page on screen binds as it is.
    EXPECT_EQ(QCoro::waitFor(model->automationBinding(false)),
              (BrowserPageBinding{kReaderPrivatePage, QStringLiteral("Fixture results"), qint64(generation())}));
    EXPECT_FALSE(QCoro::waitFor(model->automationBinding(BrowserElementKind::field, QStringLiteral("search"))));
}

TEST_F(BrowserPageReaderTest, TheCardKeepsTheReadingItWasGiven) {
    answerScripts(readingAnswer(kReaderPublicPage, {{QStringLiteral("Some link"), linkHref(1), true}}));
    const std::expected<BrowserPageReading, QString> reading =
        QCoro::waitFor(model->readPage(std::nullopt, std::nullopt));
    ASSERT_TRUE(reading);
    const BrowserPageReading expected{kReaderPublicPage,
                                      qint64(generation()),
                                      {BrowserPageLink{1, QStringLiteral("Some link"), linkHref(1), true}},
                                      QStringLiteral("Some page text")};
    EXPECT_EQ(*reading, expected);
    EXPECT_EQ(model->lastPageReading(), expected);
    // A reading the tools take directly is the card's reading too.
    read({{QStringLiteral("Other link"), linkHref(2)}});
    ASSERT_TRUE(model->lastPageReading());
    EXPECT_EQ(model->lastPageReading()->links, model->pageReadState().lastPageLinks);
    EXPECT_EQ(model->pageLink(1, QStringLiteral("page_link"))->href, linkHref(2));

    showPage(kReaderPrivatePage);
    const std::expected<BrowserPageReading, QString> refused =
        QCoro::waitFor(model->readPage(std::nullopt, std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error(),
        QStringLiteral("The page's destination is no longer verified as public, so browser automation was blocked."));
}

}  // namespace
}  // namespace qm::test
